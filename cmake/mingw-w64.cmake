# Cross-compiling for Windows x64 with Debian's MinGW-w64 (posix threads, so
# std::thread and std::mutex work). Used for the workstation itself and for
# the static libraries that scripts/build-windows-deps.sh builds; pass
# -DTOVEL_WINDOWS_DEPS=<prefix> to look there for them too.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TOVEL_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TOVEL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOVEL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_AR ${TOVEL_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${TOVEL_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")
set(CMAKE_RC_COMPILER ${TOVEL_MINGW_TRIPLET}-windres)

# Try-compiles see the same prefix as the project.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOVEL_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${TOVEL_MINGW_TRIPLET})
if(TOVEL_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${TOVEL_WINDOWS_DEPS})
endif()
# Programs run on this machine; libraries and headers come only from the
# Windows side, never from the host's /usr/include.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
