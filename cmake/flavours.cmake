# The two flavours of the runtime's sources.
#
# freestanding: the product. Static, non-PIE, no C library, no libstdc++, no
#   exceptions, RTTI, unwind tables or stack protector; its own _start and the
#   C symbols the compiler may call (memcpy, memmove, memset, memcmp).
# hosted: the same sources as an ordinary library for the unit tests; the
#   program break functions are linked in separately, so that tests can put the
#   heap on a simulated break instead.

option(WORDCOUNT_FUZZ "Build the libFuzzer targets (clang only; x86-64 hosted runtime with coverage and sanitizers)" OFF)
if(WORDCOUNT_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "WORDCOUNT_FUZZ needs clang: configure with the fuzz preset")
endif()

set(WORDCOUNT_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wcast-qual -Wnon-virtual-dtor)
if(WORDCOUNT_WERROR)
    list(APPEND WORDCOUNT_WARNINGS -Werror)
endif()

file(GLOB WORDCOUNT_RUNTIME_ALL CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/runtime/*/*.cpp)
set(WORDCOUNT_BREAK_SOURCES ${CMAKE_SOURCE_DIR}/runtime/core/sys_break.cpp)
set(WORDCOUNT_FREESTANDING_ONLY ${CMAKE_SOURCE_DIR}/runtime/core/start.cpp ${CMAKE_SOURCE_DIR}/runtime/mem/builtins.cpp)
set(WORDCOUNT_RUNTIME_COMMON ${WORDCOUNT_RUNTIME_ALL})
list(REMOVE_ITEM WORDCOUNT_RUNTIME_COMMON ${WORDCOUNT_BREAK_SOURCES} ${WORDCOUNT_FREESTANDING_ONLY})

set(WORDCOUNT_FREESTANDING_FLAGS
    -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-asynchronous-unwind-tables
    -fno-unwind-tables -fno-stack-protector -fno-pie -fno-plt
    -ffunction-sections -fdata-sections -fno-stack-clash-protection -fcf-protection=none)
# No build path in a product: file names and debug information are relative to
# the source and build roots, so that builds in different folders give the
# same bytes.
list(APPEND WORDCOUNT_FREESTANDING_FLAGS -ffile-prefix-map=${CMAKE_SOURCE_DIR}/= -ffile-prefix-map=${CMAKE_BINARY_DIR}/=)
# The fill and move loops must not turn into calls of the memset and memcpy
# that they implement.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND WORDCOUNT_FREESTANDING_FLAGS -fno-tree-loop-distribute-patterns)
else()
    list(APPEND WORDCOUNT_FREESTANDING_FLAGS -fno-builtin)
endif()
# Headers, code and constants share one read-only executable segment: a page
# less to map and touch, and a file without the padding between segments.
set(WORDCOUNT_FREESTANDING_LINK_FLAGS -nostdlib -static -no-pie -Wl,--gc-sections -Wl,--build-id=none
    -Wl,-z,noexecstack -Wl,-z,norelro -Wl,-z,noseparate-code)

# Link-time optimisation of the freestanding programs (GCC): the read engine's
# steps and the set scans fold into the counting loop, so that no return lies
# between one byte's read system call and the next. The code is generated at
# link time, so the link gets the compile flags too. builtins.cpp stays out of
# it: the code generator may call memcpy or memset after LTO has dropped what
# looked unused.
option(WORDCOUNT_LTO "Link-time optimisation for the freestanding programs (GCC only)" ON)
if(WORDCOUNT_LTO AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND WORDCOUNT_FREESTANDING_FLAGS -flto=auto)
    list(APPEND WORDCOUNT_FREESTANDING_LINK_FLAGS ${WORDCOUNT_FREESTANDING_FLAGS})
    set_source_files_properties(${CMAKE_SOURCE_DIR}/runtime/mem/builtins.cpp PROPERTIES COMPILE_OPTIONS -fno-lto)
endif()

function(wordcount_arch_flags arch out)
    if(arch STREQUAL "i386")
        set(${out} -m32 PARENT_SCOPE)
    else()
        set(${out} -m64 PARENT_SCOPE)
    endif()
endfunction()

# runtime_fs_<arch>: object library, so that _start is always linked.
function(wordcount_add_freestanding_runtime arch)
    wordcount_arch_flags(${arch} archflags)
    add_library(runtime_fs_${arch} OBJECT ${WORDCOUNT_RUNTIME_COMMON} ${WORDCOUNT_BREAK_SOURCES}
                                          ${WORDCOUNT_FREESTANDING_ONLY})
    target_compile_options(runtime_fs_${arch} PRIVATE ${archflags} ${WORDCOUNT_FREESTANDING_FLAGS}
                                                      ${WORDCOUNT_WARNINGS})
    target_include_directories(runtime_fs_${arch} PUBLIC ${CMAKE_SOURCE_DIR})
endfunction()

# A freestanding program: <name> for x86-64, <name>-i386 for i386.
function(wordcount_add_freestanding_program name arch)
    wordcount_arch_flags(${arch} archflags)
    if(arch STREQUAL "x86_64")
        set(target ${name})
    else()
        set(target ${name}-${arch})
    endif()
    add_executable(${target} ${ARGN} $<TARGET_OBJECTS:runtime_fs_${arch}>)
    target_compile_options(${target} PRIVATE ${archflags} ${WORDCOUNT_FREESTANDING_FLAGS} ${WORDCOUNT_WARNINGS})
    target_link_options(${target} PRIVATE ${archflags} ${WORDCOUNT_FREESTANDING_LINK_FLAGS})
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
endfunction()

# runtime_hosted_<arch> and sys_break_<arch>: static libraries for the tests.
function(wordcount_add_hosted_runtime arch)
    wordcount_arch_flags(${arch} archflags)
    set(extra "")
    set(coverage "")
    if((WORDCOUNT_SANITIZE OR WORDCOUNT_FUZZ) AND arch STREQUAL "x86_64")
        set(extra -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    endif()
    # The fuzzers steer by the runtime's own coverage.
    if(WORDCOUNT_FUZZ AND arch STREQUAL "x86_64")
        set(coverage -fsanitize=fuzzer-no-link)
    endif()
    add_library(runtime_hosted_${arch} STATIC ${WORDCOUNT_RUNTIME_COMMON})
    add_library(sys_break_${arch} STATIC ${WORDCOUNT_BREAK_SOURCES})
    foreach(lib runtime_hosted_${arch} sys_break_${arch})
        target_compile_options(${lib} PRIVATE ${archflags} -fno-exceptions -fno-rtti ${WORDCOUNT_WARNINGS} ${extra}
                                              ${coverage})
        target_compile_options(${lib} INTERFACE ${archflags} ${extra})
        target_link_options(${lib} INTERFACE ${archflags} ${extra})
        target_include_directories(${lib} PUBLIC ${CMAKE_SOURCE_DIR})
    endforeach()
endfunction()
