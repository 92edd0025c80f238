# The trees of the other architectures. One compiler builds one architecture,
# so each architecture of WORDCOUNT_ARCHES other than this tree's own gets a
# build tree of its own, arch/<name>/, configured from the same sources with
# its cross toolchain (WORDCOUNT_TARGET_ARCH) and the options of this tree:
#
#   arch_tree_<name>   configures and builds that tree; the target `all`
#                      depends on it, so one build makes every architecture
#   wordcount<suffix>  configures that tree and builds its product alone
#                      (not part of `all`), written beside this tree's
#                      wordcount
#   deb-<debian arch>  its package, made in this tree
#
# Its tests join this tree's ctest: the test file of this tree reads the test
# file of each architecture's tree. A tree that was never built fails its one
# placeholder test rather than leaving that architecture's tests out.

include(ExternalProject)

set(WORDCOUNT_ARCH_TREE_TESTS ${CMAKE_BINARY_DIR}/arch/tests.cmake)
file(WRITE ${WORDCOUNT_ARCH_TREE_TESTS} "")
if(WORDCOUNT_TESTS)
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${WORDCOUNT_ARCH_TREE_TESTS})
endif()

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
            -DWORDCOUNT_KERNEL_TESTS=${WORDCOUNT_KERNEL_TESTS}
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
    wordcount_program_name(wordcount ${arch} product)
    add_custom_target(${product} COMMAND ${CMAKE_COMMAND} --build ${dir} --target ${product}
                      COMMENT "Building ${product} in ${dir}" VERBATIM)
    add_dependencies(${product} arch_tree_${arch}-configure)

    wordcount_add_package(${arch} ${CMAKE_BINARY_DIR}/${product})
    add_dependencies(deb-${WORDCOUNT_ARCH_${arch}_DEBIAN} arch_tree_${arch})

    if(WORDCOUNT_TESTS)
        file(APPEND ${WORDCOUNT_ARCH_TREE_TESTS}
             "if(EXISTS \"${dir}/CTestTestfile.cmake\")\n"
             "    subdirs(\"${dir}\")\n"
             "else()\n"
             "    add_test(arch_tree.${arch} \"${CMAKE_COMMAND}\" -E echo \"${dir} is not built\")\n"
             "    set_tests_properties(arch_tree.${arch} PROPERTIES LABELS ${arch} WILL_FAIL ON)\n"
             "endif()\n")
    endif()
endfunction()
