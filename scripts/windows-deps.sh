#!/usr/bin/env bash
# Builds the libraries Corvane links, for 64-bit Windows (MinGW-w64, POSIX threads), from Debian's own
# source packages, the same libraries the Linux build links:
#   libusb 1.0 (its Windows backend talks to WinUSB), OpenSSL, libcurl with OpenSSL (HTTPS only),
#   libpng with zlib (the calculator's screenshots), cpp-httplib (the loopback HTTPS servers of the
#   demo's API stand-in and the tests), GoogleTest/GoogleMock (Debian's /usr/src/googletest), Google
#   Benchmark and nlohmann-json (Debian's headers),
# all static, into one prefix in a cache folder outside the clone, named after their versions and this
# build's recipe. A complete prefix (its stamp file is written last) is reused; a half-built one is
# built again.
#
#   scripts/windows-deps.sh            builds what is missing; the prefix is the last line it prints
#   scripts/windows-deps.sh --prefix   prints the prefix of a complete build of the sources already
#                                      fetched, or fails; fetches and builds nothing
#
# CORVANE_JOBS sets the parallel jobs (2); CORVANE_WINDOWS_DEPS_CACHE the cache folder
# (${XDG_CACHE_HOME:-$HOME/.cache}/corvane/windows-deps). Needs what scripts/setup.sh installs: the
# MinGW-w64 compilers, autotools, and debian-keyring for checking who signed the sources.
#
# Sources come through a private apt configuration (a deb-src twin of this machine's Debian entries,
# its own lists in the cache): the machine's apt configuration and state are not touched. apt checks
# every downloaded file against the archive's signed index; dpkg-source checks them against the .dsc;
# gpgv checks the .dsc's signature against Debian's keyring.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
host=x86_64-w64-mingw32
jobs=${CORVANE_JOBS:-2}
cache=${CORVANE_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/corvane/windows-deps}
apt_dir=$cache/apt
downloads=$cache/sources
toolchain=$repo/cmake/toolchain-mingw64.cmake

mode=build
case "${1:-}" in
    "") ;;
    --prefix) mode=query ;;
    *) echo "usage: $0 [--prefix]" >&2; exit 2 ;;
esac

say() { echo "windows-deps: $*" >&2; }
die() { say "$*"; exit 1; }

apt_opts=(
    -o "Dir::Etc::SourceList=$apt_dir/debian-src.sources"
    -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir/cache"
)

# The deb-src twin of the machine's entries for its own Debian release and its updates (bookworm,
# bookworm-updates, bookworm-security), from deb822 .sources files and one-line sources.list files
# alike. Other vendors' repositories carry none of these sources, and backports would offer versions
# the Linux build does not link: both are left out.
write_apt_sources() {
    local codename
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    [ -n "$codename" ] || die "cannot tell this machine's Debian release from /etc/os-release"
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
    {
        local f
        for f in /etc/apt/sources.list.d/*.sources; do
            [ -f "$f" ] || continue
            awk -v codename="$codename" '
                BEGIN { RS = ""; FS = "\n" }
                {
                    types = ""; suites = ""; other = ""; enabled = 1
                    for (i = 1; i <= NF; i++) {
                        line = $i
                        if (line ~ /^[ \t]*#/) continue
                        if (line ~ /^Types:/) { types = line; continue }
                        if (line ~ /^Suites:/) { suites = line; continue }
                        if (line ~ /^Enabled:[ \t]*no/) enabled = 0
                        other = other line "\n"
                    }
                    if (!enabled || types !~ /[ :]deb( |$)/) next
                    n = split(suites, words, /[ \t]+/); kept = ""
                    for (i = 2; i <= n; i++)
                        if (words[i] == codename || words[i] == codename "-updates" || words[i] == codename "-security")
                            kept = kept " " words[i]
                    if (kept == "") next
                    printf "Types: deb-src\nSuites:%s\n%s\n", kept, other
                }' "$f"
        done
    } >"$apt_dir/debian-src.sources.new"
    # One-line entries ("deb [options] URI SUITE COMPONENT...") become deb822 stanzas too.
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        awk -v codename="$codename" '
            $1 == "deb" {
                signed = ""; i = 2
                if ($2 ~ /^\[/) {
                    for (; i <= NF; i++) {
                        if ($i ~ /signed-by=/) { signed = $i; sub(/.*signed-by=/, "", signed); sub(/\]$/, "", signed) }
                        if ($i ~ /\]$/) { i++; break }
                    }
                }
                uri = $i; suite = $(i + 1)
                if (suite != codename && suite != codename "-updates" && suite != codename "-security") next
                comps = ""; for (j = i + 2; j <= NF; j++) comps = comps " " $j
                printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents:%s\n", uri, suite, comps
                if (signed != "") printf "Signed-By: %s\n", signed
                printf "\n"
            }' "$f"
    done >>"$apt_dir/debian-src.sources.new"
    grep -q '^Types: deb-src' "$apt_dir/debian-src.sources.new" ||
        die "no Debian $codename entry in /etc/apt/sources.list or /etc/apt/sources.list.d/*.sources"
    mv "$apt_dir/debian-src.sources.new" "$apt_dir/debian-src.sources"
}

# The private lists are read again once a day, or when there are none; a machine that cannot reach the
# archive goes on with the lists it has.
update_apt_lists() {
    if [ -z "$(find "$apt_dir/lists" -maxdepth 1 -name '*Sources*' -mmin -1440 2>/dev/null)" ]; then
        say "reading the archive's source lists"
        if ! apt-get "${apt_opts[@]}" -q update >"$apt_dir/update.log" 2>&1; then
            [ -n "$(find "$apt_dir/lists" -maxdepth 1 -name '*Sources*' 2>/dev/null)" ] ||
                die "apt-get update failed (see $apt_dir/update.log)"
            say "apt-get update failed; going on with the lists from before (see $apt_dir/update.log)"
        fi
    fi
}

# The versions of a source package to try, best first: the one the Linux build links (the source of
# the installed -dev package), then the archive's, newest first. A security update removes the
# archive's older files, so the Linux build's own version may be gone, and a mirror may list a
# version it does not serve yet.
candidates() {
    local src=$1 dev=$2 linux v
    linux=$(dpkg-query -W -f='${source:Version}' "$dev" 2>/dev/null || true)
    local -a sorted=()
    while read -r v; do
        local i=${#sorted[@]}
        while [ "$i" -gt 0 ] && dpkg --compare-versions "$v" gt "${sorted[i - 1]}"; do
            sorted[i]=${sorted[i - 1]}
            i=$((i - 1))
        done
        sorted[i]=$v
    done < <(apt-cache "${apt_opts[@]}" showsrc "$src" 2>/dev/null |
        awk -v src="$src" '/^Package: / { p = $2 } /^Version: / && p == src { print $2 }' | sort -u)
    if [ -n "$linux" ]; then
        for v in "${sorted[@]}"; do [ "$v" = "$linux" ] && echo "$linux"; done
    fi
    for v in "${sorted[@]}"; do [ "$v" = "$linux" ] || echo "$v"; done
}

dsc_of() { echo "$downloads/${1}_${2#*:}.dsc"; }

# Checks who signed a .dsc: an uploader in Debian's keyring. Without the keyring package only apt's
# check of the archive's signed index vouches for the files.
check_signature() {
    local dsc=$1 keyrings=() k
    for k in debian-keyring.gpg debian-maintainers.gpg debian-nonupload.gpg; do
        [ -f "/usr/share/keyrings/$k" ] && keyrings+=(--keyring "/usr/share/keyrings/$k")
    done
    if [ ${#keyrings[@]} -eq 0 ]; then
        say "debian-keyring is not installed: $(basename "$dsc")'s signature is not checked (apt checked its digest against the archive's signed index)"
        return 0
    fi
    local out
    if ! out=$(gpgv "${keyrings[@]}" "$dsc" 2>&1); then
        say "$(basename "$dsc") has no valid signature of a Debian uploader:"
        echo "$out" >&2
        return 1
    fi
    say "$(basename "$dsc"): $(echo "$out" | grep -m1 'Good signature')"
}

# Downloads one version of a source package (apt checks each file against the signed index) and
# checks its signature. "<dsc>.ok", written last, marks a download complete and checked.
fetch() {
    local src=$1 version=$2 dsc
    dsc=$(dsc_of "$src" "$version")
    [ -f "$dsc.ok" ] && return 0
    mkdir -p "$downloads"
    # apt downloads as its own user where it can write the folder.
    if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then chown _apt "$downloads"; fi
    say "fetching $src $version"
    (cd "$downloads" && apt-get "${apt_opts[@]}" -q source --download-only "$src=$version") \
        >"$apt_dir/fetch-$src.log" 2>&1 || { say "$src $version could not be fetched (see $apt_dir/fetch-$src.log)"; return 1; }
    check_signature "$dsc" || return 1
    touch "$dsc.ok"
}

# The version of a source package to build: the first candidate fetched already, or (building) the
# first that can be fetched.
choose() {
    local src=$1 dev=$2 v
    local -a versions
    mapfile -t versions < <(candidates "$src" "$dev")
    [ ${#versions[@]} -gt 0 ] || die "the archive lists no source package $src"
    for v in "${versions[@]}"; do
        [ -f "$(dsc_of "$src" "$v").ok" ] && { echo "$v"; return 0; }
        [ "$mode" = build ] || continue
        fetch "$src" "$v" && { echo "$v"; return 0; }
    done
    [ "$mode" = build ] && die "no version of $src could be fetched (tried: ${versions[*]})"
    return 1
}

mkdir -p "$cache"
if [ "$mode" = build ]; then
    exec 9>"$cache/.lock"
    flock 9 || die "cannot lock $cache/.lock"
    write_apt_sources
    update_apt_lists
elif [ ! -f "$apt_dir/debian-src.sources" ]; then
    die "nothing fetched yet: run scripts/windows-deps.sh"
fi

usb_version=$(choose libusb-1.0 libusb-1.0-0-dev) || die "libusb-1.0 is not fetched yet: run scripts/windows-deps.sh"
ssl_version=$(choose openssl libssl-dev) || die "openssl is not fetched yet: run scripts/windows-deps.sh"
curl_version=$(choose curl libcurl4-openssl-dev) || die "curl is not fetched yet: run scripts/windows-deps.sh"
zlib_version=$(choose zlib zlib1g-dev) || die "zlib is not fetched yet: run scripts/windows-deps.sh"
png_version=$(choose libpng1.6 libpng-dev) || die "libpng1.6 is not fetched yet: run scripts/windows-deps.sh"
httplib_version=$(choose cpp-httplib libcpp-httplib-dev) || die "cpp-httplib is not fetched yet: run scripts/windows-deps.sh"
bench_version=$(choose benchmark libbenchmark-dev) || die "benchmark is not fetched yet: run scripts/windows-deps.sh"
gtest_version=$(dpkg-query -W -f='${Version}' googletest 2>/dev/null) || die "GoogleTest's sources are missing: install libgtest-dev"
json_version=$(dpkg-query -W -f='${Version}' nlohmann-json3-dev 2>/dev/null) || die "nlohmann-json's headers are missing: install nlohmann-json3-dev"
toolchain_versions=$(dpkg-query -W -f='${Package} ${Version}\n' g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev 2>/dev/null) ||
    die "the MinGW-w64 compilers are missing: run scripts/setup.sh"
# The recipe: how this script builds (the part between its recipe marks), the toolchain file and the
# compilers' versions; a change to any of them builds anew. Fetching and choosing versions are not
# part of it: the versions chosen are in the name already.
recipe=$({
    sed -n '/^# ---- recipe: from here/,/^# ---- recipe: to here/p' "$0"
    cat "$toolchain"
    echo "$toolchain_versions"
} | sha256sum | cut -c1-10)
name="libusb-${usb_version#*:}_openssl-${ssl_version#*:}_curl-${curl_version#*:}_zlib-${zlib_version#*:}_png-${png_version#*:}_httplib-${httplib_version#*:}_benchmark-${bench_version#*:}_gtest-${gtest_version#*:}_json-${json_version#*:}_${recipe}"
prefix=$cache/$name
stamp=$prefix/corvane-windows-deps.complete

if [ -f "$stamp" ]; then
    echo "$prefix"
    exit 0
fi
[ "$mode" = build ] || die "not built yet: $prefix (run scripts/windows-deps.sh)"

say "building into $prefix"
rm -rf "$prefix"
work=$cache/work
rm -rf "$work"
mkdir -p "$prefix" "$work"
logs=$prefix/logs
mkdir -p "$logs"
start_all=$SECONDS

# Runs one build step in a subshell of its own, its output in its log; a failure shows the log's end.
# (Started apart and waited for, so that errexit holds inside it: bash ignores it in a function run as
# an if's condition.)
step() {
    local what=$1 log=$logs/${1%% *}.log start=$SECONDS
    shift
    say "$what…"
    ("$@") >"$log" 2>&1 &
    if ! wait $!; then
        tail -n 30 "$log" >&2
        die "$what failed (log: $log)"
    fi
    say "$what: $((SECONDS - start)) s"
}

# ---- recipe: from here
# dpkg-source checks the digests the .dsc lists and applies Debian's patches.
unpack() {
    local src=$1 version=$2 into=$3
    dpkg-source --no-copy -x "$(dsc_of "$src" "$version")" "$into"
}

build_libusb() {
    unpack libusb-1.0 "$usb_version" "$work/libusb"
    cd "$work/libusb"
    autoreconf -fi
    ./configure --host=$host --prefix="$prefix" --enable-static --disable-shared \
        --disable-examples-build --disable-tests-build \
        CC=$host-gcc-posix CFLAGS="-O2"
    make -j"$jobs"
    make install
}

build_openssl() {
    unpack openssl "$ssl_version" "$work/openssl"
    cd "$work/openssl"
    # Debian's patches add its own targets beside OpenSSL's; mingw64 is OpenSSL's.
    ./Configure mingw64 --cross-compile-prefix=$host- CC=gcc-posix CXX=g++-posix \
        --prefix="$prefix" --libdir=lib \
        no-shared no-tests no-module no-engine
    # The folders compiled into the library are OpenSSL's defaults for Windows, not this machine's
    # prefix: libssl reads openssl.cnf from the first when it starts (and providers and engines it is
    # told to load from the others), so they must be folders only an administrator can write, and a
    # folder named after this machine's cache would be one any Windows user may create. Configure
    # takes "C:/..." for a relative path, so they are set on make's command line.
    local -a folders=(
        "OPENSSLDIR=C:/Program Files/Common Files/SSL"
        "ENGINESDIR=C:/Program Files/OpenSSL/lib/engines-3"
        "MODULESDIR=C:/Program Files/OpenSSL/lib/ossl-modules"
    )
    make -j"$jobs" "${folders[@]}" build_libs
    make "${folders[@]}" install_dev
}

build_curl() {
    unpack curl "$curl_version" "$work/curl"
    cd "$work/curl"
    # Debian builds three libraries from one tree: the last two patches of its series turn the tree
    # into the GnuTLS and the NSS flavours. The OpenSSL flavour is the tree without them, as
    # debian/rules has it.
    local last_two
    last_two=$(grep -v '^[[:space:]]*\(#\|$\)' debian/patches/series | tail -n 2 | tr '\n' ' ')
    [ "$last_two" = "90_gnutls.patch 99_nss.patch " ] ||
        die "curl's patch series no longer ends with the GnuTLS and NSS patches: $last_two"
    patch -R -p1 <debian/patches/99_nss.patch
    patch -R -p1 <debian/patches/90_gnutls.patch
    autoreconf -fi
    # HTTPS only, over OpenSSL, and nothing the program does not use: no other protocol, no cookies,
    # forms, .netrc, authentication schemes, alt-svc or HSTS caches, DNS over HTTPS, headers API,
    # compression, IDN, HTTP/2 or CA bundle (the program sets its own roots). Proxies from the
    # environment stay, as in Debian's libcurl on Linux.
    ./configure --host=$host --prefix="$prefix" --enable-static --disable-shared \
        CC=$host-gcc-posix CFLAGS="-O2" \
        PKG_CONFIG="pkg-config --static" PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH= \
        --with-openssl="$prefix" --disable-openssl-auto-load-config \
        --enable-http --disable-ftp --disable-file --disable-ldap --disable-ldaps --disable-rtsp \
        --disable-dict --disable-telnet --disable-tftp --disable-pop3 --disable-imap --disable-smb \
        --disable-smtp --disable-gopher --disable-mqtt --disable-websockets \
        --disable-cookies --disable-mime --disable-netrc --disable-ntlm --disable-ntlm-wb \
        --disable-crypto-auth --disable-sspi --disable-tls-srp --disable-alt-svc --disable-hsts \
        --disable-doh --disable-unix-sockets --disable-progress-meter --disable-manual \
        --disable-libcurl-option --disable-dnsshuffle --disable-get-easy-options --disable-headers-api \
        --without-zlib --without-brotli --without-zstd --without-libidn2 --without-winidn \
        --without-nghttp2 --without-ngtcp2 --without-nghttp3 --without-quiche --without-msh3 \
        --without-hyper --without-libssh2 --without-libssh --without-wolfssh --without-librtmp \
        --without-libpsl --without-libgsasl --without-ca-bundle --without-ca-path --without-ca-fallback
    make -j"$jobs" -C lib
    make -C lib install
    make -C include install
    make install-pkgconfigDATA
}

# zlib's own configure takes the cross compiler from CHOST; --static builds libz.a alone.
build_zlib() {
    unpack zlib "$zlib_version" "$work/zlib"
    cd "$work/zlib"
    CHOST=$host CC=$host-gcc-posix CFLAGS="-O2" ./configure --static --prefix="$prefix"
    make -j"$jobs" libz.a
    make install
}

build_libpng() {
    unpack libpng1.6 "$png_version" "$work/libpng"
    cd "$work/libpng"
    autoreconf -fi
    ./configure --host=$host --prefix="$prefix" --enable-static --disable-shared \
        CC=$host-gcc-posix CFLAGS="-O2" CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib"
    make -j"$jobs"
    make install
}

build_gtest() {
    cmake -S /usr/src/googletest -B "$work/googletest" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCORVANE_WINDOWS_DEPS="$prefix" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_GMOCK=ON
    cmake --build "$work/googletest" -j "$jobs"
    cmake --install "$work/googletest"
}

# cpp-httplib is one header: upstream's, as Debian's source package has it with Debian's patches (the
# Linux build links Debian's library made from the same file), with a pkg-config file for its
# OpenSSL flavour and the Windows libraries it calls (sockets, the system's certificate store).
install_httplib() {
    unpack cpp-httplib "$httplib_version" "$work/httplib"
    mkdir -p "$prefix/include" "$prefix/lib/pkgconfig"
    cp "$work/httplib/httplib.h" "$prefix/include/"
    cat >"$prefix/lib/pkgconfig/cpp-httplib.pc" <<EOF
prefix=$prefix
includedir=\${prefix}/include

Name: cpp-httplib
Description: A C++ HTTP/HTTPS server and client library (one header)
Version: ${httplib_version%%+*}
Requires: openssl
Libs: -lws2_32 -lcrypt32
Cflags: -I\${includedir} -DCPPHTTPLIB_OPENSSL_SUPPORT
EOF
}

# Google Benchmark, static. Debian's patches have it read its version from the command line, not Git.
build_benchmark() {
    unpack benchmark "$bench_version" "$work/benchmark"
    local version=${bench_version#*:}
    cmake -S "$work/benchmark" -B "$work/benchmark-build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCORVANE_WINDOWS_DEPS="$prefix" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DGIT_VERSION="${version%%-*}" \
        -DBUILD_SHARED_LIBS=OFF -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF \
        -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_ENABLE_LIBPFM=OFF -DBENCHMARK_INSTALL_DOCS=OFF
    cmake --build "$work/benchmark-build" -j "$jobs"
    cmake --install "$work/benchmark-build"
}

# nlohmann-json is headers: Debian's, with their CMake package and pkg-config file, so that the
# prefix is complete on its own.
install_json() {
    mkdir -p "$prefix/include" "$prefix/share/cmake" "$prefix/share/pkgconfig"
    cp -a /usr/include/nlohmann "$prefix/include/"
    cp -a /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
    sed "s|^prefix=.*|prefix=$prefix|" /usr/share/pkgconfig/nlohmann_json.pc >"$prefix/share/pkgconfig/nlohmann_json.pc"
}

step "libusb ${usb_version#*:}" build_libusb
step "OpenSSL $ssl_version" build_openssl
step "curl $curl_version" build_curl
step "zlib ${zlib_version#*:}" build_zlib
step "libpng $png_version" build_libpng
step "GoogleTest $gtest_version" build_gtest
step "cpp-httplib $httplib_version" install_httplib
step "Google Benchmark $bench_version" build_benchmark
step "nlohmann-json $json_version" install_json
# ---- recipe: to here
rm -rf "$work"

cat >"$stamp.new" <<EOF
libusb-1.0 $usb_version
openssl $ssl_version
curl $curl_version
googletest $gtest_version
zlib $zlib_version
libpng1.6 $png_version
cpp-httplib $httplib_version
benchmark $bench_version
nlohmann-json3-dev $json_version
$toolchain_versions
built $(date -u +%Y-%m-%dT%H:%M:%SZ) in $((SECONDS - start_all)) s
EOF
mv "$stamp.new" "$stamp"
say "built in $((SECONDS - start_all)) s"
echo "$prefix"
