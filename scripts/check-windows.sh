#!/usr/bin/env bash
# Compiles every translation unit for 64-bit Windows with MinGW, syntax only, the Windows
# branches included: against the distribution's Qt headers, the generated headers of a build
# folder, and its settings. A file that would not compile for Windows fails the check.
# Usage: scripts/check-windows.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$1
qt=$(dirname "$(find /usr/include -maxdepth 3 -type d -name QtCore -path '*qt6*' | head -1)")
# The libraries' headers alone, without the rest of the Linux system headers.
third=$(mktemp -d)
trap 'rm -rf "$third"' EXIT
mkdir -p "$third/openssl"
ln -s /usr/include/pugixml.hpp /usr/include/pugiconfig.hpp /usr/include/httplib.h "$third/"
ln -s /usr/include/nlohmann "$third/nlohmann"
ln -s /usr/include/boost "$third/boost"
ln -s /usr/include/zlib.h "$third/"
ln -s /usr/include/zconf.h "$third/"
ln -s /usr/include/jpeglib.h /usr/include/jmorecfg.h /usr/include/jerror.h "$third/"
ln -s "$(find /usr/include -name jconfig.h -path '*-linux-gnu*' | head -1)" "$third/"
ln -s /usr/include/openssl/* "$third/openssl/"
ln -sf "$(dirname "$(find /usr/include -name opensslconf.h -path '*-linux-gnu*' | head -1)")"/* \
    "$third/openssl/"
includes=(-I. -Iserver -Itests -I"$build_dir/generated" -isystem "$qt" -isystem "$third")
for module in QtCore QtGui QtWidgets QtNetwork QtTest; do
    includes+=(-isystem "$qt/$module")
done
# The window's generated header and each test's moc output.
while IFS= read -r dir; do
    includes+=(-I"$dir")
done < <(find "$build_dir" -type d -path '*_autogen/include' | sort)
defines=(-DUNICODE -D_UNICODE -DQT_CORE_LIB -DQT_GUI_LIB -DQT_WIDGETS_LIB -DQT_NETWORK_LIB
    -DQT_TESTLIB_LIB -DCPPHTTPLIB_OPENSSL_SUPPORT
    '-DQUANDLE_ESTIMATOR_HOST=""' -DQUANDLE_ESTIMATE_SILENCE_SECONDS=180
    -DQUANDLE_ZOZADIVIV_TIME_LIMIT_SECONDS=300
    '-DQUANDLE_DOTNET_INSTALLER_URL="https://example.org/i.exe"' '-DQUANDLE_DOTNET_INSTALLER_SHA512=""'
    '-DQUANDLE_TEST_DATA="tests/data"' '-DQUANDLE_EXECUTABLE="Quandle.exe"'
    '-DQUANDLE_ESTIMATE_SERVER="quandle-estimate-server.exe"' '-DQUANDLE_SOURCE_DIR="."'
    '-DQUANDLE_COMPANION_DIR="."')
files=(app/*.cpp assistant/*.cpp editor/*.cpp estimate/*.cpp posting/*.cpp register/*.cpp runtime/*.cpp
    DravoLib/*.cpp server/*.cpp tests/*.cpp tests/fakes/*.cpp bench/*.cpp fuzz/*.cpp
    scripts/tools/*.cpp)
# The posix flavour: the programs use std::thread.
compiler=x86_64-w64-mingw32-g++-posix
export compiler
check() {
    local log
    if ! log=$("$compiler" -std=gnu++17 -fsyntax-only "$@" 2>&1); then
        echo "check-windows: ${*: -1} does not compile for Windows:"
        grep -E 'error|note: +[a-z]' <<< "$log" | head -20
        return 1
    fi
}
export -f check
if printf '%s\0' "${files[@]}" |
    xargs -0 -P "$(nproc)" -I{} bash -c 'check "$@"' _ "${defines[@]}" "${includes[@]}" {}; then
    echo "check-windows: ${#files[@]} files compile for Windows"
else
    echo "check-windows: some files do not compile for Windows" >&2
    exit 1
fi
