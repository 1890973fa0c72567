#!/usr/bin/env bash
# Builds, from Debian's source packages of the versions installed here, what the Windows build
# links against: OpenSSL 3 (DLLs), zlib, pugixml, libjpeg-turbo, qtbase (Core, Gui, Widgets,
# Network, Test; the windows, offscreen and minimal platforms, the OpenSSL TLS backend),
# QtKeychain (a DLL, on Credential Manager), the single-header cpp-httplib, and the header-only
# Boost and nlohmann-json, all for x86_64-w64-mingw32 with posix threads. The prefix is kept in a
# cache folder keyed on the package versions and this script, so a second run costs nothing and a
# new version rebuilds.
# Prints the prefix's path as its last line.
# Usage: scripts/windows-deps.sh (QUANDLE_WINDOWS_CACHE names another cache folder)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

packages=(dpkg-dev cmake ninja-build perl make pkg-config
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    qt6-base-dev qt6-base-dev-tools libboost-dev nlohmann-json3-dev
    libssl-dev libpugixml-dev libjpeg62-turbo-dev libcpp-httplib-dev zlib1g-dev
    qtkeychain-qt6-dev)
scripts/install-packages.sh "${packages[@]}"

dev_packages=(libssl-dev zlib1g-dev libpugixml-dev libjpeg62-turbo-dev qt6-base-dev
    libcpp-httplib-dev qtkeychain-qt6-dev)
key=$( (dpkg-query -W -f='${Package} ${Version}\n' "${dev_packages[@]}" \
    g++-mingw-w64-x86-64-posix libboost-dev nlohmann-json3-dev mingw-w64-common
    cat scripts/windows-deps.sh scripts/mingw-w64-toolchain.cmake) | sha256sum | cut -c1-16)
if [ -n "${QUANDLE_WINDOWS_CACHE:-}" ]; then
    cache=$QUANDLE_WINDOWS_CACHE
elif [ "$(id -u)" -eq 0 ]; then
    cache=/var/cache/quandle
else
    cache=${XDG_CACHE_HOME:-$HOME/.cache}/quandle
fi
prefix=$cache/windows-$key
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi

# apt-get source needs a deb-src entry beside each deb entry of the archive.
if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    echo "windows-deps: adding deb-src entries for the archives in use" >&2
    tmp=$(mktemp)
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] && sed -E 's/^Types:.*/Types: deb-src/' "$file" >> "$tmp" && echo >> "$tmp"
    done
    if [ -f /etc/apt/sources.list ]; then
        grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' > "$tmp.list" || true
        "${sudo[@]}" install -m 644 "$tmp.list" /etc/apt/sources.list.d/quandle-deb-src.list
    fi
    "${sudo[@]}" install -m 644 "$tmp" /etc/apt/sources.list.d/quandle-deb-src.sources
    rm -f "$tmp" "$tmp.list"
    "${sudo[@]}" apt-get update >&2
fi

mkdir -p "$cache"
work=$cache/work-$key
# Built in place (the libraries' files name their prefix); only a finished one has .complete.
rm -rf "$work" "$prefix"
mkdir -p "$work" "$prefix"
stage=$prefix
cd "$work"
# The source of each development package installed here, at its version; where the archive no
# longer has it (or cannot serve it), the nearest it has, newest first.
fetch() {
    local package version candidates v
    package=$(dpkg-query -W -f='${source:Package}' "$1")
    version=$(dpkg-query -W -f='${source:Version}' "$1")
    candidates=$( (echo "$version"
        apt-cache showsrc "$package" 2>/dev/null | sed -n 's/^Version: //p' |
            sort -rV) | awk '!seen[$0]++')
    for v in $candidates; do
        if apt-get source -q "$package=$v" > "fetch-$package.log" 2>&1; then
            echo "windows-deps: $package $v" >&2
            return
        fi
        rm -rf "$package"[-_]*
    done
    cat "fetch-$package.log" >&2
    echo "windows-deps: no source of $package could be fetched" >&2
    exit 1
}
for package in "${dev_packages[@]}"; do
    fetch "$package"
done
tree() { find "$work" -maxdepth 1 -type d -name "$1-*" | head -1; }
jobs=$(nproc)
host=x86_64-w64-mingw32
toolchain=$repo/scripts/mingw-w64-toolchain.cmake
cmake_cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQUANDLE_WINDOWS_PREFIX="$stage"
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$stage")

echo "windows-deps: OpenSSL" >&2
# The DLLs and their import libraries alone: the static libraries would compile it all again.
(cd "$(tree openssl)" &&
    CC=gcc-posix CXX=g++-posix ./Configure mingw64 --cross-compile-prefix=$host- shared \
        no-tests no-legacy no-ssl3 no-weak-ssl-ciphers no-comp no-srp no-idea no-mdc2 no-md2 \
        no-rc5 no-seed no-camellia no-aria no-sm2 no-sm3 no-sm4 no-whirlpool no-gost no-ec2m \
        --prefix="$stage" --libdir=lib > configure.log &&
    make -j"$jobs" build_generated > build.log 2>&1 &&
    make -j"$jobs" libcrypto-3-x64.dll libssl-3-x64.dll >> build.log 2>&1 &&
    install -D -m 644 libcrypto-3-x64.dll libssl-3-x64.dll -t "$stage/bin" &&
    install -D -m 644 libcrypto.dll.a libssl.dll.a -t "$stage/lib" &&
    install -D -m 644 include/openssl/*.h -t "$stage/include/openssl") ||
    { echo "windows-deps: OpenSSL failed; see $work" >&2; exit 1; }

echo "windows-deps: zlib" >&2
# Debian's source has no Windows makefile; the library is its C files.
(cd "$(tree zlib)" &&
    for file in *.c; do $host-gcc-posix -O2 -c "$file" || exit 1; done &&
    $host-ar rcs libz.a ./*.o &&
    install -D -m 644 zlib.h zconf.h -t "$stage/include" &&
    install -D -m 644 libz.a -t "$stage/lib") ||
    { echo "windows-deps: zlib failed; see $work" >&2; exit 1; }

echo "windows-deps: pugixml" >&2
(cmake -S "$(tree pugixml)" -B pugixml-build "${cmake_cross[@]}" -DBUILD_SHARED_LIBS=OFF \
    -DPUGIXML_BUILD_TESTS=OFF > pugixml.log &&
    cmake --build pugixml-build -j"$jobs" >> pugixml.log && cmake --install pugixml-build >> pugixml.log) ||
    { echo "windows-deps: pugixml failed; see $work" >&2; exit 1; }

echo "windows-deps: libjpeg-turbo" >&2
(cmake -S "$(tree libjpeg-turbo)" -B jpeg-build "${cmake_cross[@]}" -DWITH_SIMD=OFF \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF > jpeg.log &&
    cmake --build jpeg-build -j"$jobs" >> jpeg.log && cmake --install jpeg-build >> jpeg.log) ||
    { echo "windows-deps: libjpeg-turbo failed; see $work" >&2; exit 1; }

echo "windows-deps: cpp-httplib (single header)" >&2
httplib=$(tree cpp-httplib)/httplib.h
# 0.11's MinGW branch never compares an address host with the certificate's IP names, so every
# TLS connection to https://127.0.0.1 fails; MinGW-w64 has inet_pton, so the branch goes.
guard='#ifndef __MINGW32__'
grep -n -A3 -F "$guard" "$httplib" | grep -q 'inet_pton' ||
    { echo "windows-deps: cpp-httplib's MinGW address branch is not where expected" >&2; exit 1; }
awk -v guard="$guard" '
    $0 == guard { held = $0; next }
    held != "" { if ($0 ~ /inet_pton/) { skip_endif = 1 } else { print held }; held = ""; print; next }
    skip_endif && /^#endif/ { skip_endif = 0; next }
    { print }' "$httplib" > "$stage/httplib.h.new"
! grep -n -A3 -F "$guard" "$stage/httplib.h.new" | grep -q 'inet_pton' ||
    { echo "windows-deps: cpp-httplib's MinGW address branch is still there" >&2; exit 1; }
install -D -m 644 "$stage/httplib.h.new" "$stage/include/httplib.h"
rm "$stage/httplib.h.new"
mkdir -p "$stage/lib/pkgconfig"
cat > "$stage/lib/pkgconfig/cpp-httplib.pc" << EOF
prefix=$stage
includedir=\${prefix}/include

Name: cpp-httplib
Description: A C++ HTTP/HTTPS server and client library (header only)
Version: $(dpkg-query -W -f='${Version}' libcpp-httplib-dev | sed 's/+.*//')
Libs: -lws2_32 -lcrypt32 -lz
Cflags: -I\${includedir} -DCPPHTTPLIB_OPENSSL_SUPPORT -DCPPHTTPLIB_ZLIB_SUPPORT
EOF

echo "windows-deps: Boost and nlohmann-json headers" >&2
cp -a /usr/include/boost /usr/include/nlohmann "$stage/include/"
mkdir -p "$stage/share/cmake"
cp -a /usr/share/cmake/nlohmann_json "$stage/share/cmake/"

echo "windows-deps: qtbase (the longest part)" >&2
qt_configure=(-prefix "$stage" -release -opensource -confirm-license
    -xplatform win32-g++ -device-option CROSS_COMPILE=$host- -qt-host-path /usr
    -nomake examples -nomake tests -no-opengl -no-dbus -openssl-runtime
    -system-zlib -system-libjpeg -qt-libpng -qt-freetype -qt-harfbuzz -qt-pcre -no-icu
    -no-feature-tabletevent -no-feature-sql -no-feature-printsupport -no-feature-xml
    -no-feature-concurrent -no-feature-vulkan -no-feature-sessionmanager
    -no-feature-tuiotouch -no-feature-schannel -no-feature-pdf -no-feature-movie
    -no-feature-textmarkdownreader -no-feature-textmarkdownwriter
    -no-feature-graphicsview -no-feature-mdiarea -no-feature-fontdialog -no-feature-colordialog
    -no-feature-wizard -no-feature-undoview -no-feature-lcdnumber -no-feature-dial
    -no-feature-splashscreen -no-feature-toolbox -no-feature-fontcombobox
    -no-feature-keysequenceedit -no-feature-syntaxhighlighter -no-feature-systemtrayicon
    -no-feature-columnview -no-feature-commandlinkbutton
    --
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQUANDLE_WINDOWS_PREFIX="$stage"
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
    -DOPENSSL_ROOT_DIR="$stage" -DOPENSSL_INCLUDE_DIR="$stage/include")
mkdir qt-build
(cd qt-build && "$(tree qt6-base)/configure" "${qt_configure[@]}" > configure.log 2>&1 &&
    cmake --build . --parallel "$jobs" > build.log 2>&1 && cmake --install . > install.log 2>&1) ||
    { echo "windows-deps: qtbase failed; see $work/qt-build" >&2; exit 1; }

echo "windows-deps: QtKeychain" >&2
# On Credential Manager (wincred, in the system's advapi32); no translations, which would need
# Qt's tools for the host.
(cmake -S "$(tree qtkeychain)" -B keychain-build "${cmake_cross[@]}" -DBUILD_WITH_QT6=ON \
    -DBUILD_SHARED_LIBS=ON -DUSE_CREDENTIAL_STORE=ON -DBUILD_TRANSLATIONS=OFF \
    -DECM_MKSPECS_INSTALL_DIR="$stage/mkspecs/modules" > keychain.log &&
    cmake --build keychain-build -j"$jobs" >> keychain.log &&
    cmake --install keychain-build >> keychain.log) ||
    { echo "windows-deps: QtKeychain failed; see $work" >&2; exit 1; }

# The MinGW runtime the programs and Qt's DLLs load.
for dll in /usr/lib/gcc/$host/*-posix/libstdc++-6.dll /usr/lib/gcc/$host/*-posix/libgcc_s_seh-1.dll \
    /usr/$host/lib/libwinpthread-1.dll; do
    install -m 644 "$dll" "$stage/bin/"
done

cd "$cache"
rm -rf "$work"
touch "$prefix/.complete"
# Earlier versions' prefixes are of no more use.
find "$cache" -maxdepth 1 -name 'windows-*' ! -name "windows-$key" -exec rm -rf {} +
echo "$prefix"
