#!/usr/bin/env bash
# Brings the kernels of cmake/arches.cmake that the programs are run on under
# qemu-system into this machine's cache, and says where each one lies.
#   scripts/kernels.sh [-j N] [--check] [KERNEL...]
# Without a KERNEL, every described one. Prints a line per kernel, its fields
# as name=value, percent-encoded where a value holds a space or a percent
# sign, as cmake -DPRINT=kernels prints them: name, image (the absolute path
# of the image to give qemu's -kernel), release (what uname -r says in it)
# and qemu_args (the further qemu arguments it needs: firmware, device tree).
#
# Debian's own image is downloaded as a foreign architecture's package, only
# its ./boot unpacked; the foreign architecture is removed again afterwards,
# and nothing is installed. The others are built from Debian's
# linux-source-6.1, downloaded and unpacked, never installed: the kernel's
# defconfig merged with cmake/kernels/guest.config and the kernel's own
# fragment, built by the architecture's cross compiler, -j N jobs in all
# (default: every processor) shared by the kernels built at once. A built
# kernel is kept under a key of the source's version, the configuration's
# inputs and the compiler, so that a second run builds nothing.
#
# --check boots each kernel to a small static /init (kernels_check_init.c)
# that prints the release, the page size and whether seccomp filters are
# there, and fails when it does not come back.
#
# The cache is $WORDCOUNT_KERNEL_CACHE, else $XDG_CACHE_HOME/wordcount/kernels,
# else ~/.cache/wordcount/kernels.
set -eEuo pipefail
# A command that fails where no message of ours says why still says where.
trap 'echo "kernels.sh: line $LINENO failed: $BASH_COMMAND" >&2' ERR
cd "$(dirname "$0")/.."
root=$PWD
cache=${WORDCOUNT_KERNEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/wordcount/kernels}

jobs=$(nproc) check=0 wanted=()
while (($# > 0)); do
    case $1 in
    -j)
        jobs=$2
        shift 2
        ;;
    -j*)
        jobs=${1#-j}
        shift
        ;;
    --check)
        check=1
        shift
        ;;
    -*)
        echo "kernels.sh: unknown option $1" >&2
        exit 2
        ;;
    *)
        wanted+=("$1")
        shift
        ;;
    esac
done
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
    echo "kernels.sh: -j takes a number of jobs, not '$jobs'" >&2
    exit 2
fi

# field <line> <key>: the value of key=value in a line of cmake/arches.cmake's
# kernel lines, percent-decoded.
field() {
    local value
    value=$(tr ' ' '\n' <<<"$1" | sed -n "s/^$2=//p")
    value=${value//%20/ }
    printf '%s' "${value//%25/%}"
}

# encoded <value>: percent-encoded as field() decodes it.
encoded() {
    local value=${1//%/%25}
    printf '%s' "${value// /%20}"
}

declare -A source_line run_line
known=()
while read -r line; do
    name=$(field "$line" name)
    known+=("$name")
    source_line[$name]=$line
done < <(cmake -DPRINT=kernel_sources -P cmake/arches.cmake)
while read -r line; do
    run_line[$(field "$line" name)]=$line
done < <(cmake -DPRINT=kernels -P cmake/arches.cmake)
if ((${#wanted[@]} == 0)); then
    wanted=("${known[@]}")
fi
for name in "${wanted[@]}"; do
    if [[ -z ${source_line[$name]:-} ]]; then
        echo "kernels.sh: no kernel '$name'; known: ${known[*]}" >&2
        exit 2
    fi
done

sudo=""
if [[ $(id -u) -ne 0 ]]; then
    sudo=sudo
fi
# apt waits for a lock that another user of the machine holds, not fails.
apt_wait=(-o DPkg::Lock::Timeout=600)
# A fresh cache has every folder that a lookup reads.
mkdir -p "$cache/debian" "$cache/src" "$cache/built"

# require_options <config> <fragment...>: every option the fragments set is
# set so in the kernel's configuration; one that a dependency dropped, or
# that the kernel does not know, fails here rather than in the guest.
require_options() {
    local config=$1 line failed=0
    shift
    while read -r line; do
        if [[ $line =~ ^(CONFIG_[A-Za-z0-9_]+)=(.*)$ ]]; then
            if ! grep -qxF "$line" "$config"; then
                echo "kernels.sh: $config lacks $line (has: $(grep "^${BASH_REMATCH[1]}=" "$config" || echo none))" >&2
                failed=1
            fi
        elif [[ $line =~ ^#\ (CONFIG_[A-Za-z0-9_]+)\ is\ not\ set$ ]]; then
            if grep -q "^${BASH_REMATCH[1]}=" "$config"; then
                echo "kernels.sh: $config sets $(grep "^${BASH_REMATCH[1]}=" "$config"), wanted unset" >&2
                failed=1
            fi
        fi
    done < <(cat "$@")
    return $failed
}

# Debian's images. The meta-package names the versioned image package of the
# day; whatever version the archive serves is taken, and kept until the cache
# is emptied.
debian_dir() { echo "$cache/debian/$1"; }
fetch_debian() {
    local names=("$@") name line meta arch added=() package
    local -A arches=()
    for name in "${names[@]}"; do
        arches[$(field "${source_line[$name]}" debian_arch)]=1
    done
    local own
    own=$(dpkg --print-architecture)
    for arch in "${!arches[@]}"; do
        if [[ $arch != "$own" ]] && ! dpkg --print-foreign-architectures | grep -qxF "$arch"; then
            $sudo dpkg --add-architecture "$arch"
            added+=("$arch")
        fi
    done
    # The host is left with the architectures it had, whatever happens below.
    restore() {
        local arch
        for arch in "${added[@]}"; do
            $sudo dpkg --remove-architecture "$arch" || echo "kernels.sh: could not remove the architecture $arch again" >&2
        done
        if ((${#added[@]} > 0)); then
            $sudo apt-get "${apt_wait[@]}" update -qq || true
        fi
    }
    trap restore EXIT
    if ((${#added[@]} > 0)); then
        $sudo apt-get "${apt_wait[@]}" update -qq
    fi
    for name in "${names[@]}"; do
        line=${source_line[$name]}
        meta=$(field "$line" debian) arch=$(field "$line" debian_arch)
        package=$(apt-cache depends "$meta:$arch" | sed -n 's/^ *Depends: \(linux-image-[0-9][^:]*\).*/\1/p' | head -n 1)
        if [[ -z $package ]]; then
            echo "kernels.sh: $name: $meta:$arch names no image package" >&2
            return 1
        fi
        local work
        work=$(mktemp -d "$cache/debian/.$name.XXXXXX")
        (cd "$work" && apt-get download -q "$package:$arch" >/dev/null 2>&1) || {
            echo "kernels.sh: $name: could not download $package:$arch" >&2
            return 1
        }
        dpkg-deb --fsys-tarfile "$work"/*.deb | tar x -C "$work" ./boot
        local image
        image=$(find "$work/boot" -maxdepth 1 \( -name 'vmlinuz-*' -o -name 'vmlinux-*' \) | head -n 1)
        if [[ -z $image ]]; then
            echo "kernels.sh: $name: $package has no kernel image in /boot" >&2
            return 1
        fi
        # Modules are beyond the guest's reach: what it needs must be built in.
        if ! require_options "$work"/boot/config-* cmake/kernels/guest.config; then
            echo "kernels.sh: $name: Debian's $package lacks a built-in that the guest needs" >&2
            return 1
        fi
        mv "$image" "$work/image"
        cp "$work"/boot/config-* "$work/config"
        echo "${image##*/vmlinu?-}" >"$work/release"
        dpkg-deb -f "$work"/*.deb Package Version | tr '\n' ' ' >"$work/package"
        rm -rf "${work:?}/boot" "$work"/*.deb
        rm -rf "$(debian_dir "$name")"
        mv "$work" "$(debian_dir "$name")"
    done
    restore
    trap - EXIT
}

# The newest source package in the cache, or nothing.
source_deb() {
    find "$cache/src" -maxdepth 1 -name 'linux-source-6.1_*_all.deb' | sort -V | tail -n 1
}
# deb_version <package file>: the version in its name.
deb_version() {
    local version=${1##*/linux-source-6.1_}
    printf '%s' "${version%_all.deb}"
}
# Debian's kernel source, downloaded once per version and unpacked beside it:
# sets src_version and src_tree.
source_tree() {
    local deb
    deb=$(source_deb)
    if [[ -z $deb ]]; then
        (cd "$cache/src" && apt-get download -q linux-source-6.1 >/dev/null 2>&1) || {
            echo "kernels.sh: could not download linux-source-6.1" >&2
            return 1
        }
        deb=$(source_deb)
    fi
    src_version=$(deb_version "$deb")
    src_tree=$cache/src/$src_version/linux-source-6.1
    if [[ ! -f $cache/src/$src_version/.unpacked ]]; then
        rm -rf "$cache/src/$src_version"
        mkdir -p "$cache/src/$src_version"
        dpkg-deb --fsys-tarfile "$deb" | tar x -C "$cache/src/$src_version" ./usr/src/linux-source-6.1.tar.xz
        tar xJf "$cache/src/$src_version/usr/src/linux-source-6.1.tar.xz" -C "$cache/src/$src_version"
        rm -r "$cache/src/$src_version/usr"
        touch "$cache/src/$src_version/.unpacked"
    fi
}

# What each built kernel's architecture makes: the kernel's ARCH, the image
# qemu boots and, for the ARM board, the device tree it needs.
kernel_arch() {
    case $1 in
    riscv64) echo "riscv Image" ;;
    powerpc) echo "powerpc vmlinux" ;;
    armv5te) echo "arm zImage" ;;
    *) return 1 ;;
    esac
}
built_key() {
    local name=$1 version=$2 line
    line=${source_line[$name]}
    {
        echo "$version $line"
        # The options alone: a comment changes no kernel.
        grep -hE '^(CONFIG_|# CONFIG_)' cmake/kernels/guest.config "cmake/kernels/$(field "$line" fragment)"
        "$(field "$line" triplet)-gcc" --version | head -n 1
    } | sha256sum | cut -c1-16
}
built_dir() { echo "$cache/built/$1/$2-$3"; }
build_kernel() {
    local name=$1 version=$2 tree=$3 make_jobs=$4 line defconfig fragment triplet karch target key out work
    line=${source_line[$name]}
    defconfig=$(field "$line" defconfig) fragment=$root/cmake/kernels/$(field "$line" fragment)
    triplet=$(field "$line" triplet)
    read -r karch target < <(kernel_arch "$(field "$line" processor)")
    key=$(built_key "$name" "$version")
    out=$(built_dir "$name" "$version" "$key")
    mkdir -p "$cache/built/$name"
    # What a run that was stopped left behind (the lock is held).
    rm -rf "$cache/built/$name"/.build.*
    work=$(mktemp -d "$cache/built/$name/.build.XXXXXX")
    local kmake=(make -s -C "$tree" O="$work/obj" ARCH="$karch" CROSS_COMPILE="$triplet-")
    {
        "${kmake[@]}" "$defconfig"
        (cd "$work/obj" && ARCH=$karch "$tree/scripts/kconfig/merge_config.sh" -m -O . .config \
            "$root/cmake/kernels/guest.config" "$fragment")
        "${kmake[@]}" olddefconfig
    } >"$work/config.log" 2>&1 || {
        echo "kernels.sh: $name: configuring failed:" >&2
        tail -n 20 "$work/config.log" >&2
        return 1
    }
    require_options "$work/obj/.config" "$root/cmake/kernels/guest.config" "$fragment" || {
        echo "kernels.sh: $name: the configuration lost options of its fragments" >&2
        return 1
    }
    local targets=("$target")
    if [[ $karch == arm ]]; then
        targets+=(dtbs)
    fi
    "${kmake[@]}" -j "$make_jobs" "${targets[@]}" >"$work/build.log" 2>&1 || {
        echo "kernels.sh: $name: building failed; the end of $work/build.log:" >&2
        tail -n 30 "$work/build.log" >&2
        return 1
    }
    mkdir -p "$work/result"
    if [[ $target == vmlinux ]]; then
        cp "$work/obj/vmlinux" "$work/result/image"
    else
        cp "$work/obj/arch/$karch/boot/$target" "$work/result/image"
    fi
    if [[ $karch == arm ]]; then
        cp "$(find "$work/obj/arch/arm/boot/dts" -name versatile-pb.dtb | head -n 1)" "$work/result/board.dtb"
    fi
    cp "$work/obj/.config" "$work/result/config"
    cp "$work/obj/include/config/kernel.release" "$work/result/release"
    echo "linux-source-6.1 $version" >"$work/result/package"
    rm -rf "$out"
    mv "$work/result" "$out"
    rm -rf "$work"
}

# The downloads and the builds each under a lock, so that two runs on one
# machine neither fetch nor build a kernel twice.
exec {debian_lock}>"$cache/.lock-debian" {build_lock}>"$cache/.lock-build"

debian_wanted=() build_missing=() to_build=()
for name in "${wanted[@]}"; do
    if [[ -n $(field "${source_line[$name]}" debian) ]]; then
        debian_wanted+=("$name")
    else
        build_missing+=("$name")
    fi
done
if ((${#debian_wanted[@]} > 0)); then
    flock "$debian_lock"
    debian_missing=()
    for name in "${debian_wanted[@]}"; do
        [[ -f $(debian_dir "$name")/image ]] || debian_missing+=("$name")
    done
    if ((${#debian_missing[@]} > 0)); then
        echo "kernels.sh: downloading ${debian_missing[*]}" >&2
        fetch_debian "${debian_missing[@]}"
    fi
    flock -u "$debian_lock"
fi

# find_built <source version>: where each kernel to build lies in the cache
# (built), and which of them are not there yet (to_build).
declare -A built
find_built() {
    local name
    to_build=()
    for name in "${build_missing[@]}"; do
        built[$name]=$(built_dir "$name" "$1" "$(built_key "$name" "$1")")
        [[ -f ${built[$name]}/image ]] || to_build+=("$name")
    done
}
if ((${#build_missing[@]} > 0)); then
    # Kernels built already need neither the source nor the lock, which a
    # build elsewhere may hold for minutes.
    src_deb=$(source_deb)
    to_build=("${build_missing[@]}")
    if [[ -n $src_deb ]]; then
        find_built "$(deb_version "$src_deb")"
    fi
fi
if ((${#to_build[@]} > 0)); then
    flock "$build_lock"
    source_tree
    find_built "$src_version"
    if ((${#to_build[@]} > 0)); then
        # The jobs shared out, the rest one each to the first: never more
        # than -j N at once unless there are more kernels than jobs.
        count=${#to_build[@]}
        echo "kernels.sh: building ${to_build[*]} from linux-source-6.1 $src_version, -j $jobs in all" >&2
        pids=()
        for i in "${!to_build[@]}"; do
            share=$((jobs / count + (i < jobs % count ? 1 : 0)))
            build_kernel "${to_build[$i]}" "$src_version" "$src_tree" $((share > 0 ? share : 1)) &
            pids+=($!)
        done
        failed=0
        for i in "${!pids[@]}"; do
            wait "${pids[$i]}" || {
                echo "kernels.sh: ${to_build[$i]} was not built" >&2
                failed=1
            }
        done
        ((failed == 0)) || exit 1
    fi
    flock -u "$build_lock"
fi

lines=()
for name in "${wanted[@]}"; do
    if [[ -n ${built[$name]:-} ]]; then
        dir=${built[$name]}
    else
        dir=$(debian_dir "$name")
    fi
    extra=""
    case $(field "${source_line[$name]}" processor) in
    riscv64) extra="-bios default" ;;
    esac
    if [[ -f $dir/board.dtb ]]; then
        extra="-dtb $dir/board.dtb"
    fi
    lines+=("$name"$'\t'"$dir/image"$'\t'"$(cat "$dir/release")"$'\t'"$extra")
done

if ((check == 1)); then
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    failed=0
    for entry in "${lines[@]}"; do
        IFS=$'\t' read -r name image release extra <<<"$entry"
        line=${run_line[$name]}
        triplet=$(field "${source_line[$name]}" triplet)
        mkdir -p "$scratch/$name/root"
        "$triplet-gcc" -static -O1 -o "$scratch/$name/root/init" scripts/kernels_check_init.c
        (cd "$scratch/$name/root" && echo init | cpio -o -H newc --quiet | gzip -1 >"../initramfs.gz")
        qemu=("$(field "$line" qemu)" -M "$(field "$line" machine)" -cpu "$(field "$line" cpu)" -m 256 -nographic
            -no-reboot -kernel "$image" -initrd "$scratch/$name/initramfs.gz"
            -append "console=$(field "$line" console) $(field "$line" append) panic=-1 quiet")
        # A parameter the kernel does not know reaches /init's environment.
        if [[ $(field "$line" reboot_to_end) == 1 ]]; then
            qemu[-1]+=" wordcount_end=reboot"
        fi
        # shellcheck disable=SC2206 # the extra arguments are words
        qemu+=($extra)
        start=$(date +%s.%N)
        timeout 300 "${qemu[@]}" </dev/null >"$scratch/$name/console" 2>&1 || true
        seconds=$(echo "$(date +%s.%N) - $start" | bc)
        report=$(tr -d '\r' <"$scratch/$name/console" | grep '^check: ' || true)
        if grep -q "^check: release=$release " <<<"$report" && grep -q '^check: end$' <<<"$report"; then
            printf 'kernels.sh: %s boots in %.1f s: %s\n' "$name" "$seconds" "$(grep -v end <<<"$report" | sed 's/^check: //')" >&2
        else
            echo "kernels.sh: $name did not come back from its check; its console's end:" >&2
            tail -n 20 "$scratch/$name/console" >&2
            failed=1
        fi
    done
    ((failed == 0)) || exit 1
fi
for entry in "${lines[@]}"; do
    IFS=$'\t' read -r name image release extra <<<"$entry"
    printf 'name=%s image=%s release=%s qemu_args=%s\n' "$name" "$(encoded "$image")" "$(encoded "$release")" \
        "$(encoded "$extra")"
done
