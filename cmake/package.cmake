# Debian packages, one per architecture, each installing its binary as
# /usr/bin/wordcount with the manual page, the copyright file, the changelog
# and the lintian override. scripts/package.sh makes one, and holds its
# fields.
#
#   wordcount_add_package(<arch> <binary>)
#
#   <arch>    an architecture of cmake/arches.cmake: its DEBIAN field names
#             the package, its <TRIPLET>-strip strips the binary (this tree's
#             own strip where that is missing and the architecture is the
#             tree's), its ELF_MACHINE is demanded of the packaged binary
#   <binary>  a target (its file, built first) or the path of a built binary
#
# Each call adds the target deb-<debian arch>; the target deb builds them all.
# The tree's manifest names each package as <arch>.package, for
# scripts/package_check.sh, which verifies it.
#
# The packages are built from a staged tree with dpkg-deb rather than with
# CPack: one configure makes a package per architecture, each stripped by its
# own architecture's strip, and every byte of the archive (member order,
# owners, modes, timestamps, compression) is under the script's control, so
# two builds of one commit give the same .deb.

add_custom_target(deb)

function(wordcount_add_package arch binary)
    set(debarch ${WORDCOUNT_ARCH_${arch}_DEBIAN})
    set(triplet ${WORDCOUNT_ARCH_${arch}_TRIPLET})
    find_program(WORDCOUNT_STRIP_${arch} NAMES ${triplet}-strip)
    set(strip ${WORDCOUNT_STRIP_${arch}})
    if(NOT strip AND arch STREQUAL WORDCOUNT_ARCH)
        set(strip ${CMAKE_STRIP})
    endif()
    if(NOT strip)
        string(REPLACE "_" "-" package binutils-${triplet})
        message(FATAL_ERROR "no ${triplet}-strip for the ${arch} package: install Debian's ${package}")
    endif()

    if(TARGET ${binary})
        set(file $<TARGET_FILE:${binary}>)
        set(depends ${binary})
    else()
        set(file ${binary})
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
    wordcount_manifest(${arch}.package ${deb})
endfunction()
