#!/usr/bin/env bash
# Builds Corvane's Debian package, dist/corvane_<version>_<architecture>.deb (amd64 on a PC), with CPack's
# DEB generator from the CMake install rules (packaging/CMakeLists.txt); the version is config/app.json's.
# The package has a build of its own, build-package/: the product without the tests, with Debian's flags
# for packages (dpkg-buildflags, hardening included), stripped by CPack.
#   scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
jobs=${CORVANE_JOBS:-2}
dir=build-package

# CMake reads CXXFLAGS and LDFLAGS from the environment when it first configures a build folder, and
# CPPFLAGS (_FORTIFY_SOURCE) not at all.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
export CXXFLAGS="$CPPFLAGS $CXXFLAGS"
# The changelog's and the AppStream release's date: the last commit's, so one tree gives one package.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
export SOURCE_DATE_EPOCH

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DCORVANE_TESTS=OFF -DCORVANE_MANUALS=ON >/dev/null
cmake --build "$dir" -j "$jobs"

rm -rf "$dir/cpack"
cpack --config "$dir/CPackConfig.cmake" -B "$dir/cpack" >/dev/null
mkdir -p dist
rm -f dist/corvane_*.deb
mv "$dir"/cpack/corvane_*.deb dist/
echo "package: $(ls dist/corvane_*.deb)"
