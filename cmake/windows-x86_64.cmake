# Cross-building for 64-bit Windows from Debian with MinGW-w64, in its POSIX
# threads variant (the win32 variant has no std::thread). scripts/windows
# builds the libraries into a sysroot of their own and passes it here as
# ZELTRAN_WINDOWS_SYSROOT; everything is linked statically, so the program
# needs no DLL beside the system's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# try_compile projects read this file again: the sysroot goes with them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZELTRAN_WINDOWS_SYSROOT)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${ZELTRAN_WINDOWS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The C and C++ runtimes and the threads library linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
# zlib comes as an archive and as a DLL: the archive.
set(ZLIB_USE_STATIC_LIBS ON)
