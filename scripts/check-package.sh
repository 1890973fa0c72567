#!/usr/bin/env bash
# Builds the Debian package from a configured build folder and checks it as an installation:
# its control data and file list, that its dependencies resolve, the desktop entry, and that the
# installed program starts (offscreen) from a throw-away root and lays out its workspace.
# Usage: scripts/check-package.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(cd "$1" && pwd)
(cd "$build_dir" && rm -f quandle_*.deb && cpack -G DEB > /dev/null)
deb=$(ls "$build_dir"/quandle_*.deb)
fail() { echo "check-package: $*" >&2; exit 1; }

# Read whole first: grep -q ends at its first match, and under pipefail the writer's broken pipe
# would fail the check.
info=$(dpkg-deb --info "$deb")
grep -q '^ Package: quandle$' <<< "$info" || fail "no package name"
grep -q '^ Depends: .*qt6-qpa-plugins.*libqt6widgets6' <<< "$info" \
    || fail "dependencies missing: $(dpkg-deb --field "$deb" Depends)"
# libsecret, which QtKeychain loads only when it runs, so that no tool finds it.
grep -q '^ Depends: .*libsecret-1-0' <<< "$info" ||
    fail "no dependency on libsecret: $(dpkg-deb --field "$deb" Depends)"
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/lib/quandle/Quandle ./usr/lib/quandle/Current_Version.txt ./usr/bin/quandle \
    ./usr/lib/quandle/VovizodiZede/VovizodiZede ./usr/lib/quandle/DozidozAzad/DozidozAzad \
    ./usr/lib/quandle/quandle-estimate-server ./usr/bin/quandle-estimate-server \
    ./usr/share/applications/quandle.desktop \
    ./usr/share/icons/hicolor/scalable/apps/quandle.svg; do
    grep -qx "$path" <<< "$contents" || fail "$path is not in the package"
done
desktop-file-validate packaging/quandle.desktop || fail "the desktop entry is not valid"
# Everything it depends on can be installed here.
if [ "$(id -u)" -eq 0 ]; then
    apt-get install --simulate "$deb" > /dev/null || fail "its dependencies do not resolve"
fi

root=$(mktemp -d)
data=$(mktemp -d)
trap 'kill "${pid:-0}" 2> /dev/null || true; rm -rf "$root" "$data"' EXIT
dpkg-deb -x "$deb" "$root"
[ "$(readlink "$root/usr/bin/quandle")" = ../lib/quandle/Quandle ] || fail "bin/quandle link"
# QtKeychain, once the program links it, comes with the package.
needed=$(readelf -d "$root/usr/lib/quandle/Quandle")
if grep -q 'NEEDED.*libqt6keychain' <<< "$needed"; then
    grep -q '^ Depends: .*libqt6keychain1' <<< "$info" ||
        fail "QtKeychain is not a dependency: $(dpkg-deb --field "$deb" Depends)"
fi
QT_QPA_PLATFORM=offscreen QUANDLE_DATA_HOME="$data" "$root/usr/bin/quandle" &
pid=$!
for _ in $(seq 100); do
    [ -d "$data/Quandle/Temp/List" ] && break
    sleep 0.1
done
[ -d "$data/Quandle/Temp/List" ] || fail "the installed program laid out no workspace"
sleep 1
kill -0 "$pid" 2> /dev/null || fail "the installed program did not keep running"
[ ! -e "$data/Quandle/Temp/Logs/GUIErrorLog.txt" ] \
    || fail "the installed program logged errors: $(cat "$data/Quandle/Temp/Logs/GUIErrorLog.txt")"
# The posting assistant answers as each companion: with nothing to post it says so and ends with 2.
for companion in VovizodiZede DozidozAzad; do
    code=0
    QT_QPA_PLATFORM=offscreen QUANDLE_ASSISTANT_TEST_ANSWER="not posted" \
        "$root/usr/lib/quandle/$companion/$companion" > /dev/null 2>&1 || code=$?
    [ "$code" -eq 2 ] || fail "the installed $companion ended with $code, not 2"
done
echo "check-package: $(basename "$deb") installs and starts"
