# Cross-building for 64-bit Windows on Debian with MinGW-w64 (packages g++-mingw-w64-x86-64-posix and
# mingw-w64-x86-64-dev). The posix flavour of the compilers gives std::thread and std::mutex on top of
# winpthread.
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
#         -DCORVANE_WINDOWS_DEPS="$(scripts/windows-deps.sh --prefix)"
#
# CORVANE_WINDOWS_DEPS (a cache variable or the environment variable of that name) is the prefix that
# scripts/windows-deps.sh builds: libusb, OpenSSL, libcurl, GoogleTest and nlohmann-json for Windows.
# Libraries and headers are looked up only there and in the MinGW sysroot, never in the build
# machine's /usr. Programs run under Wine when a test or try_run needs them (a prefix of its own in the
# build folder).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CORVANE_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${CORVANE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CORVANE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${CORVANE_MINGW_TRIPLET}-windres)

if(NOT CORVANE_WINDOWS_DEPS AND DEFINED ENV{CORVANE_WINDOWS_DEPS})
    set(CORVANE_WINDOWS_DEPS "$ENV{CORVANE_WINDOWS_DEPS}")
endif()
set(CORVANE_WINDOWS_DEPS "${CORVANE_WINDOWS_DEPS}" CACHE PATH "Prefix of the Windows libraries (scripts/windows-deps.sh)")
# The compiler checks run in projects of their own, which see only the variables named here.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CORVANE_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${CORVANE_MINGW_TRIPLET})
if(CORVANE_WINDOWS_DEPS)
    list(PREPEND CMAKE_FIND_ROOT_PATH "${CORVANE_WINDOWS_DEPS}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the prefix's .pc files only (the build machine's describe Linux libraries).
if(CORVANE_WINDOWS_DEPS)
    set(ENV{PKG_CONFIG_LIBDIR} "${CORVANE_WINDOWS_DEPS}/lib/pkgconfig:${CORVANE_WINDOWS_DEPS}/share/pkgconfig")
else()
    set(ENV{PKG_CONFIG_LIBDIR} "")
endif()
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
# Every library of the prefix is static; OpenSSL's then needs the Windows libraries it calls.
set(OPENSSL_USE_STATIC_LIBS ON)

# One self-contained .exe: libgcc, libstdc++ and winpthread are linked in, so that the program imports
# only Windows' own DLLs (and ours, shipped beside it) and no MinGW runtime DLL.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

find_program(CORVANE_WINE NAMES wine)
if(CORVANE_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix WINEDEBUG=-all ${CORVANE_WINE})
endif()
