# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (scripts/build-windows.sh and
# scripts/windows-deps.sh pass it with -DCMAKE_TOOLCHAIN_FILE).
#
#   -DVELK_WINDOWS_DEPS=<prefix>  the libraries that scripts/windows-deps.sh built for Windows;
#                                 searched before the compiler's own folder
#
# Programs link statically (C and C++ runtimes, winpthreads and every library) so a built
# .exe runs with no DLL of ours beside it. ctest and add_test run them through
# scripts/windows/wine-run.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The -posix thread model: the default -win32 one's libstdc++ has no std::thread, std::mutex
# or std::condition_variable.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# try_compile projects read this file again; they need the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELK_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
if(VELK_WINDOWS_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${VELK_WINDOWS_DEPS}")
  list(APPEND CMAKE_PREFIX_PATH "${VELK_WINDOWS_DEPS}")
endif()
# Headers, libraries and packages only from the Windows folders; tools from the host.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees only the .pc files of Windows libraries, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${VELK_WINDOWS_DEPS}/lib/pkgconfig:/usr/x86_64-w64-mingw32/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../../scripts/windows/wine-run.sh")
