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
#
# A new architecture is one entry here and its runtime/core/arch/<name>.h,
# with the line in runtime/core/arch.h that picks it.

set(WORDCOUNT_KNOWN_ARCHES "")

function(wordcount_describe_arch name)
    set(fields TRIPLET PROCESSOR FLAGS SUFFIX ELF_CLASS BYTE_ORDER ELF_MACHINE FILE_MACHINE DEBIAN EMULATOR EMULATOR_CPU
        ISA NATIVE_ON AUDIT_ARCH)
    cmake_parse_arguments(PARSE_ARGV 1 arg ""
                          "TRIPLET;PROCESSOR;SUFFIX;ELF_CLASS;BYTE_ORDER;ELF_MACHINE;FILE_MACHINE;DEBIAN;EMULATOR;EMULATOR_CPU;AUDIT_ARCH"
                          "FLAGS;ISA;NATIVE_ON")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "architecture ${name}: unknown fields ${arg_UNPARSED_ARGUMENTS}")
    endif()
    foreach(field IN ITEMS TRIPLET PROCESSOR ELF_CLASS BYTE_ORDER ELF_MACHINE FILE_MACHINE DEBIAN EMULATOR EMULATOR_CPU
                          AUDIT_ARCH)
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
    DEBIAN amd64 EMULATOR qemu-x86_64 EMULATOR_CPU qemu64 NATIVE_ON x86_64 AUDIT_ARCH AUDIT_ARCH_X86_64)
wordcount_describe_arch(i386
    TRIPLET i686-linux-gnu PROCESSOR i686 FLAGS -m32 SUFFIX -i386
    ELF_CLASS ELF32 BYTE_ORDER little ELF_MACHINE "Intel 80386" FILE_MACHINE "Intel 80386"
    DEBIAN i386 EMULATOR qemu-i386 EMULATOR_CPU pentium2 NATIVE_ON x86_64 i686 AUDIT_ARCH AUDIT_ARCH_I386)
wordcount_describe_arch(aarch64
    TRIPLET aarch64-linux-gnu PROCESSOR aarch64 SUFFIX -aarch64
    ELF_CLASS ELF64 BYTE_ORDER little ELF_MACHINE "AArch64" FILE_MACHINE "ARM aarch64"
    DEBIAN arm64 EMULATOR qemu-aarch64 EMULATOR_CPU cortex-a53 NATIVE_ON aarch64 AUDIT_ARCH AUDIT_ARCH_AARCH64)
wordcount_describe_arch(arm
    TRIPLET arm-linux-gnueabihf PROCESSOR arm SUFFIX -arm
    ELF_CLASS ELF32 BYTE_ORDER little ELF_MACHINE "ARM" FILE_MACHINE "ARM, EABI5"
    DEBIAN armhf EMULATOR qemu-arm EMULATOR_CPU cortex-a8
    ISA "Tag_CPU_name: 7-A" "Tag_CPU_arch: v7" "Tag_CPU_arch_profile: Application" "Tag_ARM_ISA_use: Yes"
        "Tag_THUMB_ISA_use: Thumb-2" "Tag_FP_arch: VFPv3-D16" "Tag_CPU_unaligned_access: v6"
    NATIVE_ON armv7l armv8l AUDIT_ARCH AUDIT_ARCH_ARM)
wordcount_describe_arch(riscv64
    TRIPLET riscv64-linux-gnu PROCESSOR riscv64 SUFFIX -riscv64
    ELF_CLASS ELF64 BYTE_ORDER little ELF_MACHINE "RISC-V" FILE_MACHINE "UCB RISC-V"
    DEBIAN riscv64 EMULATOR qemu-riscv64 EMULATOR_CPU sifive-u54
    ISA "Tag_RISCV_stack_align: 16-bytes" "Tag_RISCV_arch: rv64i_m_a_f_d_c_zicsr_zifencei_zmmul"
    NATIVE_ON riscv64 AUDIT_ARCH AUDIT_ARCH_RISCV64)
# s390x: the emulator's own model, not the z196 that Debian promises and the
# compiler builds for: qemu-user cannot model a z196 (it lacks the machine's
# crypto and decimal-float facilities), and its own model runs z196 code.
wordcount_describe_arch(s390x
    TRIPLET s390x-linux-gnu PROCESSOR s390x SUFFIX -s390x
    ELF_CLASS ELF64 BYTE_ORDER big ELF_MACHINE "IBM S/390" FILE_MACHINE "IBM S/390"
    DEBIAN s390x EMULATOR qemu-s390x EMULATOR_CPU qemu NATIVE_ON s390x AUDIT_ARCH AUDIT_ARCH_S390X)
wordcount_describe_arch(powerpc
    TRIPLET powerpc-linux-gnu PROCESSOR powerpc SUFFIX -powerpc
    ELF_CLASS ELF32 BYTE_ORDER big ELF_MACHINE "PowerPC" FILE_MACHINE "PowerPC or cisco 4500"
    DEBIAN powerpc EMULATOR qemu-ppc EMULATOR_CPU 750 NATIVE_ON ppc ppc64 AUDIT_ARCH AUDIT_ARCH_PPC)
wordcount_describe_arch(ppc64el
    TRIPLET powerpc64le-linux-gnu PROCESSOR ppc64le SUFFIX -ppc64el
    ELF_CLASS ELF64 BYTE_ORDER little ELF_MACHINE "PowerPC64" FILE_MACHINE "64-bit PowerPC or cisco 7500, OpenPOWER ELF V2 ABI"
    DEBIAN ppc64el EMULATOR qemu-ppc64le EMULATOR_CPU power8 NATIVE_ON ppc64le AUDIT_ARCH AUDIT_ARCH_PPC64LE)
wordcount_describe_arch(mips64el
    TRIPLET mips64el-linux-gnuabi64 PROCESSOR mips64el SUFFIX -mips64el
    ELF_CLASS ELF64 BYTE_ORDER little ELF_MACHINE "MIPS R3000" FILE_MACHINE "MIPS, MIPS64"
    DEBIAN mips64el EMULATOR qemu-mips64el EMULATOR_CPU MIPS64R2-generic
    ISA "ISA: MIPS64r2" NATIVE_ON mips64 AUDIT_ARCH AUDIT_ARCH_MIPSEL64)
wordcount_describe_arch(mipsel
    TRIPLET mipsel-linux-gnu PROCESSOR mipsel SUFFIX -mipsel
    ELF_CLASS ELF32 BYTE_ORDER little ELF_MACHINE "MIPS R3000" FILE_MACHINE "MIPS, MIPS32"
    DEBIAN mipsel EMULATOR qemu-mipsel EMULATOR_CPU 24Kf
    ISA "ISA: MIPS32r2" NATIVE_ON mips mips64 AUDIT_ARCH AUDIT_ARCH_MIPSEL)
wordcount_describe_arch(armel
    TRIPLET arm-linux-gnueabi PROCESSOR armv5te SUFFIX -armel
    ELF_CLASS ELF32 BYTE_ORDER little ELF_MACHINE "ARM" FILE_MACHINE "ARM, EABI5"
    DEBIAN armel EMULATOR qemu-arm EMULATOR_CPU arm926
    ISA "Tag_CPU_name: 5TE" "Tag_CPU_arch: v5TE" "Tag_ARM_ISA_use: Yes" "Tag_THUMB_ISA_use: Thumb-1"
    NATIVE_ON armv5tel armv7l armv8l AUDIT_ARCH AUDIT_ARCH_ARM)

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

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    list(JOIN WORDCOUNT_KNOWN_ARCHES ";" known)
    set(table "arches=${known}\n")
    foreach(arch IN LISTS WORDCOUNT_KNOWN_ARCHES)
        wordcount_arch_lines(${arch} lines)
        string(APPEND table "${lines}")
    endforeach()
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo_append "${table}")
endif()
