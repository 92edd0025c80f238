# The tree's manifest.txt: all that the scripts (scripts/*.sh, bench/run.py,
# tests/fuzz/run.sh, tests/checks/suites.py, the end-to-end harness) learn of
# a configured tree, and the one file of the tree they read. A line is
# `<key>=<value>`, a list with CMake's `;` between its items, in the form
# that `cmake -P cmake/arches.cmake` prints, so that scripts/common.sh reads
# both:
#
#   arch, triplet, version   this tree's architecture, its GNU triplet, the
#                            project's version
#   runner                   how this machine runs the tree's programs: empty
#                            where it runs them itself, else the emulator
#   product                  the tree's program
#   open                     `open` where the architecture's header numbers
#                            an open call, `openat` where it has none and the
#                            program opens a file with openat instead
#   kernel_tests             ON where the tree runs the tests under real
#                            kernels too (tests/kernel), each architecture
#                            under the kernels its entry's KERNELS names
#   arches                   every architecture this tree builds, its own and
#                            its trees', in the order of cmake/arches.cmake
#   <arch>.<FIELD>           every field of each of those entries
#   <arch>.run               native or emulated: how this machine runs it
#   <arch>.runner, .product, .tree
#                            its runner, its program, its build tree (whose
#                            own manifest.txt describes its tests)
#   <arch>.package           its Debian package, where this tree makes it
#   replay.<target>          the tree's replay program of each fuzz target
#
# Each part of the build adds its lines where it knows them
# (wordcount_manifest); the top CMakeLists.txt writes the file last.

function(wordcount_manifest key value)
    set_property(GLOBAL APPEND_STRING PROPERTY WORDCOUNT_MANIFEST "${key}=${value}\n")
endfunction()

# The lines of one architecture that this tree builds, whose program is
# `product` and whose tree is `tree`.
function(wordcount_manifest_arch arch product tree)
    wordcount_arch_lines(${arch} lines)
    set_property(GLOBAL APPEND_STRING PROPERTY WORDCOUNT_MANIFEST "${lines}")
    if(CMAKE_HOST_SYSTEM_PROCESSOR IN_LIST WORDCOUNT_ARCH_${arch}_NATIVE_ON)
        wordcount_manifest(${arch}.run native)
    else()
        wordcount_manifest(${arch}.run emulated)
    endif()
    wordcount_arch_runner(${arch} runner)
    wordcount_manifest(${arch}.runner "${runner}")
    wordcount_manifest(${arch}.product ${product})
    wordcount_manifest(${arch}.tree ${tree})
endfunction()

# Whether the architecture's header numbers an open call, asked of the
# header itself with this tree's compiler: the end-to-end traces then know
# which call stands for the program's open, and an architecture added on the
# generic table needs no word of it outside its header.
function(wordcount_open_call out)
    set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
    # Both questions, so that a header that does not compile at all is an
    # error here rather than an answer.
    foreach(call IN ITEMS open openat)
        set(test ">= 0")
        if(call STREQUAL "openat")
            set(test "< 0")
        endif()
        set(source ${CMAKE_BINARY_DIR}/CMakeFiles/open_call_${call}.cpp)
        file(WRITE ${source} "#include \"core/arch.h\"\nstatic_assert(arch::NR_OPEN ${test});\n")
        try_compile(opens_with_${call} SOURCES ${source} NO_CACHE
                    COMPILE_DEFINITIONS ${WORDCOUNT_ARCH_${WORDCOUNT_ARCH}_FLAGS}
                    CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${CMAKE_SOURCE_DIR}/runtime"
                    CXX_STANDARD 20 CXX_STANDARD_REQUIRED ON)
    endforeach()
    if(opens_with_open STREQUAL opens_with_openat)
        message(FATAL_ERROR "runtime/core/arch.h answers neither or both of NR_OPEN >= 0 and NR_OPEN < 0 "
                            "for ${WORDCOUNT_ARCH}")
    endif()
    if(opens_with_openat)
        set(${out} openat PARENT_SCOPE)
    else()
        set(${out} open PARENT_SCOPE)
    endif()
endfunction()

function(wordcount_write_manifest)
    get_property(content GLOBAL PROPERTY WORDCOUNT_MANIFEST)
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/manifest.txt CONTENT "${content}")
endfunction()
