# Cross toolchain for 32-bit Windows with Debian's mingw-w64 (posix threads).
#
#   cmake -S . -B build-win -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake \
#     -DGRABIX_WIN_SYSROOT=/path/to/sysroot [-DCMAKE_PREFIX_PATH=/path/to/unpacked/grabix]
#
# GRABIX_WIN_SYSROOT is a prefix holding what the build needs for the target:
# include/boost (the host's Boost headers, copied or linked there alone), and
# glog and GoogleTest cross-built and installed into it. Programs built here
# run through wine (ctest and test discovery use it as the emulator).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(GRABIX_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${GRABIX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${GRABIX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${GRABIX_MINGW_TRIPLE}-windres)

# Passed on to try_compile projects and kept in the cache of the build.
set(GRABIX_WIN_SYSROOT "$ENV{GRABIX_WIN_SYSROOT}" CACHE PATH "Prefix with the cross-built dependencies")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES GRABIX_WIN_SYSROOT)

set(CMAKE_FIND_ROOT_PATH /usr/${GRABIX_MINGW_TRIPLE})
# Prefixes given with -DCMAKE_PREFIX_PATH (an unpacked Grabix package, for a
# host built against it) hold target files too: each is a root of its own, so
# that it is searched as it is rather than below the roots.
list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_PREFIX_PATH})
if(GRABIX_WIN_SYSROOT)
  list(APPEND CMAKE_FIND_ROOT_PATH ${GRABIX_WIN_SYSROOT})
  list(APPEND CMAKE_PREFIX_PATH ${GRABIX_WIN_SYSROOT})
endif()
# Headers, libraries and CMake packages come from the target roots only; build
# tools come from the host.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Exceptions cross DLL boundaries (thrown in the factory, caught in the host):
# that works only with one shared copy of the unwinder and the C++ runtime, so
# both are linked dynamically and their DLLs ship beside the programs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-shared-libgcc")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-shared-libgcc")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-shared-libgcc")

# Debug information in DWARF 4: wine's dbghelp reads no newer version, and it
# is what names the functions, files and lines of a call stack under wine.
set(CMAKE_CXX_FLAGS_DEBUG_INIT "-gdwarf-4")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO_INIT "-O2 -gdwarf-4 -DNDEBUG")

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(GRABIX_WINE NAMES wine)
  if(GRABIX_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${GRABIX_WINE})
  endif()
endif()
# Test lists are read when ctest runs, not at build time: the build needs no
# wine, and a test program that cannot start fails a test instead of the build.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
