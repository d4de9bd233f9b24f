#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Corvane need.
# Safe to run again: it only installs what is missing. Runs as root (or through sudo).
set -euo pipefail

packages=(
    # toolchain
    g++ cmake ninja-build pkg-config git
    # libraries the program links
    libusb-1.0-0-dev nlohmann-json3-dev libssl-dev libcurl4-openssl-dev
    # the public root certificates the program compiles in
    ca-certificates
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev
    # HTTPS servers on loopback for the tests
    libcpp-httplib-dev
    # an emulated USB bus for testing the real libusb adapter
    umockdev libumockdev-dev
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
