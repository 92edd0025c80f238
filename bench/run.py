#!/usr/bin/env python3
"""Whole-process benchmarks of wordcount against its floor, per architecture.

    run.py BUILD_DIR RESULTS_FILE

BUILD_DIR holds, for each architecture of its manifest.txt,
wordcount<suffix>, bench/floor<suffix>, bench/start_floor<suffix> and
bench/noop<suffix>, and the microbenchmark programs (a build with
WORDCOUNT_BENCH=ON, with debug information for the per-step figures; the bench
preset's tree holds x86-64 and i386). Prints a table and writes it, with the
steps of the per-byte path and the microbenchmarks, to RESULTS_FILE.
"""
import json
import statistics
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "scripts"))
import manifest  # noqa: E402
SIZES = {"1MiB": 1 << 20, "8MiB": 8 << 20}
RUNS_BIG = 9
RUNS_EMPTY = 2000


def sh(*args, **kw):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, text=True, **kw).stdout


def hyperfine(work, commands, runs, warmup):
    """Mean seconds per command, from one hyperfine invocation (for `wc -w`,
    which runs too briefly to need the alternation of spawn_samples)."""
    out = os.path.join(work, "hyperfine.json")
    version = sh("hyperfine", "--version").split()[-1]
    major, minor = (int(x) for x in version.split(".")[:2])
    args = ["hyperfine", "-i", "--runs", str(runs), "--warmup", str(warmup), "--export-json", out, "--style", "none"]
    names = []
    if (major, minor) >= (1, 17):
        # No shell at all: hyperfine feeds the name on standard input itself.
        for program, name_file in commands:
            args += ["-N", "--input", name_file]
            break
        args += [program for program, _ in commands]
        if len({n for _, n in commands}) != 1:
            raise SystemExit("one name file per hyperfine run")
    else:
        # Older hyperfine: a shell redirect, whose spawning time hyperfine
        # measures and subtracts.
        args += [f"{program} < {name_file}" for program, name_file in commands]
    subprocess.run(args, check=True, cwd=work, stdout=subprocess.DEVNULL)
    with open(out) as f:
        results = json.load(f)["results"]
    return [r["mean"] for r in results], [r["stddev"] or 0.0 for r in results]


def spawn_samples(work, programs, name_file, runs, warmup=0):
    """Seconds from spawn to exit of each run, the programs alternating run by
    run, so that a slow spell of the machine falls on all of them alike.

    For runs of well under a millisecond a shell's own spawning would swamp
    the difference, and hyperfine before 1.17 cannot feed standard input
    without one; posix_spawn with the name file as standard input has the
    same cost for every program."""
    import time
    samples = [[] for _ in programs]
    null = os.open(os.devnull, os.O_WRONLY)
    # The name files name the text by a relative path, and posix_spawn has no
    # working-directory argument: the child inherits ours.
    home = os.getcwd()
    os.chdir(work)
    for run in range(warmup + runs):
        for i, program in enumerate(programs):
            stdin = os.open(os.path.join(work, name_file), os.O_RDONLY)
            start = time.perf_counter()
            pid = os.posix_spawn(program, [program], {}, file_actions=[
                (os.POSIX_SPAWN_DUP2, stdin, 0), (os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)])
            os.waitpid(pid, 0)
            if run >= warmup:
                samples[i].append(time.perf_counter() - start)
            os.close(stdin)
    os.chdir(home)
    os.close(null)
    return samples


def median(values):
    return sorted(values)[len(values) // 2]


def spawn_times(work, programs, name_file, runs):
    """Median seconds from spawn to exit, programs interleaved run by run."""
    return [median(s) for s in spawn_samples(work, programs, name_file, runs)]


def callgrind(work, program, name_file, out_file="/dev/null"):
    log = os.path.join(work, "callgrind.log")
    with open(os.path.join(work, name_file)) as stdin:
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out_file}", f"--log-file={log}",
                        program], stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=work)
    with open(log) as f:
        m = re.search(r"Collected : (\d+)", f.read())
    return int(m.group(1))


def source_path(name):
    """A file name of the debug information as a path in the source tree:
    names are relative to the build or the source folder, so the shortest
    tail of the normalised name that exists in the tree."""
    root = os.path.dirname(HERE)
    parts = os.path.normpath(name).split(os.sep)
    for i in range(len(parts)):
        tail = os.path.join(*parts[i:])
        if os.path.exists(os.path.join(root, tail)):
            return tail
    return name


def line_costs(out_file):
    """Instructions by (source file, line) from a callgrind output file,
    inlined code under the file it was inlined from (fi=/fe= lines)."""
    files = {}
    costs = {}
    current = fn_file = None
    line = 0
    skip = False
    for text in open(out_file, errors="replace"):
        m = re.match(r"(c?fl|c?fi|fe)=\((\d+)\)(?: (.*))?$", text.rstrip("\n"))
        if m:
            if m.group(3):
                files[m.group(2)] = source_path(m.group(3))
            if m.group(1) in ("cfl", "cfi"):
                continue
            current = files.get(m.group(2))
            if m.group(1) == "fl":
                fn_file = current
            continue
        if text.startswith("fn="):
            current = fn_file
            continue
        if text.startswith("calls="):
            skip = True
            continue
        m = re.match(r"([+-]\d+|\*|\d+) (\d+)$", text.strip())
        if not m:
            continue
        pos = m.group(1)
        line = line + int(pos) if pos[0] in "+-" else line if pos == "*" else int(pos)
        if skip:
            skip = False
            continue
        costs[(current, line)] = costs.get((current, line), 0) + int(m.group(2))
    return costs


FUNCTION_START = re.compile(r"^(?:\[\[[^\]]*\]\]\s*)?(?:[A-Za-z_][\w:<>,*& ]*\s+)?(?:[\w:]+::)?(~?\w+)\s*\([^;]*$")


def function_of(path, line, cache={}):
    """The function whose body holds `line` of a source file: the last line at
    column 0 before it that opens a definition. Lambdas count as their
    enclosing function."""
    if path not in cache:
        starts = []
        full = os.path.join(os.path.dirname(HERE), path)
        try:
            lines = open(full, errors="replace").read().splitlines()
        except OSError:
            lines = []
        for i, text in enumerate(lines, 1):
            m = FUNCTION_START.match(text)
            if m and not text.startswith(("if", "for", "while", "switch", "return", "#")):
                starts.append((i, m.group(1)))
        cache[path] = starts
    name = "?"
    for start, fn in cache[path]:
        if start > line:
            break
        name = fn
    return name


def steps(full_file, empty_file, size):
    """Instructions per byte of the run by source function (the steps of the
    per-byte path, inlined or not), the empty-file run taken off."""
    by_step = {}
    for sign, out_file in ((1, full_file), (-1, empty_file)):
        for (path, line), cost in line_costs(out_file).items():
            if path is None or path == "???":
                key = "(no line information: the kernel's entry)"
            else:
                key = f"{path}: {function_of(path, line)}"
            by_step[key] = by_step.get(key, 0) + sign * cost
    total = sum(by_step.values())
    rows = sorted(((cost / size, key) for key, cost in by_step.items() if cost / size >= 0.05), reverse=True)
    return rows, total / size


def peak_rss_kib(work, program, text_file):
    """VmHWM of a run that has counted the whole text and waits for more.

    ru_maxrss of a spawned child also counts the spawning process's memory
    before the exec, so the figure is read from /proc instead: the file is a
    FIFO, and once the text has gone through it the program blocks in its
    next one-byte read, past every allocation of the run."""
    import time
    fifo = os.path.join(work, "fifo")
    os.mkfifo(fifo)
    with open(os.path.join(work, "name-fifo"), "w") as f:
        f.write("fifo\n")
    with open(os.path.join(work, "name-fifo")) as stdin:
        proc = subprocess.Popen([program], stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=work)
        with open(fifo, "wb") as w:
            with open(os.path.join(work, text_file), "rb") as text:
                w.write(text.read())
            w.flush()
            time.sleep(0.5)
            with open(f"/proc/{proc.pid}/status") as status:
                hwm = int(re.search(r"VmHWM:\s*(\d+) kB", status.read()).group(1))
        proc.wait()
    os.unlink(fifo)
    return hwm


def stripped_size(work, program):
    target = os.path.join(work, "stripped")
    subprocess.run(["strip", "-o", target, program], check=True)
    return os.path.getsize(target)


def tree_arches(build):
    """Each architecture that the tree builds, in the order of
    cmake/arches.cmake, with its product and the suffix of its program names,
    from the tree's manifest.txt."""
    tree = manifest.read(build)
    return {arch: (tree[f"{arch}.product"], tree.get(f"{arch}.SUFFIX", ""))
            for arch in manifest.items(tree["arches"])}


def main():
    build, results_file = os.path.abspath(sys.argv[1]), sys.argv[2]
    arches = tree_arches(build)
    work = tempfile.mkdtemp(prefix="wordcount-bench-")
    for label, size in SIZES.items():
        subprocess.run([sys.executable, os.path.join(HERE, "gen_text.py"), str(size), os.path.join(work, label + ".txt")],
                       check=True)
        with open(os.path.join(work, "name-" + label), "w") as f:
            f.write(label + ".txt\n")
    open(os.path.join(work, "empty.txt"), "w").close()
    with open(os.path.join(work, "name-empty"), "w") as f:
        f.write("empty.txt\n")

    rows = {}
    for arch, (wordcount, suffix) in arches.items():
        floor = os.path.join(build, "bench", "floor" + suffix)
        start_floor = os.path.join(build, "bench", "start_floor" + suffix)
        noop = os.path.join(build, "bench", "noop" + suffix)
        print(f"{arch}: 8 MiB, wordcount and floor interleaved", flush=True)
        big = spawn_samples(work, [wordcount, floor], "name-8MiB", RUNS_BIG, warmup=1)
        (t_wc, t_floor), (s_wc, s_floor) = [median(s) for s in big], [statistics.pstdev(s) for s in big]
        print(f"{arch}: empty file, wordcount, its system-call floor and a no-op interleaved", flush=True)
        e_wc, e_start, e_noop = spawn_times(work, [wordcount, start_floor, noop], "name-empty", RUNS_EMPTY)
        print(f"{arch}: instructions (callgrind)", flush=True)
        ipb = {}
        for name, program in (("wordcount", wordcount), ("floor", floor), ("start_floor", start_floor)):
            full_out = os.path.join(work, f"cg-{name}-full")
            empty_out = os.path.join(work, f"cg-{name}-empty")
            full = callgrind(work, program, "name-1MiB", full_out)
            empty = callgrind(work, program, "name-empty", empty_out)
            ipb[name] = ((full - empty) / SIZES["1MiB"], empty)
            if name == "wordcount":
                step_rows, _ = steps(full_out, empty_out, SIZES["1MiB"])
        rows[arch] = {
            "t_wc": t_wc, "s_wc": s_wc, "t_floor": t_floor, "s_floor": s_floor,
            "e_wc": e_wc, "e_start": e_start, "e_noop": e_noop, "ipb": ipb, "steps": step_rows,
            "rss": peak_rss_kib(work, wordcount, "1MiB.txt"),
            "size": stripped_size(work, wordcount),
        }

    print("wc -w: 8 MiB", flush=True)
    path8 = os.path.join(work, "8MiB.txt")
    wc_times, _ = hyperfine(work, [(f"wc -w {path8}", "name-8MiB")], RUNS_BIG, 1)

    def row(label, cell):
        return f"| {label} | " + " | ".join(cell(rows[a]) for a in arches) + " |"

    lines = [
        "| Measure | " + " | ".join(arches) + " |",
        "|---|" + "---|" * len(arches),
        row("wordcount, 8 MiB, median (s)", lambda r: f"{r['t_wc']:.3f} ± {r['s_wc']:.3f}"),
        row("floor, 8 MiB, median (s)", lambda r: f"{r['t_floor']:.3f} ± {r['s_floor']:.3f}"),
        row("**wordcount / floor**", lambda r: f"**{r['t_wc'] / r['t_floor']:.3f}**"),
        row("floor, µs per byte", lambda r: f"{r['t_floor'] / SIZES['8MiB'] * 1e6:.3f}"),
        row("wordcount, empty file, median (ms)", lambda r: f"{r['e_wc'] * 1e3:.3f}"),
        row("start-up floor (the same system calls), median (ms)", lambda r: f"{r['e_start'] * 1e3:.3f}"),
        row("**empty file / start-up floor**", lambda r: f"**{r['e_wc'] / r['e_start']:.3f}**"),
        row("static no-op, median (ms)", lambda r: f"{r['e_noop'] * 1e3:.3f}"),
        row("empty file / no-op", lambda r: f"{r['e_wc'] / r['e_noop']:.3f}"),
        row("**user instructions per byte, wordcount**", lambda r: f"**{r['ipb']['wordcount'][0]:.1f}**"),
        row("user instructions per byte, floor", lambda r: f"{r['ipb']['floor'][0]:.1f}"),
        row("user instructions, empty-file run: wordcount", lambda r: f"{r['ipb']['wordcount'][1]}"),
        row("user instructions, empty-file run: start-up floor", lambda r: f"{r['ipb']['start_floor'][1]}"),
        row("**peak resident memory, 1 MiB run (KiB)**", lambda r: f"**{r['rss']}**"),
        row("**stripped binary (bytes)**", lambda r: f"**{r['size']}**"),
        f"| `wc -w`, 8 MiB, block reads, for context (s) | {wc_times[0]:.3f} | |",
    ]
    table = "\n".join(lines)
    print(table)

    step_tables = []
    for arch in arches:
        step_lines = [f"`{arch}`", "", "| instructions per byte | step (source: function) |", "|---|---|"]
        step_lines += [f"| {cost:.2f} | {key} |" for cost, key in rows[arch]["steps"]]
        step_tables.append("\n".join(step_lines))
    steps_text = "\n\n".join(step_tables)
    print(steps_text)

    micro = []
    for name in sorted(os.listdir(os.path.join(build, "bench"))):
        path = os.path.join(build, "bench", name)
        if name.startswith("bench_") and os.access(path, os.X_OK):
            print(f"{name}", flush=True)
            out = sh(path, "--benchmark_min_time=0.2", "--benchmark_format=console", "--benchmark_color=false")
            micro.append(f"`{name}`\n\n```\n" + "\n".join(l for l in out.splitlines() if l.startswith(("BM_", "Bench", "---"))) + "\n```")

    cpu = ""
    if os.path.exists("/proc/cpuinfo"):
        m = re.search(r"model name\s*:\s*(.*)", open("/proc/cpuinfo").read())
        cpu = m.group(1) if m else ""
    with open(results_file, "w") as f:
        f.write("# Benchmark results\n\n")
        f.write(f"Written by `scripts/bench.sh` on {cpu or 'an unknown processor'}, kernel {os.uname().release}. "
                f"8 MiB runs: {RUNS_BIG} runs after 1 warm-up, median ± standard deviation, wordcount and the floor alternating run by run, spawned with posix_spawn; "
                f"empty file: median of {RUNS_EMPTY} runs each, interleaved, spawned with posix_spawn. "
                f"Instructions: callgrind, (1 MiB run - empty-file run) / 1 MiB.\n\n")
        f.write(table + "\n\n## Steps of the per-byte path\n\n")
        f.write("Callgrind's instructions of the 1 MiB run less those of the empty-file run, per byte, by the source "
                "function that the debug information's line and inlining records name for each instruction "
                "(inlined steps under their own function).\n\n")
        f.write(steps_text + "\n\n## Microbenchmarks (hosted x86-64 runtime, in-memory streams)\n\n")
        f.write("\n\n".join(micro) + "\n")
    shutil.rmtree(work)


if __name__ == "__main__":
    main()
