#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Corvane need, and the page's own
# Node.js (tools/node, see scripts/node-env.sh).
# Safe to run again: it only installs what is missing. Runs as root (or through sudo).
set -euo pipefail

packages=(
    # toolchain
    g++ cmake ninja-build pkg-config git
    # libraries the program links
    libusb-1.0-0-dev nlohmann-json3-dev libssl-dev libcurl4-openssl-dev libpng-dev
    # the public root certificates the program compiles in
    ca-certificates
    # the window
    libgtk-3-dev libwebkit2gtk-4.1-dev
    # Node.js and npm, which fetch the page's own Node.js (scripts/node-env.sh)
    nodejs
    # tests and benchmarks (the window's tests run on a virtual display, under a window manager,
    # driven by xdotool)
    xvfb xauth openbox xdotool
    libgtest-dev libgmock-dev libbenchmark-dev
    # the fuzz targets (tools/fuzz.sh): clang 16 with libFuzzer (clang 14 cannot compile g++ 12's <expected>)
    clang-16 libclang-rt-16-dev
    # HTTPS servers on loopback for the tests
    libcpp-httplib-dev
    # an emulated USB bus for testing the real libusb adapter
    umockdev libumockdev-dev
    # the elevated start of the USB access setup on Linux (polkit); its test runs a system bus
    # (dbus-daemon, dbus-send) and polkitd of its own
    pkexec polkitd dbus-daemon dbus-bin
    # the page's browser tests (driven by playwright-core; no browser is downloaded)
    chromium
    # the window's end-to-end test: WebDriver for WebKitGTK programs, and its client
    webkit2gtk-driver python3
    # the Debian package (scripts/package.sh) and its checks: CPack's dpkg-shlibdeps and file, the manual
    # pages, lintian, the validators of the desktop entry, the AppStream data and the polkit action
    dpkg-dev file help2man lintian desktop-file-utils appstream libxml2-utils
    # the runner's tests read its JSON lines
    jq
    # Debian's TI file library: the tests check that it reads our Flash application files
    libtifiles-dev
    # the Windows build (cmake/toolchain-mingw64.cmake, scripts/windows-deps.sh): MinGW-w64's compilers
    # with POSIX threads, autotools for the libraries built from Debian's sources, Debian's keyring to
    # check who signed those sources, and Wine to run the Windows programs here
    g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev autoconf automake libtool make perl debian-keyring
    wine wine64
    # the Windows installer (scripts/package-windows.sh): NSIS's makensis. The WebView2 SDK comes through
    # the .NET SDK's NuGet client (scripts/windows-ui-deps.sh), which is part of this kind of machine.
    nsis
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# Some Node.js packages ship npm separately; ours need npm either way.
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
    sudo=()
    if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -q
    "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The page's tools (Vite 8, Vitest 4) need Node.js 20.19 or newer; Debian 12's is 18. The system's npm
# installs the project's own Node.js from the npm registry into tools/node, which builds and tests the page.
. "$(dirname "$0")/node-env.sh"
corvane_use_node
