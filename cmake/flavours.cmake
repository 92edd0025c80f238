# The two flavours of the runtime's sources.
#
# freestanding: the product. Static, non-PIE, no C library, no libstdc++, no
#   exceptions, RTTI, unwind tables or stack protector; its own _start and the
#   C symbols the compiler may call (memcpy, memmove, memset, memcmp).
#   Its unoptimised form (UNOPTIMISED below) is the same at -O0 and without
#   link-time optimisation, for the tests: a start-up or call sequence that
#   breaks the ABI can hold at -O2 and fail only where every value goes
#   through the stack. (At -O0 under LTO, the MIPS n64 linker refuses the
#   calls of the probe's local functions: CALL16 against a local symbol.)
# hosted: the same sources as an ordinary library for the unit tests; the
#   program break functions are linked in separately, so that tests can put the
#   heap on a simulated break instead.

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
if(WORDCOUNT_LTO AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND WORDCOUNT_FREESTANDING_FLAGS -flto=auto)
    list(APPEND WORDCOUNT_FREESTANDING_LINK_FLAGS ${WORDCOUNT_FREESTANDING_FLAGS})
    set_source_files_properties(${CMAKE_SOURCE_DIR}/runtime/mem/builtins.cpp PROPERTIES COMPILE_OPTIONS -fno-lto)
endif()

# The per-byte work of a run is the read engine's steady loop
# (stream/skip_while.h), inlined into the set scans (text/scanning.cpp), the
# read engine's steps (stream/stream_read.cpp and the header it shares), and
# the program's counting loop (app/): these stay optimised for speed. So does
# the process entry (core/start.cpp), since built for size it would change the
# code of every product. Every other runtime source runs a handful of times in
# a run (start-up and shutdown, the heap, the writers, the error path, line
# input) and is built for size, a new one too. Link-time optimisation keeps
# each function's own level. Built for size, stream_read.cpp would change the
# code of the steady loop (about 2.7 more instructions per byte on i386).
set(WORDCOUNT_SPEED_SOURCES ${CMAKE_SOURCE_DIR}/runtime/text/scanning.cpp
    ${CMAKE_SOURCE_DIR}/runtime/stream/stream_read.cpp ${CMAKE_SOURCE_DIR}/runtime/core/start.cpp)
set(WORDCOUNT_SIZE_SOURCES ${WORDCOUNT_RUNTIME_ALL})
foreach(source IN LISTS WORDCOUNT_SPEED_SOURCES)
    if(NOT source IN_LIST WORDCOUNT_RUNTIME_ALL)
        message(FATAL_ERROR "${source} is in WORDCOUNT_SPEED_SOURCES but no runtime source")
    endif()
endforeach()
list(REMOVE_ITEM WORDCOUNT_SIZE_SOURCES ${WORDCOUNT_SPEED_SOURCES})
# Not in the unoptimised form, whose targets say so in a property.
set_property(SOURCE ${WORDCOUNT_SIZE_SOURCES} APPEND PROPERTY COMPILE_OPTIONS
             $<$<NOT:$<BOOL:$<TARGET_PROPERTY:WORDCOUNT_UNOPTIMISED>>>:-Os>)

# Helper routines that the code generator calls on some targets (32-bit ARM's
# division, for one) come from the compiler's own static support library; it
# needs no C library.
set(WORDCOUNT_FREESTANDING_LIBRARIES gcc)

# The unoptimised form's own flags, after the build type's and LTO's.
set(WORDCOUNT_UNOPTIMISED_FLAGS -O0 -g -fno-lto)

# The name part of the unoptimised form's targets (probe_sys_unoptimised-arm).
function(wordcount_flavour_tag unoptimised out)
    if(unoptimised)
        set(${out} _unoptimised PARENT_SCOPE)
    else()
        set(${out} "" PARENT_SCOPE)
    endif()
endfunction()

function(wordcount_mark_unoptimised target)
    target_compile_options(${target} PRIVATE ${WORDCOUNT_UNOPTIMISED_FLAGS})
    set_target_properties(${target} PROPERTIES WORDCOUNT_UNOPTIMISED ON)
endfunction()

# runtime_freestanding_<arch>: object library, so that _start is always linked.
# word_count_freestanding_<arch>: the counting loop, for the product.
# With UNOPTIMISED: runtime_freestanding_unoptimised_<arch> and
# word_count_freestanding_unoptimised_<arch>.
function(wordcount_add_freestanding_runtime arch)
    cmake_parse_arguments(PARSE_ARGV 1 arg "UNOPTIMISED" "" "")
    wordcount_flavour_tag("${arg_UNOPTIMISED}" tag)
    add_library(runtime_freestanding${tag}_${arch} OBJECT ${WORDCOUNT_RUNTIME_COMMON} ${WORDCOUNT_BREAK_SOURCES}
                                                          ${WORDCOUNT_FREESTANDING_ONLY})
    add_library(word_count_freestanding${tag}_${arch} OBJECT ${CMAKE_SOURCE_DIR}/app/word_count.cpp)
    foreach(lib runtime_freestanding${tag}_${arch} word_count_freestanding${tag}_${arch})
        target_compile_options(${lib} PRIVATE ${WORDCOUNT_FREESTANDING_FLAGS} ${WORDCOUNT_WARNINGS})
        target_include_directories(${lib} PUBLIC ${CMAKE_SOURCE_DIR})
        if(arg_UNOPTIMISED)
            wordcount_mark_unoptimised(${lib})
        endif()
    endforeach()
endfunction()

# A freestanding program: <name><suffix of the architecture>, wordcount for
# x86-64 and wordcount-aarch64 for aarch64; with UNOPTIMISED, the
# unoptimised form <name>_unoptimised<suffix> on that form's runtime.
function(wordcount_add_freestanding_program name arch)
    cmake_parse_arguments(PARSE_ARGV 2 arg "UNOPTIMISED" "" "")
    wordcount_flavour_tag("${arg_UNOPTIMISED}" tag)
    wordcount_program_name(${name}${tag} ${arch} target)
    add_executable(${target} ${arg_UNPARSED_ARGUMENTS} $<TARGET_OBJECTS:runtime_freestanding${tag}_${arch}>)
    target_compile_options(${target} PRIVATE ${WORDCOUNT_FREESTANDING_FLAGS} ${WORDCOUNT_WARNINGS})
    target_link_options(${target} PRIVATE ${WORDCOUNT_FREESTANDING_LINK_FLAGS})
    if(arg_UNOPTIMISED)
        wordcount_mark_unoptimised(${target})
        target_link_options(${target} PRIVATE ${WORDCOUNT_UNOPTIMISED_FLAGS})
    endif()
    target_link_libraries(${target} PRIVATE ${WORDCOUNT_FREESTANDING_LIBRARIES})
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
endfunction()

# A program that users and the benchmarks run: in the tree of another
# architecture it is written to the same place in the tree that configured
# it, beside that tree's own programs (wordcount-aarch64 beside wordcount).
function(wordcount_place_beside_parent target)
    if(WORDCOUNT_PARENT_BINARY_DIR)
        file(RELATIVE_PATH here ${CMAKE_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR})
        set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${WORDCOUNT_PARENT_BINARY_DIR}/${here})
    endif()
endfunction()

# runtime_hosted_<arch> and sys_break_<arch>: static libraries for the tests;
# word_count_hosted_<arch>: the counting loop over the hosted runtime.
function(wordcount_add_hosted_runtime arch)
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
    add_library(word_count_hosted_${arch} STATIC ${CMAKE_SOURCE_DIR}/app/word_count.cpp)
    target_link_libraries(word_count_hosted_${arch} PUBLIC runtime_hosted_${arch})
    foreach(lib runtime_hosted_${arch} sys_break_${arch} word_count_hosted_${arch})
        target_compile_options(${lib} PRIVATE -fno-exceptions -fno-rtti ${WORDCOUNT_WARNINGS} ${extra} ${coverage})
        target_compile_options(${lib} INTERFACE ${extra})
        target_link_options(${lib} INTERFACE ${extra})
        target_include_directories(${lib} PUBLIC ${CMAKE_SOURCE_DIR})
    endforeach()
endfunction()
