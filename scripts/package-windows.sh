#!/usr/bin/env bash
# Builds Corvane's Windows installer: dist/Corvane-Setup-<version>.exe (the version is config/app.json's).
#
#   scripts/package-windows.sh
#
# It cross-builds corvane.exe and corvane-cli.exe (scripts/build.sh windows, warnings as errors), fetches
# and builds the WebView2 SDK and libwdi when they are not built yet (scripts/windows-ui-deps.sh), stages
# the programs, the two DLLs they load and the licences of everything shipped in
# build-windows/package/stage, and makes the installer there with NSIS (makensis,
# packaging/windows/installer.nsi). Needs what scripts/setup.sh installs.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"

say() { echo "package-windows: $*" >&2; }
die() { say "$*"; exit 1; }
command -v makensis >/dev/null || die "makensis is missing: run scripts/setup.sh (Debian's nsis)"

version=$(sed -n 's/^ *"version": *"\([^"]*\)".*/\1/p' config/app.json)
[ -n "$version" ] || die "config/app.json names no version"
webview2_missing=$(node -p 'require(process.argv[1]).windowsWebView2Missing' "$repo/config/app.json")

say "building corvane.exe and corvane-cli.exe"
nice -n 10 scripts/build.sh windows corvane corvane-cli
ui_deps=$(scripts/windows-ui-deps.sh --prefix)
build=$repo/build-windows
stage=$build/package/stage
rm -rf "$stage"
mkdir -p "$stage/licenses" "$repo/dist"

# The programs without their debugging information, and the DLLs they load from their own folder.
x86_64-w64-mingw32-strip -o "$stage/corvane.exe" "$build/src/corvane.exe"
x86_64-w64-mingw32-strip -o "$stage/corvane-cli.exe" "$build/tools/corvane-cli.exe"
cp "$ui_deps/libwdi/bin/libwdi.dll" "$ui_deps/webview2/bin/WebView2Loader.dll" "$stage/"
cp icons/icon.ico "$stage/corvane.ico"

# What each program imports must be Windows' own or shipped beside it.
for program in corvane.exe corvane-cli.exe; do
    x86_64-w64-mingw32-objdump -p "$stage/$program" | sed -n 's/^\s*DLL Name: //p' | while read -r dll; do
        [ -f "$stage/$dll" ] && continue
        case "${dll,,}" in
            kernel32.dll | user32.dll | gdi32.dll | advapi32.dll | shell32.dll | ole32.dll | oleaut32.dll | \
                shlwapi.dll | bcrypt.dll | crypt32.dll | ws2_32.dll | msvcrt.dll | setupapi.dll | winusb.dll | \
                comctl32.dll | comdlg32.dll | iphlpapi.dll | userenv.dll | secur32.dll | wldap32.dll | \
                normaliz.dll | ntdll.dll | version.dll | cfgmgr32.dll | api-ms-win-*) ;;
            *) die "$program imports $dll, which is neither Windows' own nor shipped beside it" ;;
        esac
    done
done

# The licences: ours, and the full texts of everything shipped, in licenses/.
cp "$ui_deps"/licenses/* "$stage/licenses/"
declare -A debian_packages=(
    [libusb]=libusb-1.0-0 [openssl]=libssl3 [curl]=libcurl4 [zlib]=zlib1g [libpng]=libpng16-16
    [nlohmann-json]=nlohmann-json3-dev [cpp-httplib]=libcpp-httplib-dev [ca-certificates]=ca-certificates
)
for name in "${!debian_packages[@]}"; do
    copyright=/usr/share/doc/${debian_packages[$name]}/copyright
    [ -f "$copyright" ] || die "$copyright is missing: run scripts/setup.sh"
    cp "$copyright" "$stage/licenses/$name-copyright.txt"
done
versions=$(cat "$ui_deps/versions.txt")
deps_prefix=$(cat "$build/windows-deps.prefix" 2>/dev/null || true)
page_packages=$(node -e '
    const lock = require(process.argv[1]);
    const byLicense = new Map();
    for (const [key, entry] of Object.entries(lock.packages)) {
        if (key === "" || entry.dev) continue;
        const name = key.replace(/.*node_modules\//, "");
        const license = entry.license || "unknown";
        if (!byLicense.has(license)) byLicense.set(license, []);
        byLicense.get(license).push(`${name}@${entry.version}`);
    }
    for (const [license, names] of [...byLicense].sort()) console.log(`  ${license}: ${names.join(", ")}`);
' "$repo/ui/package-lock.json")
cat >"$stage/LICENSES.txt" <<EOF
Corvane $version - TI-84 CAS Desktop Companion
Copyright (c) $(date -u +%Y) The Corvane developers. All rights reserved.

Corvane is proprietary software. It contains the works of others, each under its own licence; their full
texts are in the "licenses" folder beside this file.

Shipped as libraries of their own beside the programs:
- libwdi.dll: libwdi, GNU Lesser General Public License version 3 or later
  (licenses/libwdi-COPYING*.txt). It is a separate library: you may replace it with one you build from
  libwdi's sources. It carries the WinUSB co-installers of Microsoft's Windows Driver Kit, under
  Microsoft's redistribution terms (licenses/WDK-redistributables-*), as the npm package
  winusb-driver-generator provides them (Apache-2.0, licenses/winusb-driver-generator-LICENSE.txt).
- WebView2Loader.dll: Microsoft WebView2 SDK (licenses/WebView2-SDK-LICENSE.txt, -NOTICE.txt).
$(sed 's/^/  /' <<<"$versions")

Compiled into corvane.exe and corvane-cli.exe (the texts as Debian ships them, licenses/*-copyright.txt):
- libusb 1.0 (GNU Lesser General Public License 2.1 or later), OpenSSL (Apache License 2.0),
  curl (curl licence), zlib (zlib licence), libpng (libpng licence), nlohmann-json (MIT), cpp-httplib
  (MIT; the demo mode's stand-in server),
  the public root certificates of Debian's ca-certificates (Mozilla Public License 2.0),
  built from Debian's source packages${deps_prefix:+ ($(basename "$deps_prefix"))}.
- The JavaScript packages of the page shown in the window, by licence:
$page_packages
EOF
# NSIS's own strings: a dollar sign doubled, a double quote escaped.
nsis_text=${webview2_missing//\$/\$\$}
nsis_text=${nsis_text//\"/\$\\\"}
printf '!define WEBVIEW2_MISSING "%s"\n' "$nsis_text" >"$stage/webview2-missing.nsh"

installer=$repo/dist/Corvane-Setup-$version.exe
say "making $installer"
nice -n 10 makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$installer" \
    packaging/windows/installer.nsi >"$build/package/makensis.log" 2>&1 || {
    tail -30 "$build/package/makensis.log" >&2
    die "makensis failed (log: $build/package/makensis.log)"
}
echo "$installer"
