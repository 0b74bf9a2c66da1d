# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (the POSIX thread
# model, which has std::thread and std::mutex). The dependencies built by
# scripts/windows.sh live under TRAMONTEL_WINDOWS_DEPS; only they and the
# toolchain's own folder are searched for libraries and headers, never the
# host's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TRAMONTEL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TRAMONTEL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TRAMONTEL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TRAMONTEL_MINGW_TRIPLE}-windres)
# The message compiler (mingw-w64-tools) that Poco Foundation's messages need.
set(CMAKE_MC_COMPILER ${TRAMONTEL_MINGW_TRIPLE}-windmc)

set(TRAMONTEL_WINDOWS_DEPS "" CACHE PATH
    "Prefix of the cross-built dependencies (scripts/windows.sh makes it)")
# try_compile() projects read this file again: hand them the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TRAMONTEL_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${TRAMONTEL_MINGW_TRIPLE})
if(TRAMONTEL_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${TRAMONTEL_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs link the C and C++ runtimes and winpthread statically: the
# portable folder then holds one .exe and no DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
