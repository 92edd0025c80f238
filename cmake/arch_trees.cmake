# The trees of the other architectures. One compiler builds one architecture,
# so each described architecture other than this tree's own gets a build tree
# of its own, arch/<name>/, configured from the same sources with its cross
# toolchain (WORDCOUNT_TARGET_ARCH) and the options of this tree:
#
#   arch_tree_<name>   configures and builds that tree; the target `all`
#                      depends on it, so one build makes every architecture
#   wordcount<suffix>  configures that tree and builds its product alone
#                      (not part of `all`), written beside this tree's
#                      wordcount; bench/floor<suffix> and bench/noop<suffix>
#                      likewise
#
# Its tests join this tree's ctest: the test file of this tree reads the test
# file of each architecture's tree. A tree that was never built fails its one
# placeholder test rather than leaving that architecture's tests out.

include(ExternalProject)

set_property(GLOBAL PROPERTY WORDCOUNT_ARCH_TREE_TESTS "")

function(wordcount_add_arch_tree arch)
    set(dir ${CMAKE_BINARY_DIR}/arch/${arch})
    ExternalProject_Add(arch_tree_${arch}
        SOURCE_DIR ${CMAKE_SOURCE_DIR}
        BINARY_DIR ${dir}
        PREFIX ${CMAKE_BINARY_DIR}/arch/steps/${arch}
        CMAKE_ARGS
            -DWORDCOUNT_TARGET_ARCH=${arch}
            -DWORDCOUNT_PARENT_BINARY_DIR=${CMAKE_BINARY_DIR}
            -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
            -DWORDCOUNT_WERROR=${WORDCOUNT_WERROR}
            -DWORDCOUNT_TESTS=${WORDCOUNT_TESTS}
            -DWORDCOUNT_LTO=${WORDCOUNT_LTO}
            -DWORDCOUNT_BENCH=${WORDCOUNT_BENCH}
            -DWORDCOUNT_GTEST_ROOT=${WORDCOUNT_GTEST_ROOT}
            # Flags given to this tree (such as -g for the benchmarks'
            # per-step figures) hold for every architecture's.
            "-DCMAKE_CXX_FLAGS=${CMAKE_CXX_FLAGS}"
        # The tree's own build decides what is out of date.
        BUILD_ALWAYS ON
        INSTALL_COMMAND ""
        STEP_TARGETS configure)
    set(product wordcount${WORDCOUNT_ARCH_${arch}_SUFFIX})
    add_custom_target(${product} COMMAND ${CMAKE_COMMAND} --build ${dir} --target ${product}
                      COMMENT "Building ${product} in ${dir}" VERBATIM)
    add_dependencies(${product} arch_tree_${arch}-configure)
    wordcount_list_program(${arch} ${product} ${CMAKE_BINARY_DIR}/${product})

    if(WORDCOUNT_TESTS)
        set(lines "if(EXISTS \"${dir}/CTestTestfile.cmake\")\n"
                  "    subdirs(\"${dir}\")\n"
                  "else()\n"
                  "    add_test(arch_tree.${arch} \"${CMAKE_COMMAND}\" -E echo \"${dir} is not built\")\n"
                  "    set_tests_properties(arch_tree.${arch} PROPERTIES LABELS ${arch} WILL_FAIL ON)\n"
                  "endif()\n")
        string(JOIN "" text ${lines})
        set_property(GLOBAL APPEND_STRING PROPERTY WORDCOUNT_ARCH_TREE_TESTS "${text}")
    endif()
endfunction()

function(wordcount_write_arch_tree_tests)
    get_property(text GLOBAL PROPERTY WORDCOUNT_ARCH_TREE_TESTS)
    if(text)
        file(WRITE ${CMAKE_BINARY_DIR}/arch/tests.cmake "${text}")
        set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES
                     ${CMAKE_BINARY_DIR}/arch/tests.cmake)
    endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL wordcount_write_arch_tree_tests)
