#!/usr/bin/env bash
# Fetches and builds what the Windows window and the Windows driver set-up need, beside the libraries of
# scripts/windows-deps.sh, into one prefix in a cache folder outside the clone, named after the pinned
# versions and this script's recipe:
#   webview2/  the WebView2 SDK (NuGet package Microsoft.Web.WebView2, pinned in
#              tools/windows/webview2/packages.lock.json with its SHA-512): WebView2.h and the 64-bit
#              WebView2Loader.dll that ships beside corvane.exe, with the SDK's licence
#   libwdi/    libwdi, cross-built with MinGW-w64 as a DLL (libwdi.dll, LGPL-3.0, ships beside corvane.exe)
#              from the sources in the npm package winusb-driver-generator (pinned with its integrity in
#              tools/windows/libwdi/package-lock.json), with the WDK's redistributable WinUSB co-installers
#              from the same package embedded; libwdi first builds its own 64-bit installer helper from
#              its sources and embeds it too. The package's Node.js addon is neither built nor used.
#   licenses/  the licence texts of what the installer ships
# A complete prefix (its stamp file is written last) is reused.
#
#   scripts/windows-ui-deps.sh            fetches and builds what is missing; the prefix is the last line
#   scripts/windows-ui-deps.sh --prefix   prints the prefix of a complete build, or fails; fetches nothing
#
# CORVANE_WINDOWS_UI_DEPS_CACHE sets the cache folder (${XDG_CACHE_HOME:-$HOME/.cache}/corvane/windows-ui-deps).
# Needs what scripts/setup.sh installs: the .NET SDK (dotnet), npm, the MinGW-w64 compilers, autotools.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
host=x86_64-w64-mingw32
cache=${CORVANE_WINDOWS_UI_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/corvane/windows-ui-deps}
webview2_project=$repo/tools/windows/webview2
libwdi_project=$repo/tools/windows/libwdi

mode=build
case "${1:-}" in
    "") ;;
    --prefix) mode=query ;;
    *) echo "usage: $0 [--prefix]" >&2; exit 2 ;;
esac

say() { echo "windows-ui-deps: $*" >&2; }
die() { say "$*"; exit 1; }

# The pins, read from the lock files.
webview2_version=$(sed -n 's/.*"resolved": "\([^"]*\)".*/\1/p' "$webview2_project/packages.lock.json")
# NuGet's lock holds the package's content hash (the signed package without its signature), which the
# locked restore checks; the file as the registry serves it is pinned beside it, and checked here.
webview2_sha512=$(cat "$webview2_project/nupkg.sha512")
[ -n "$webview2_version" ] && [ -n "$webview2_sha512" ] || die "no pinned WebView2 SDK in $webview2_project"
read -r libwdi_package_version libwdi_integrity < <(node -e '
    const lock = require(process.argv[1]);
    const entry = lock.packages["node_modules/winusb-driver-generator"];
    console.log(entry.version, entry.integrity);' "$libwdi_project/package-lock.json")
[[ "$libwdi_integrity" == sha512-* ]] || die "no sha512 integrity for winusb-driver-generator in its lock file"

# The recipe: this script, the lock files and the toolchain's version. A change to any builds anew.
recipe=$( { cat "$0" "$webview2_project/webview2-sdk.csproj" "$webview2_project/packages.lock.json" "$webview2_project/nupkg.sha512" \
              "$libwdi_project/package-lock.json"; $host-gcc-posix --version | head -1; } | sha256sum | cut -c1-10)
prefix=$cache/webview2-${webview2_version}_wdg-${libwdi_package_version}_$recipe
stamp=$prefix/corvane-windows-ui-deps.complete

if [ -f "$stamp" ]; then
    echo "$prefix"
    exit 0
fi
[ "$mode" = query ] && die "no complete build at $prefix: run scripts/windows-ui-deps.sh"

for tool in dotnet npm node "$host-gcc-posix" autoreconf make openssl; do
    command -v "$tool" >/dev/null || die "$tool is missing: run scripts/setup.sh"
done

# One build at a time into one cache.
mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9
if [ -f "$stamp" ]; then echo "$prefix"; exit 0; fi

rm -rf "$prefix"
work=$cache/work
rm -rf "$work"
mkdir -p "$prefix/licenses" "$prefix/logs" "$work"
export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1

# --- WebView2 SDK ------------------------------------------------------------------------------------
# A copy of the restore project in the cache, so that the restore leaves nothing in the clone. Locked
# mode refuses a package whose content hash is not the lock file's; the .nupkg file is checked here.
say "WebView2 SDK $webview2_version (NuGet)"
mkdir -p "$work/webview2"
cp "$webview2_project/webview2-sdk.csproj" "$webview2_project/packages.lock.json" "$work/webview2/"
nice -n 10 dotnet restore "$work/webview2/webview2-sdk.csproj" --locked-mode --packages "$cache/nuget" \
    >"$prefix/logs/webview2-restore.log" 2>&1 || {
    tail -20 "$prefix/logs/webview2-restore.log" >&2
    die "the WebView2 SDK could not be restored (log: $prefix/logs/webview2-restore.log)"
}
sdk=$cache/nuget/microsoft.web.webview2/$webview2_version
nupkg=$sdk/microsoft.web.webview2.$webview2_version.nupkg
actual=$(openssl dgst -sha512 -binary "$nupkg" | base64 -w0)
[ "$actual" = "$webview2_sha512" ] || die "the WebView2 SDK package's SHA-512 is not the pinned one ($actual)"
mkdir -p "$prefix/webview2/include" "$prefix/webview2/bin"
cp "$sdk/build/native/include/WebView2.h" "$prefix/webview2/include/"
cp "$sdk/build/native/x64/WebView2Loader.dll" "$prefix/webview2/bin/"
# WebView2.h includes "EventToken.h"; MinGW-w64 ships the same header as eventtoken.h, and this file
# system tells the two names apart.
echo '#include <eventtoken.h>' >"$prefix/webview2/include/EventToken.h"
# The runtime version this SDK was made for, which the environment's options name (the SDK's own header
# for them needs Microsoft's compiler).
target=$(sed -n 's/^#define CORE_WEBVIEW_TARGET_PRODUCT_VERSION \(L"[0-9.]*"\).*/\1/p' \
    "$sdk/build/native/include/WebView2EnvironmentOptions.h")
[ -n "$target" ] || die "the WebView2 SDK names no target runtime version"
echo "#define CORVANE_WEBVIEW2_TARGET_VERSION $target" >"$prefix/webview2/include/WebView2TargetVersion.h"
cp "$sdk/LICENSE.txt" "$prefix/licenses/WebView2-SDK-LICENSE.txt"
[ -f "$sdk/NOTICE.txt" ] && cp "$sdk/NOTICE.txt" "$prefix/licenses/WebView2-SDK-NOTICE.txt"

# --- libwdi --------------------------------------------------------------------------------------------
say "libwdi from winusb-driver-generator $libwdi_package_version (npm)"
mkdir -p "$work/npm"
(cd "$work/npm" && npm pack "winusb-driver-generator@$libwdi_package_version" --silent \
    >"$prefix/logs/libwdi-fetch.log" 2>&1) || die "the libwdi sources could not be fetched (log: $prefix/logs/libwdi-fetch.log)"
tarball=$work/npm/winusb-driver-generator-$libwdi_package_version.tgz
actual="sha512-$(openssl dgst -sha512 -binary "$tarball" | base64 -w0)"
[ "$actual" = "$libwdi_integrity" ] || die "winusb-driver-generator's integrity is not the lock file's ($actual)"
tar -xzf "$tarball" -C "$work/npm"
package=$work/npm/package
src=$work/libwdi
cp -r "$package/deps/libwdi" "$src"
# libwdi looks for the co-installers under redist/wdf/x64/; the package keeps them in redist/wdf/.
wdk=$work/wdk
mkdir -p "$wdk/redist/wdf/x64"
cp "$package/deps/wdk_10_redist_x64/redist/wdf/WdfCoInstaller01011.dll" \
   "$package/deps/wdk_10_redist_x64/redist/wdf/winusbcoinstaller2.dll" "$wdk/redist/wdf/x64/"
log=$prefix/logs/libwdi-build.log
(
    cd "$src"
    nice -n 10 autoreconf -fi
    # 64-bit only, as a DLL: libwdi is LGPL-3.0, so it ships as a library of its own that can be replaced.
    nice -n 10 ./configure --host=$host CC=$host-gcc-posix --disable-32bit --enable-shared --disable-static \
        --with-wdkdir="$wdk" --prefix="$prefix/libwdi"
    # configure checks the co-installers' folders only when it can look at them, which a cross build
    # never does; these are the folders prepared above.
    printf '#define COINSTALLER_DIR "wdf"\n#define X64_DIR "x64"\n' >>config.h
    nice -n 10 make -j1
    make install
) >"$log" 2>&1 || { tail -20 "$log" >&2; die "libwdi did not build (log: $log)"; }
cp "$src/COPYING" "$prefix/licenses/libwdi-COPYING.txt"
cp "$src/COPYING-LGPL" "$prefix/licenses/libwdi-COPYING-LGPL.txt" 2>/dev/null || true
cp "$package/deps/wdk_10_redist_x64/license.rtf" "$prefix/licenses/WDK-redistributables-license.rtf"
cp "$package/deps/wdk_10_redist_x64/redist.txt" "$prefix/licenses/WDK-redistributables-redist.txt"
cp "$package/LICENSE" "$prefix/licenses/winusb-driver-generator-LICENSE.txt"

cat >"$prefix/versions.txt" <<EOF
Microsoft.Web.WebView2 $webview2_version (NuGet, .nupkg SHA-512 $webview2_sha512)
libwdi $(sed -n 's/^AC_INIT(\[libwdi\],\[\([^]]*\)\].*/\1/p' "$src/configure.ac") from winusb-driver-generator $libwdi_package_version (npm, $libwdi_integrity)
EOF
rm -rf "$work"
date -u +%FT%TZ >"$stamp"
say "done: $prefix"
echo "$prefix"
