#!/usr/bin/env bash
# Builds the Windows installer from a Windows build folder and tries it as a seller would, under
# Wine in a fresh prefix: a silent install for the user alone, the installed Quandle started with
# Windows' own platform on a virtual display until its window shows, the companions and the
# estimation service where Quandle looks for them and able to start, then a silent uninstall
# that takes the program away and leaves the seller's workspace.
# Usage: scripts/check-installer.sh BUILD_DIR [SCREENSHOT_FOLDER]
# (pictures of the installed program's pages go to SCREENSHOT_FOLDER: xdotool and ImageMagick)
set -euo pipefail
build_dir=$(realpath "$1")
shots=${2:+$(realpath "$2")}
cd "$(dirname "$0")/.."
fail() { echo "check-installer: $*" >&2; exit 1; }

(cd "$build_dir" && cpack -G NSIS > cpack.log 2>&1) || { cat "$build_dir/cpack.log"; fail "cpack failed"; }
installer=$(ls "$build_dir"/Quandle-*-win64.exe)
echo "check-installer: built $(basename "$installer") ($(du -m "$installer" | cut -f1) MB)"

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
    WINEPREFIX=$work/prefix wineserver -k 2> /dev/null || true
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine hands the program no QT_ variable but WINEQT_ ones: none here, Windows' platform it is.
unset QT_QPA_PLATFORM WINEQT_QPA_PLATFORM
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1366x768x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
wineboot -i > "$work/boot.log" 2>&1 && wineserver -w || { cat "$work/boot.log"; fail "no Wine prefix"; }

wine "$installer" /S > "$work/install.log" 2>&1 < /dev/null
wineserver -w
users=$WINEPREFIX/drive_c/users/$(id -un)
installed=$users/AppData/Local/Programs/Quandle
for file in Quandle.exe Current_Version.txt quandle-estimate-server.exe \
    VovizodiZede/VovizodiZede.exe DozidozAzad/DozidozAzad.exe platforms/qwindows.dll \
    tls/qopensslbackend.dll libssl-3-x64.dll libqt6keychain.dll Uninstall.exe; do
    [ -f "$installed/$file" ] || fail "the installer left out $file"
done
[ -f "$users/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Quandle/Quandle.lnk" ] ||
    fail "no Start-menu entry"
echo "check-installer: installed for the user alone in $installed"

# The companions and the service start from where they are (their libraries found).
out=$work/out.txt
wine "$installed/quandle-estimate-server.exe" --help > "$out" 2>&1 < /dev/null ||
    { cat "$out"; fail "the installed estimation service does not start"; }
grep -q "Usage: quandle-estimate-server" "$out" || { cat "$out"; fail "the service said no usage"; }
for companion in VovizodiZede DozidozAzad; do
    wine "$installed/$companion/$companion.exe" --version > "$out" 2>&1 < /dev/null ||
        { cat "$out"; fail "the installed $companion does not start"; }
    grep -q "quandle-post-assistant" "$out" || { cat "$out"; fail "$companion did not say who it is"; }
done

wine "$installed/Quandle.exe" > "$work/quandle.log" 2>&1 < /dev/null &
disown
window=""
for _ in $(seq 120); do
    window=$(xwininfo -root -tree 2> /dev/null | awk '$2 == "\"Quandle\":" { print $1; exit }')
    [ -n "$window" ] && break
    sleep 0.5
done
[ -n "$window" ] || { cat "$work/quandle.log"; fail "the installed Quandle showed no window"; }
echo "check-installer: the installed Quandle shows its window"
sleep 3
workspace=$users/AppData/Local/Quandle
[ -d "$workspace" ] || fail "Quandle made no workspace in %LOCALAPPDATA%"
# Pictures of its pages for the documentation: it opens on "Listed"; Ctrl+Tab goes on.
if [ -n "$shots" ]; then
    mkdir -p "$shots"
    for page in tabCurrentSales tabDebug tabMain; do
        xwd -id "$window" -display "$display" | convert xwd:- "$shots/windows-$page.png"
        xdotool key --window "$window" ctrl+Tab
        sleep 1
    done
fi
wineserver -k
wineserver -w

wine "$installed/Uninstall.exe" /S > "$work/uninstall.log" 2>&1 < /dev/null
wineserver -w
[ ! -e "$installed/Quandle.exe" ] || fail "the uninstaller left Quandle.exe"
[ ! -e "$installed" ] || fail "the uninstaller left $(find "$installed" | head -5)"
[ ! -e "$users/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Quandle" ] ||
    fail "the uninstaller left the Start-menu entry"
[ -d "$workspace" ] || fail "the uninstaller took the seller's workspace"
echo "check-installer: uninstalled; the workspace stays"
