#!/usr/bin/env bash
# Runs a Windows program under Wine as a Windows user would start it, with the libraries of the
# Windows build found and fonts given: the test runner of the Windows build.
# Usage: scripts/wine-run.sh [--dll-dir DIR]... [--wineprefix DIR] PROGRAM.exe [ARGUMENT...]
set -uo pipefail
dll_dirs=()
wineprefix=${WINEPREFIX:-}
while (($#)); do
    case $1 in
    --dll-dir) dll_dirs+=("$2"); shift 2 ;;
    --wineprefix) wineprefix=$2; shift 2 ;;
    *) break ;;
    esac
done
[ -n "$wineprefix" ] || { echo "wine-run: no Wine prefix given" >&2; exit 2; }
export WINEPREFIX=$wineprefix WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko install prompts: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="

# Wine maps / to Z:.
windows_path() { local p=$1; p=${p//\//\\}; echo "Z:$p"; }

# A prefix of its own, made once; tests running side by side wait for the first to make it.
mkdir -p "$(dirname "$WINEPREFIX")"
if [ ! -f "$WINEPREFIX/.quandle-ready" ]; then
    (
        flock 9
        if [ ! -f "$WINEPREFIX/.quandle-ready" ]; then
            wineboot -i > "$WINEPREFIX.boot.log" 2>&1 && wineserver -w && touch "$WINEPREFIX/.quandle-ready" ||
                { cat "$WINEPREFIX.boot.log" >&2; exit 1; }
        fi
    ) 9> "$WINEPREFIX.lock" || { echo "wine-run: the Wine prefix could not be made" >&2; exit 2; }
fi

path=""
for dir in "${dll_dirs[@]}"; do
    path+="${path:+;}$(windows_path "$dir")"
done
export WINEPATH=$path
# Wine hands the program no QT_ variable from here, only WINEQT_ ones, as QT_.
while IFS='=' read -r name _; do
    [[ $name == QT_* ]] && export "WINE$name=${!name}"
done < <(env)
# Messages on standard error, not the debugger channel; the offscreen platform's fonts.
export WINEQT_FORCE_STDERR_LOGGING=1
fonts=${QUANDLE_WINE_FONTS:-/usr/share/fonts/truetype/dejavu}
export WINEQT_QPA_FONTDIR
WINEQT_QPA_FONTDIR=$(windows_path "$fonts")

# Wine's console host can keep a pipe open long after the program ends: the output goes through
# a file.
out=$(mktemp)
trap 'rm -f "$out"' EXIT
wine "$@" > "$out" 2>&1 < /dev/null
rc=$?
cat "$out"
exit $rc
