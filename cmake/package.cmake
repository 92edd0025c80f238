# Debian packages, one per architecture, each installing its binary as
# /usr/bin/wordcount with the manual page, the copyright file, the changelog
# and the lintian override.
#
#   wordcount_add_package(<debian arch> <binary> [STRIP <tool>] [MACHINE <ELF machine>] [EMULATOR <command>])
#
#   <debian arch>  amd64, i386, arm64, armhf or riscv64
#   <binary>       a target (its file, built first) or the path of a built binary
#   STRIP          the strip that understands the binary; default <triplet>-strip,
#                  or for amd64 and i386 the host's strip, which knows both
#   MACHINE        the ELF machine as readelf -h names it, which the package
#                  check demands of the packaged binary
#   EMULATOR       the command that runs the binary on this machine; empty runs
#                  it directly, as an x86-64 kernel runs i386 programs
#
# The defaults come from the table below. Each call adds the target
# deb-<debian arch>; the target deb builds them all. The build tree's
# packages.list (one line per package: debian arch, .deb, ELF machine,
# emulator, tab-separated) tells scripts/package_check.sh what to verify.
#
# The packages are built from a staged tree with dpkg-deb rather than with
# CPack: one configure makes a package per architecture, each stripped by its
# own architecture's strip, and every byte of the archive (member order,
# owners, modes, timestamps, compression) is under the script's control, so
# two builds of one commit give the same .deb.

set(WORDCOUNT_MAINTAINER "the wordcount authors <maintainer@wordcount.invalid>"
    CACHE STRING "Maintainer field of the Debian packages; the default is a placeholder that never receives mail")

#                      debian arch  GNU triplet             ELF machine (readelf -h)         emulator
set(WORDCOUNT_DEB_ARCH_amd64        x86_64-linux-gnu        "Advanced Micro Devices X86-64"  "")
set(WORDCOUNT_DEB_ARCH_i386         i686-linux-gnu          "Intel 80386"                    "")
set(WORDCOUNT_DEB_ARCH_arm64        aarch64-linux-gnu       "AArch64"                        qemu-aarch64)
set(WORDCOUNT_DEB_ARCH_armhf        arm-linux-gnueabihf     "ARM"                            qemu-arm)
set(WORDCOUNT_DEB_ARCH_riscv64      riscv64-linux-gnu       "RISC-V"                         qemu-riscv64)

add_custom_target(deb)
set_property(GLOBAL PROPERTY WORDCOUNT_PACKAGE_LINES "")

function(wordcount_add_package debarch binary)
    cmake_parse_arguments(PARSE_ARGV 2 arg "" "STRIP;MACHINE;EMULATOR" "")
    if(NOT DEFINED WORDCOUNT_DEB_ARCH_${debarch})
        message(FATAL_ERROR "wordcount_add_package: no Debian architecture ${debarch} in cmake/package.cmake")
    endif()
    list(GET WORDCOUNT_DEB_ARCH_${debarch} 0 triplet)
    list(GET WORDCOUNT_DEB_ARCH_${debarch} 1 machine)
    list(GET WORDCOUNT_DEB_ARCH_${debarch} 2 emulator)
    find_program(WORDCOUNT_STRIP_${debarch} NAMES ${triplet}-strip)
    set(strip ${WORDCOUNT_STRIP_${debarch}})
    if(NOT strip AND debarch MATCHES "^(amd64|i386)$")
        set(strip ${CMAKE_STRIP})
    endif()
    foreach(key STRIP MACHINE EMULATOR)
        string(TOLOWER ${key} var)
        if(DEFINED arg_${key})
            set(${var} "${arg_${key}}")
        endif()
    endforeach()

    if(NOT strip)
        message(FATAL_ERROR "wordcount_add_package: no ${triplet}-strip for ${debarch}; give STRIP")
    endif()

    if(TARGET ${binary})
        set(file $<TARGET_FILE:${binary}>)
        set(depends ${binary})
    else()
        get_filename_component(file ${binary} ABSOLUTE BASE_DIR ${CMAKE_BINARY_DIR})
        set(depends ${file})
    endif()
    set(deb ${CMAKE_BINARY_DIR}/wordcount_${PROJECT_VERSION}_${debarch}.deb)
    set(src ${PROJECT_SOURCE_DIR})
    add_custom_command(
        OUTPUT ${deb}
        COMMAND ${src}/scripts/package.sh ${debarch} ${file} ${strip} ${PROJECT_VERSION} ${WORDCOUNT_MAINTAINER} ${deb}
        DEPENDS ${depends} ${src}/scripts/package.sh ${src}/doc/wordcount.1 ${src}/changelog ${src}/LICENSE
                ${src}/packaging/lintian-overrides
        COMMENT "Debian package ${debarch}"
        VERBATIM)
    add_custom_target(deb-${debarch} DEPENDS ${deb})
    add_dependencies(deb deb-${debarch})
    set_property(GLOBAL APPEND_STRING PROPERTY WORDCOUNT_PACKAGE_LINES "${debarch}\t${deb}\t${machine}\t${emulator}\n")
endfunction()

function(wordcount_write_package_list)
    get_property(lines GLOBAL PROPERTY WORDCOUNT_PACKAGE_LINES)
    file(WRITE ${CMAKE_BINARY_DIR}/packages.list "${lines}")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL wordcount_write_package_list)
