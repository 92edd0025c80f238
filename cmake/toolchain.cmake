# The toolchain of a build tree for one described architecture, named by
# WORDCOUNT_TARGET_ARCH: Debian's cross compiler <triplet>-g++, and nothing of
# the build machine's own libraries. The top CMakeLists.txt takes this file
# when WORDCOUNT_TARGET_ARCH is set; the emulator is chosen there.
#
# Every program is linked statically, the hosted tests with the cross tree's
# C and C++ libraries too: the emulator then needs no sysroot, and an i386
# test runs on an x86-64 machine that has no 32-bit libraries installed.

include(${CMAKE_CURRENT_LIST_DIR}/arches.cmake)

if(NOT WORDCOUNT_TARGET_ARCH IN_LIST WORDCOUNT_KNOWN_ARCHES)
    message(FATAL_ERROR "WORDCOUNT_TARGET_ARCH '${WORDCOUNT_TARGET_ARCH}' is none of ${WORDCOUNT_KNOWN_ARCHES}")
endif()
# try_compile projects read this file again and need the name too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WORDCOUNT_TARGET_ARCH)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${WORDCOUNT_ARCH_${WORDCOUNT_TARGET_ARCH}_PROCESSOR})
set(CMAKE_CXX_COMPILER ${WORDCOUNT_ARCH_${WORDCOUNT_TARGET_ARCH}_TRIPLET}-g++)

# Programs (python3, sh) come from the build machine; libraries and headers
# only from the cross compiler's own tree.
set(CMAKE_FIND_ROOT_PATH /usr/${WORDCOUNT_ARCH_${WORDCOUNT_TARGET_ARCH}_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
