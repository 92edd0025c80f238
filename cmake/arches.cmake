# Every architecture that wordcount is built for, each described once. The
# build derives everything per architecture from these entries: the compiler
# of its build tree, its flags, the names of its programs, targets and tests,
# the ELF checks, how this machine runs its programs, and the package; the
# scripts read the same entries by field name (see the end of this file).
#
#   TRIPLET       the GNU triplet: the compiler is <TRIPLET>-g++, from Debian's
#                 g++-<TRIPLET> (underscores as hyphens), which brings the
#                 binutils (<TRIPLET>-strip) with it
#   PROCESSOR     CMAKE_SYSTEM_PROCESSOR of the programs that compiler makes
#   FLAGS         compile and link flags of every flavour
#   SUFFIX        of the program names: wordcount<SUFFIX>, probe_sys<SUFFIX>
#   ELF_CLASS     ELF32 or ELF64, as readelf names it
#   BYTE_ORDER    little or big: where a word's least or most significant
#                 byte comes first in memory
#   ELF_MACHINE   the machine as readelf names it
#   FILE_MACHINE  the machine as file(1) names it
#   DEBIAN        the Debian architecture of its package
#   EMULATOR      the qemu-user program that runs its programs elsewhere
#                 (Debian's qemu-user)
#   EMULATOR_CPU  the CPU it emulates for them: the oldest core the Debian
#                 architecture promises, so that an instruction that core
#                 lacks fails the tests rather than a user's machine
#   ISA           the build attributes of its programs that name the
#                 instruction set ("Tag: value" as readelf -A shows them,
#                 the calling convention's Tag_ABI_* aside): what the
#                 Debian architecture's oldest core runs
#   NATIVE_ON     the processors (CMAKE_HOST_SYSTEM_PROCESSOR) that run its
#                 programs themselves, without the emulator
#   AUDIT_ARCH    the kernel's AUDIT_ARCH_ constant of its system-call
#                 interface, which the tests' system-call filters demand
#   KERNELS       the kernels (wordcount_describe_kernel, below) its programs
#                 are run on under qemu-system, the first the main one
#
# A new architecture is one entry here and its runtime/core/arch/<name>.h,
# with the line in runtime/core/arch.h that picks it.

set(WORDCOUNT_KNOWN_ARCHES "")

function(wordcount_describe_arch name)
    set(fields TRIPLET PROCESSOR FLAGS SUFFIX ELF_CLASS BYTE_ORDER ELF_MACHINE FILE_MACHINE DEBIAN EMULATOR EMULATOR_CPU
        ISA NATIVE_ON AUDIT_ARCH KERNELS)
    cmake_parse_arguments(PARSE_ARGV 1 arg ""
                          "TRIPLET;PROCESSOR;SUFFIX;ELF_CLASS;BYTE_ORDER;ELF_MACHINE;FILE_MACHINE;DEBIAN;EMULATOR;EMULATOR_CPU;AUDIT_ARCH"
                          "FLAGS;ISA;NATIVE_ON;KERNELS")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "architecture ${name}: unknown fields ${arg_UNPARSED_ARGUMENTS}")
    endif()
    foreach(field IN ITEMS TRIPLET PROCESSOR ELF_CLASS BYTE_ORDER ELF_MACHINE FILE_MACHINE DEBIAN EMULATOR EMULATOR_CPU
                          AUDIT_ARCH KERNELS)
        if(NOT arg_${field})
            message(FATAL_ERROR "architecture ${name}: ${field} is missing")
        endif()
    endforeach()
    if(NOT arg_BYTE_ORDER MATCHES "^(little|big)$")
        message(FATAL_ERROR "architecture ${name}: BYTE_ORDER is little or big, not ${arg_BYTE_ORDER}")
    endif()
    foreach(field IN LISTS fields)
        set(WORDCOUNT_ARCH_${name}_${field} "${arg_${field}}" PARENT_SCOPE)
    endforeach()
    set(WORDCOUNT_KNOWN_ARCHES ${WORDCOUNT_KNOWN_ARCHES} ${name} PARENT_SCOPE)
endfunction()

wordcount_describe_arch(x86_64
    TRIPLET x86_64-linux-gnu PROCESSOR x86_64 FLAGS -m64 SUFFIX ""
    ELF_CLASS ELF64 BYTE_ORDER little ELF_MACHINE "Advanced Micro Devices X86-64" FILE_MACHINE "x86-64"
    DEBIAN amd64 EMULATOR qemu-x86_64 EMULATOR_CPU qemu64 NATIVE_ON x86_64 AUDIT_ARCH AUDIT_ARCH_X86_64
    KERNELS amd64)
wordcount_describe_arch(i386
    TRIPLET i686-linux-gnu PROCESSOR i686 FLAGS -m32 SUFFIX -i386
    ELF_CLASS ELF32 BYTE_ORDER little ELF_MACHINE "Intel 80386" FILE_MACHINE "Intel 80386"
    DEBIAN i386 EMULATOR qemu-i386 EMULATOR_CPU pentium2 NATIVE_ON x86_64 i686 AUDIT_ARCH AUDIT_ARCH_I386
    KERNELS i686)
wordcount_describe_arch(aarch64
    TRIPLET aarch64-linux-gnu PROCESSOR aarch64 SUFFIX -aarch64
    ELF_CLASS ELF64 BYTE_ORDER little ELF_MACHINE "AArch64" FILE_MACHINE "ARM aarch64"
    DEBIAN arm64 EMULATOR qemu-aarch64 EMULATOR_CPU cortex-a53 NATIVE_ON aarch64 AUDIT_ARCH AUDIT_ARCH_AARCH64
    KERNELS arm64)
wordcount_describe_arch(arm
    TRIPLET arm-linux-gnueabihf PROCESSOR arm SUFFIX -arm
    ELF_CLASS ELF32 BYTE_ORDER little ELF_MACHINE "ARM" FILE_MACHINE "ARM, EABI5"
    DEBIAN armhf EMULATOR qemu-arm EMULATOR_CPU cortex-a8
    ISA "Tag_CPU_name: 7-A" "Tag_CPU_arch: v7" "Tag_CPU_arch_profile: Application" "Tag_ARM_ISA_use: Yes"
        "Tag_THUMB_ISA_use: Thumb-2" "Tag_FP_arch: VFPv3-D16" "Tag_CPU_unaligned_access: v6"
    NATIVE_ON armv7l armv8l AUDIT_ARCH AUDIT_ARCH_ARM
    KERNELS armmp)
wordcount_describe_arch(riscv64
    TRIPLET riscv64-linux-gnu PROCESSOR riscv64 SUFFIX -riscv64
    ELF_CLASS ELF64 BYTE_ORDER little ELF_MACHINE "RISC-V" FILE_MACHINE "UCB RISC-V"
    DEBIAN riscv64 EMULATOR qemu-riscv64 EMULATOR_CPU sifive-u54
    ISA "Tag_RISCV_stack_align: 16-bytes" "Tag_RISCV_arch: rv64i_m_a_f_d_c_zicsr_zifencei_zmmul"
    NATIVE_ON riscv64 AUDIT_ARCH AUDIT_ARCH_RISCV64
    KERNELS riscv64)
# s390x: the emulator's own model, not the z196 that Debian promises and the
# compiler builds for: qemu-user cannot model a z196 (it lacks the machine's
# crypto and decimal-float facilities), and its own model runs z196 code.
wordcount_describe_arch(s390x
    TRIPLET s390x-linux-gnu PROCESSOR s390x SUFFIX -s390x
    ELF_CLASS ELF64 BYTE_ORDER big ELF_MACHINE "IBM S/390" FILE_MACHINE "IBM S/390"
    DEBIAN s390x EMULATOR qemu-s390x EMULATOR_CPU qemu NATIVE_ON s390x AUDIT_ARCH AUDIT_ARCH_S390X
    KERNELS s390x)
wordcount_describe_arch(powerpc
    TRIPLET powerpc-linux-gnu PROCESSOR powerpc SUFFIX -powerpc
    ELF_CLASS ELF32 BYTE_ORDER big ELF_MACHINE "PowerPC" FILE_MACHINE "PowerPC or cisco 4500"
    DEBIAN powerpc EMULATOR qemu-ppc EMULATOR_CPU 750 NATIVE_ON ppc ppc64 AUDIT_ARCH AUDIT_ARCH_PPC
    KERNELS pmac32)
wordcount_describe_arch(ppc64el
    TRIPLET powerpc64le-linux-gnu PROCESSOR ppc64le SUFFIX -ppc64el
    ELF_CLASS ELF64 BYTE_ORDER little ELF_MACHINE "PowerPC64" FILE_MACHINE "64-bit PowerPC or cisco 7500, OpenPOWER ELF V2 ABI"
    DEBIAN ppc64el EMULATOR qemu-ppc64le EMULATOR_CPU power8 NATIVE_ON ppc64le AUDIT_ARCH AUDIT_ARCH_PPC64LE
    KERNELS powerpc64le)
wordcount_describe_arch(mips64el
    TRIPLET mips64el-linux-gnuabi64 PROCESSOR mips64el SUFFIX -mips64el
    ELF_CLASS ELF64 BYTE_ORDER little ELF_MACHINE "MIPS R3000" FILE_MACHINE "MIPS, MIPS64"
    DEBIAN mips64el EMULATOR qemu-mips64el EMULATOR_CPU MIPS64R2-generic
    ISA "ISA: MIPS64r2" NATIVE_ON mips64 AUDIT_ARCH AUDIT_ARCH_MIPSEL64
    KERNELS 5kc-malta)
wordcount_describe_arch(mipsel
    TRIPLET mipsel-linux-gnu PROCESSOR mipsel SUFFIX -mipsel
    ELF_CLASS ELF32 BYTE_ORDER little ELF_MACHINE "MIPS R3000" FILE_MACHINE "MIPS, MIPS32"
    DEBIAN mipsel EMULATOR qemu-mipsel EMULATOR_CPU 24Kf
    ISA "ISA: MIPS32r2" NATIVE_ON mips mips64 AUDIT_ARCH AUDIT_ARCH_MIPSEL
    KERNELS 4kc-malta)
wordcount_describe_arch(armel
    TRIPLET arm-linux-gnueabi PROCESSOR armv5te SUFFIX -armel
    ELF_CLASS ELF32 BYTE_ORDER little ELF_MACHINE "ARM" FILE_MACHINE "ARM, EABI5"
    DEBIAN armel EMULATOR qemu-arm EMULATOR_CPU arm926
    ISA "Tag_CPU_name: 5TE" "Tag_CPU_arch: v5TE" "Tag_ARM_ISA_use: Yes" "Tag_THUMB_ISA_use: Thumb-1"
    NATIVE_ON armv5tel armv7l armv8l AUDIT_ARCH AUDIT_ARCH_ARM
    KERNELS armmp versatile)

# The kernels the programs are run on under qemu-system, each described once
# and named by the KERNELS of the architectures above. scripts/kernels.sh
# brings each into this machine's cache and says where its image lies:
#
#   QEMU           the qemu-system program that boots it
#   MACHINE, CPU   its -M and -cpu: the CPU the oldest core of the Debian
#                  architecture, as under qemu-user, where the machine has one
#   CONSOLE        the console device the kernel writes to (console=)
#   APPEND         more kernel arguments, if any
#   REBOOT_TO_END  the machine cannot power off: the guest ends by a reboot,
#                  which -no-reboot turns into qemu's end
#   DEBIAN         Debian bookworm's own image: the meta-package that names it
#   DEFCONFIG      or built from Debian's linux-source-6.1 for a machine that
#   FRAGMENT       Debian has no image for: the kernel's defconfig, merged
#                  with a fragment of cmake/kernels/ that turns on what the
#                  guest needs (a static /init from a gzip initramfs, devtmpfs,
#                  devpts, tmpfs, seccomp filters, system-call trace events)
#                  and turns modules off
#
# Debian's images have what the guest needs built in, modules being beyond
# reach. An ARMv7 kernel runs ARMv5TE EABI programs, so armel meets two: the
# one of arm, and a real ARMv5 core on the versatile board. x86-64 and i386
# run under TCG too, on the emulator's CPUs: on a machine that is itself
# virtual, /dev/kvm may be there and a guest under it still hang before it
# writes a line (seen), while TCG boots them in seconds.

set(WORDCOUNT_KNOWN_KERNELS "")

function(wordcount_describe_kernel name)
    set(fields QEMU MACHINE CPU CONSOLE APPEND REBOOT_TO_END DEBIAN DEFCONFIG FRAGMENT)
    cmake_parse_arguments(PARSE_ARGV 1 arg "REBOOT_TO_END" "QEMU;MACHINE;CPU;CONSOLE;DEBIAN;DEFCONFIG;FRAGMENT" "APPEND")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "kernel ${name}: unknown fields ${arg_UNPARSED_ARGUMENTS}")
    endif()
    foreach(field IN ITEMS QEMU MACHINE CPU CONSOLE)
        if(NOT arg_${field})
            message(FATAL_ERROR "kernel ${name}: ${field} is missing")
        endif()
    endforeach()
    if(arg_DEBIAN AND (arg_DEFCONFIG OR arg_FRAGMENT))
        message(FATAL_ERROR "kernel ${name}: either DEBIAN or DEFCONFIG and FRAGMENT, not both")
    endif()
    if(NOT arg_DEBIAN AND NOT (arg_DEFCONFIG AND arg_FRAGMENT))
        message(FATAL_ERROR "kernel ${name}: DEBIAN, or DEFCONFIG and FRAGMENT, is missing")
    endif()
    if(arg_FRAGMENT AND NOT EXISTS ${CMAKE_CURRENT_LIST_DIR}/kernels/${arg_FRAGMENT})
        message(FATAL_ERROR "kernel ${name}: no fragment cmake/kernels/${arg_FRAGMENT}")
    endif()
    foreach(field IN LISTS fields)
        set(WORDCOUNT_KERNEL_${name}_${field} "${arg_${field}}" PARENT_SCOPE)
    endforeach()
    set(WORDCOUNT_KNOWN_KERNELS ${WORDCOUNT_KNOWN_KERNELS} ${name} PARENT_SCOPE)
endfunction()

wordcount_describe_kernel(amd64
    QEMU qemu-system-x86_64 MACHINE pc CPU qemu64 CONSOLE ttyS0 DEBIAN linux-image-amd64)
wordcount_describe_kernel(i686
    QEMU qemu-system-i386 MACHINE pc CPU pentium2 CONSOLE ttyS0 DEBIAN linux-image-686)
wordcount_describe_kernel(arm64
    QEMU qemu-system-aarch64 MACHINE virt CPU cortex-a53 CONSOLE ttyAMA0 DEBIAN linux-image-arm64)
wordcount_describe_kernel(armmp
    QEMU qemu-system-arm MACHINE virt,highmem=off CPU cortex-a15 CONSOLE ttyAMA0 DEBIAN linux-image-armmp)
wordcount_describe_kernel(versatile
    QEMU qemu-system-arm MACHINE versatilepb CPU arm926 CONSOLE ttyAMA0 REBOOT_TO_END
    DEFCONFIG versatile_defconfig FRAGMENT versatile.config)
wordcount_describe_kernel(riscv64
    QEMU qemu-system-riscv64 MACHINE virt CPU rv64 CONSOLE ttyS0 DEFCONFIG defconfig FRAGMENT riscv64.config)
wordcount_describe_kernel(s390x
    QEMU qemu-system-s390x MACHINE s390-ccw-virtio CPU max CONSOLE ttysclp0 DEBIAN linux-image-s390x)
# The G3's serial port is the ESCC's, which this kernel's driver names ttyPZ;
# xmon, the kernel's debugger, would wait on the console after an oops.
wordcount_describe_kernel(pmac32
    QEMU qemu-system-ppc MACHINE g3beige CPU 750 CONSOLE ttyPZ0 APPEND xmon=off
    DEFCONFIG pmac32_defconfig FRAGMENT pmac32.config)
wordcount_describe_kernel(powerpc64le
    QEMU qemu-system-ppc64 MACHINE pseries CPU power8 CONSOLE hvc0 DEBIAN linux-image-powerpc64le)
wordcount_describe_kernel(5kc-malta
    QEMU qemu-system-mips64el MACHINE malta CPU MIPS64R2-generic CONSOLE ttyS0 DEBIAN linux-image-5kc-malta)
wordcount_describe_kernel(4kc-malta
    QEMU qemu-system-mipsel MACHINE malta CPU 24Kf CONSOLE ttyS0 DEBIAN linux-image-4kc-malta)

foreach(arch IN LISTS WORDCOUNT_KNOWN_ARCHES)
    foreach(kernel IN LISTS WORDCOUNT_ARCH_${arch}_KERNELS)
        # list(FIND), not IN_LIST: in script mode no policy is set.
        list(FIND WORDCOUNT_KNOWN_KERNELS ${kernel} known)
        if(known LESS 0)
            message(FATAL_ERROR "architecture ${arch}: no kernel ${kernel} is described")
        endif()
        list(APPEND WORDCOUNT_KERNEL_${kernel}_ARCHES ${arch})
    endforeach()
endforeach()
foreach(kernel IN LISTS WORDCOUNT_KNOWN_KERNELS)
    if(NOT WORDCOUNT_KERNEL_${kernel}_ARCHES)
        message(FATAL_ERROR "kernel ${kernel}: no architecture runs on it")
    endif()
endforeach()

# The architecture whose programs a compiler for CMAKE_SYSTEM_PROCESSOR makes.
function(wordcount_arch_of_processor processor out)
    foreach(arch IN LISTS WORDCOUNT_KNOWN_ARCHES)
        if(processor STREQUAL WORDCOUNT_ARCH_${arch}_PROCESSOR)
            set(${out} ${arch} PARENT_SCOPE)
            return()
        endif()
    endforeach()
    message(FATAL_ERROR "no architecture is described for the processor ${processor}")
endfunction()

# The name of the program `name` (wordcount, probe_sys, floor) of `arch`, as
# its target and its file: <name><SUFFIX>.
function(wordcount_program_name name arch out)
    set(${out} ${name}${WORDCOUNT_ARCH_${arch}_SUFFIX} PARENT_SCOPE)
endfunction()

# The command that runs a program of `arch` on this machine: empty when the
# machine runs it itself, else the emulator on the architecture's CPU, as one
# program (emulators/<emulator>-<cpu> in the tree), so that every caller that
# puts an emulator in front keeps one word for it.
function(wordcount_arch_runner arch out)
    if(CMAKE_HOST_SYSTEM_PROCESSOR IN_LIST WORDCOUNT_ARCH_${arch}_NATIVE_ON)
        set(${out} "" PARENT_SCOPE)
    else()
        find_program(WORDCOUNT_EMULATOR_${arch} ${WORDCOUNT_ARCH_${arch}_EMULATOR} REQUIRED)
        set(cpu ${WORDCOUNT_ARCH_${arch}_EMULATOR_CPU})
        set(runner ${CMAKE_BINARY_DIR}/emulators/${WORDCOUNT_ARCH_${arch}_EMULATOR}-${cpu})
        file(WRITE ${runner}.new "#!/bin/sh\nexec ${WORDCOUNT_EMULATOR_${arch}} -cpu ${cpu} \"$@\"\n")
        file(COPY_FILE ${runner}.new ${runner} ONLY_IF_DIFFERENT)
        file(REMOVE ${runner}.new)
        file(CHMOD ${runner} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
             WORLD_EXECUTE)
        set(${out} ${runner} PARENT_SCOPE)
    endif()
endfunction()

# The command that checks freestanding programs of `arch` against its
# description: tests/freestanding/check_elf.sh with its class,
# byte order and machine, the programs to follow.
function(wordcount_elf_check_command arch out)
    set(${out} sh ${CMAKE_SOURCE_DIR}/tests/freestanding/check_elf.sh ${WORDCOUNT_ARCH_${arch}_ELF_CLASS}
        ${WORDCOUNT_ARCH_${arch}_BYTE_ORDER} ${WORDCOUNT_ARCH_${arch}_ELF_MACHINE}
        ${WORDCOUNT_ARCH_${arch}_FILE_MACHINE} PARENT_SCOPE)
endfunction()

# `cmake -P cmake/arches.cmake` prints the entries for the scripts, which
# need them before any tree exists (scripts/setup.sh, scripts/run.sh,
# scripts/first_contact_check.sh): `arches=` and the names in the order
# above, then a line `<name>.<FIELD>=<value>` for every field that an entry
# sets, whatever the field, a list with CMake's `;` between its items. A
# tree's manifest.txt (cmake/manifest.cmake) has the same form, so that one
# reader (scripts/common.sh) serves both, and a new field reaches every
# script without an edit here or there.
#
# With -DPRINT=kernels it prints a line per kernel instead, fields as
# name=value separated by spaces, a value percent-encoded where it holds a
# space or a percent sign: name, qemu, machine, cpu, console, append,
# reboot_to_end (0 or 1) and the arches that run on it (comma-separated).
# -DPRINT=kernel_sources prints what scripts/kernels.sh needs to bring each
# one: name, debian (the meta-package, or empty), defconfig and fragment (or
# empty), and the Debian architecture, triplet and processor of the first
# architecture that runs on it.
function(wordcount_arch_lines arch out)
    get_cmake_property(names VARIABLES)
    set(lines "")
    foreach(name IN LISTS names)
        set(value "${${name}}")
        if(name MATCHES "^WORDCOUNT_ARCH_${arch}_([A-Z_]+)$" AND NOT value STREQUAL "")
            string(APPEND lines "${arch}.${CMAKE_MATCH_1}=${value}\n")
        endif()
    endforeach()
    set(${out} "${lines}" PARENT_SCOPE)
endfunction()

function(wordcount_percent_encode value out)
    string(REPLACE "%" "%25" value "${value}")
    string(REPLACE " " "%20" value "${value}")
    set(${out} "${value}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    set(table "")
    if(PRINT STREQUAL "kernels")
        foreach(kernel IN LISTS WORDCOUNT_KNOWN_KERNELS)
            string(APPEND table "name=${kernel}")
            foreach(field IN ITEMS QEMU MACHINE CPU CONSOLE APPEND)
                list(JOIN WORDCOUNT_KERNEL_${kernel}_${field} " " value)
                wordcount_percent_encode("${value}" value)
                string(TOLOWER ${field} key)
                string(APPEND table " ${key}=${value}")
            endforeach()
            if(WORDCOUNT_KERNEL_${kernel}_REBOOT_TO_END)
                string(APPEND table " reboot_to_end=1")
            else()
                string(APPEND table " reboot_to_end=0")
            endif()
            list(JOIN WORDCOUNT_KERNEL_${kernel}_ARCHES "," arches)
            string(APPEND table " arches=${arches}\n")
        endforeach()
    elseif(PRINT STREQUAL "kernel_sources")
        foreach(kernel IN LISTS WORDCOUNT_KNOWN_KERNELS)
            list(GET WORDCOUNT_KERNEL_${kernel}_ARCHES 0 arch)
            string(APPEND table "name=${kernel} debian=${WORDCOUNT_KERNEL_${kernel}_DEBIAN}"
                                " defconfig=${WORDCOUNT_KERNEL_${kernel}_DEFCONFIG}"
                                " fragment=${WORDCOUNT_KERNEL_${kernel}_FRAGMENT}"
                                " debian_arch=${WORDCOUNT_ARCH_${arch}_DEBIAN} triplet=${WORDCOUNT_ARCH_${arch}_TRIPLET}"
                                " processor=${WORDCOUNT_ARCH_${arch}_PROCESSOR}\n")
        endforeach()
    elseif(DEFINED PRINT)
        message(FATAL_ERROR "PRINT is kernels or kernel_sources, not ${PRINT}")
    else()
        list(JOIN WORDCOUNT_KNOWN_ARCHES ";" known)
        set(table "arches=${known}\n")
        foreach(arch IN LISTS WORDCOUNT_KNOWN_ARCHES)
            wordcount_arch_lines(${arch} lines)
            string(APPEND table "${lines}")
        endforeach()
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo_append "${table}")
endif()
