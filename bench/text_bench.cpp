// The text layer's hot operations over in-memory streams: the membership test
// of every scanned byte, a scan of a long word, and the result line. As in
// stream_bench.cpp, the source is a byte array behind a trivial read handler,
// so the figures leave out the read system call that each byte costs in the
// product.

#include <benchmark/benchmark.h>
#include <string.h>

#include <string>
#include <vector>

#include "app/word_count.h"
#include "memory_source.h"
#include "runtime/core/str.h"
#include "runtime/mem/mem.h"
#include "runtime/stream/file.h"
#include "runtime/stream/stream.h"
#include "runtime/text/text.h"

namespace {

using bench::start_heap;
using bench::WordSource;

uint32_t written = 0;

Status counting_write(Stream*, const void*, uint32_t count, uint32_t* value)
{
    written += count;
    *value = 0;
    return err::success();
}

// One membership test per scanned byte: a word byte runs through the whole set.
void BM_FindCharInDelimiters(benchmark::State& state)
{
    const char byte = static_cast<char>(state.range(0));
    for (auto _ : state) {
        Status st = str::find_char(app::WORD_DELIMITERS, str::NO_LIMIT, byte, nullptr);
        benchmark::DoNotOptimize(st);
    }
}
BENCHMARK(BM_FindCharInDelimiters)->Arg('w')->Arg('\t')->Arg('.');

// text::skip_not_in_set over a word of the given length, then the end.
void BM_ScanLongWord(benchmark::State& state)
{
    WordSource in(state.range(0));
    in.each_pass(state, [&](Stream* s) {
        uint32_t count = 0;
        Status st = text::skip_not_in_set(s, app::WORD_DELIMITERS, &count);
        benchmark::DoNotOptimize(st);
        if (count != in.size()) {
            state.SkipWithError("the scan stopped early");
            return false;
        }
        return true;
    });
}
BENCHMARK(BM_ScanLongWord)->Arg(64)->Arg(4096);

// English-like text: words of 1 to 11 letters from a fixed draw, mostly
// single spaces between them, now and then a comma, a full stop or a line
// end, and no byte from 128 up.
std::vector<uint8_t> word_text(size_t size)
{
    static const char* const WORDS[] = { "the", "of", "and", "a", "to", "in", "is", "it", "that", "was", "for",
        "stream", "buffer", "kernel", "reader", "morning", "question", "breakfast", "yesterday", "I", "don't",
        "well-known", "people", "between", "mountain" };
    std::vector<uint8_t> out;
    uint32_t seed = 20240601;
    while (out.size() < size) {
        seed = seed * 1103515245u + 12345u;
        const std::string word = WORDS[(seed >> 16) % (sizeof WORDS / sizeof WORDS[0])];
        out.insert(out.end(), word.begin(), word.end());
        const uint32_t r = (seed >> 8) % 100;
        const char* gap = r < 6 ? ", " : r < 9 ? ". " : r < 11 ? "\r\n" : " ";
        out.insert(out.end(), gap, gap + strlen(gap));
    }
    out.resize(size);
    return out;
}

// The delimiters, then bytes from 128 up, which the text never holds, so
// that every set counts the same words.
std::string delimiters_and_high_bytes(size_t length)
{
    std::string set = app::WORD_DELIMITERS;
    for (unsigned c = 0x80; set.size() < length; ++c)
        set += static_cast<char>(c);
    return set;
}

// Runs of 4096 word bytes and 4096 delimiters in turn, where a scan's fixed
// cost falls on many bytes and the loop's own cost per byte shows.
std::vector<uint8_t> long_runs(size_t size)
{
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = (i / 4096) % 2 == 0 ? 'w' : " \t:,.\r\n"[i % 7];
    return out;
}

enum SetCase : int64_t { TABLE_WORDS, TABLE_LONG_RUNS, GENERAL_WORDS };

// The program's alternation of the two scans over 64 KiB, with a set of the
// given length: through the table path (a file stream's record whose caller
// buffer holds the text, with the end latched, so that no read is made) over
// words and over long runs, and through the general loops (a stream of
// another kind over the same bytes) over words. Over words a scan's fixed
// cost, the comparison of the set with the cached copy among it, falls on a
// few bytes, as it does in the product.
void BM_WordsBySetLength(benchmark::State& state)
{
    const std::string set = delimiters_and_high_bytes(static_cast<size_t>(state.range(0)));
    const int64_t path = state.range(1);
    constexpr size_t SIZE = 65536;
    WordSource in(SIZE);
    in.bytes = path == TABLE_LONG_RUNS ? long_runs(SIZE) : word_text(SIZE);
    Stream* s = in.open(state);
    if (s == nullptr)
        return;
    std::vector<uint8_t> held = in.bytes;
    Stream* file = nullptr;
    if (path != GENERAL_WORDS) {
        if (!file::open_ex(nullptr, "/dev/null", reinterpret_cast<uintptr_t>(held.data()), SIZE, &file).ok) {
            state.SkipWithError("opening /dev/null failed");
            return;
        }
        s = file;
    }
    uint32_t first = 0;
    for (auto _ : state) {
        if (path != GENERAL_WORDS) {
            s->read_buf_start = 0;
            s->read_buf_count = SIZE;
            s->at_end = 1;
        } else {
            in.source.position = 0;
            s->at_end = 0;
        }
        uint32_t words = 0;
        for (;;) {
            Status st = text::skip_in_set(s, set.c_str(), nullptr);
            if (!st.ok || st.end)
                break;
            st = text::skip_not_in_set(s, set.c_str(), nullptr);
            if (!st.ok || st.end)
                break;
            ++words;
        }
        if (first == 0)
            first = words;
        if (words == 0 || words != first) {
            state.SkipWithError("the count changed");
            break;
        }
    }
    if (file != nullptr)
        (void)stream::close(file);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(SIZE));
}
BENCHMARK(BM_WordsBySetLength)
    ->ArgNames({ "set", "path" })
    ->ArgsProduct({ { 7, 16, 64 }, { TABLE_WORDS, TABLE_LONG_RUNS, GENERAL_WORDS } });

// The result line: literal bytes one write each, the name and the count.
void BM_WriteResultLine(benchmark::State& state)
{
    if (!start_heap(state))
        return;
    Stream* s = nullptr;
    if (!stream::create(/*memory=*/nullptr, stream::tag('B', 'E', 'N', 'O'), /*extension_size=*/0,
            /*read_handler=*/nullptr, /*read_some_handler=*/nullptr, /*peek_handler=*/nullptr,
            /*peek_some_handler=*/nullptr, /*skip_handler=*/nullptr, counting_write, /*spare_handler=*/nullptr,
            /*close_handler=*/nullptr, /*read_buf=*/stream::CREATE_NO_BUFFER, /*read_buf_size=*/0, /*write_buf=*/0,
            /*write_buf_size=*/0, &s)
             .ok) {
        state.SkipWithError("setting up the stream failed");
        return;
    }
    for (auto _ : state) {
        written = 0;
        Status st = text::write_format(s, "File %s contains %d words\n", "notes.txt", 1234567u);
        benchmark::DoNotOptimize(st);
    }
    if (written != sizeof "File notes.txt contains 1234567 words\n" - 1)
        state.SkipWithError("the line has the wrong length");
    (void)stream::close(s);
    (void)mem::uninit();
}
BENCHMARK(BM_WriteResultLine);

}  // namespace
