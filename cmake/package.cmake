# Debian packages, one per architecture, each installing its binary as
# /usr/bin/wordcount with the manual page, the copyright file, the changelog
# and the lintian override.
#
#   wordcount_add_package(<debian arch> <binary> [STRIP <tool>] [MACHINE <ELF machine>] [EMULATOR <command>])
#
#   <debian arch>  the DEBIAN field of an architecture in cmake/arches.cmake
#   <binary>       a target (its file, built first) or the path of a built binary
#   STRIP          the strip that understands the binary; default <triplet>-strip,
#                  or, where that is missing, this tree's own strip when the
#                  architecture is this tree's
#   MACHINE        the ELF machine as readelf -h names it, which the package
#                  check demands of the packaged binary
#   EMULATOR       the command that runs the binary on this machine; empty runs
#                  it directly, as an x86-64 kernel runs i386 programs
#
# The defaults come from the architecture's description. Each call adds the target
# deb-<debian arch>; the target deb builds them all. The build tree's
# packages.list (one line per package: debian arch, .deb, ELF machine,
# emulator, tab-separated) tells scripts/package_check.sh what to verify.
#
# The packages are built from a staged tree with dpkg-deb rather than with
# CPack: one configure makes a package per architecture, each stripped by its
# own architecture's strip, and every byte of the archive (member order,
# owners, modes, timestamps, compression) is under the script's control, so
# two builds of one commit give the same .deb.

add_custom_target(deb)
set_property(GLOBAL PROPERTY WORDCOUNT_PACKAGE_LINES "")

function(wordcount_add_package debarch binary)
    cmake_parse_arguments(PARSE_ARGV 2 arg "" "STRIP;MACHINE;EMULATOR" "")
    set(arch "")
    foreach(known IN LISTS WORDCOUNT_KNOWN_ARCHES)
        if(WORDCOUNT_ARCH_${known}_DEBIAN STREQUAL debarch)
            set(arch ${known})
        endif()
    endforeach()
    if(NOT arch)
        message(FATAL_ERROR "wordcount_add_package: no architecture in cmake/arches.cmake is Debian's ${debarch}")
    endif()
    set(triplet ${WORDCOUNT_ARCH_${arch}_TRIPLET})
    set(machine ${WORDCOUNT_ARCH_${arch}_ELF_MACHINE})
    wordcount_arch_runner(${arch} emulator)
    find_program(WORDCOUNT_STRIP_${debarch} NAMES ${triplet}-strip)
    set(strip ${WORDCOUNT_STRIP_${debarch}})
    if(NOT strip AND arch STREQUAL WORDCOUNT_ARCH)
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
