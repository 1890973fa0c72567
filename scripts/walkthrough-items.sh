#!/usr/bin/env bash
# Walks through the Listed page's items as a seller would and draws docs/items-*.png from the real
# window: an ad sold on both marketplaces, marked sold on one with the other taken down, a second
# ad re-listed under a price rule, and a restart that must keep all of it. The companion programs
# are the tests' stand-in; the window runs under its own Xvfb display, with no window manager, and
# is driven with xdotool at the places it has at 1400 x 900 with Qt's default fonts.
# Usage: scripts/walkthrough-items.sh [BUILD_DIR]   (built targets Quandle and fakecompanion)
# Needs Xvfb, xdotool, xwd, ImageMagick's convert and a C compiler with the X11 headers.
set -euo pipefail
cd "$(dirname "$0")/.."
docs=$(pwd)/docs
build_dir=$(cd "${1:-build}" && pwd)
walk=$(mktemp -d)
display=:$((70 + RANDOM % 20))
fail() { echo "walkthrough-items: $*" >&2; exit 1; }

xvfb_pid=
app_pid=
cleanup() {
    [ -z "$app_pid" ] || kill "$app_pid" 2>/dev/null || true
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$walk"
}
trap cleanup EXIT

# The install layout the program looks for: its companions in folders beside it.
mkdir -p "$walk/app/VovizodiZede" "$walk/app/DozidozAzad" "$walk/home" "$walk/fake"
cp "$build_dir/Quandle" "$build_dir/Current_Version.txt" "$walk/app/"
cp "$build_dir/tests/fakecompanion" "$walk/app/VovizodiZede/VovizodiZede"
cp "$build_dir/tests/fakecompanion" "$walk/app/DozidozAzad/DozidozAzad"
printf 'out FaceBook_Listing_Start:[1490011777]FaceBook_Listing_Title:[Oak desk]\\r\\n\n' \
    > "$walk/fake/VovizodiZede.script"
# Each Gumtree run reports a listing number of its own.
for n in 1 2 3 4 5 6; do
    printf 'out GumTree_Listing_Start:[G-441%d] GumTree_Listing_Complete\\r\\n\n' "$n" \
        > "$walk/fake/DozidozAzad.$n.script"
done
convert -size 800x600 xc:tan "$walk/desk.jpg"
convert -size 800x600 xc:sienna "$walk/chair.jpg"

# A window manager's close button: WM_DELETE_WINDOW, so that the program closes as a seller's does.
cat > "$walk/wmclose.c" << 'EOF'
#include <X11/Xlib.h>
#include <stdlib.h>
int main(int argc, char **argv)
{
    Display *d = XOpenDisplay(NULL);
    if (argc != 2 || !d)
        return 1;
    XEvent ev = {0};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = (Window)strtoul(argv[1], NULL, 0);
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = XInternAtom(d, "WM_DELETE_WINDOW", False);
    XSendEvent(d, ev.xclient.window, False, NoEventMask, &ev);
    XCloseDisplay(d);
    return 0;
}
EOF
cc -o "$walk/wmclose" "$walk/wmclose.c" -lX11

export DISPLAY=$display
Xvfb "$display" -screen 0 1400x900x24 > /dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do xdpyinfo > /dev/null 2>&1 && break; sleep 0.1; done

list=$walk/home/.local/share/Quandle/Temp/List

start_app() {
    (
        unset XDG_DATA_HOME
        HOME=$walk/home QUANDLE_FAKE_DIR=$walk/fake QT_QPA_PLATFORM=xcb \
            exec "$walk/app/Quandle" > "$walk/quandle.out" 2>&1
    ) &
    app_pid=$!
    main=
    for _ in $(seq 100); do
        for w in $(xdotool search --onlyvisible --name '^Quandle$' 2>/dev/null); do
            [ "$(xdotool getwindowgeometry "$w" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')" \
                -gt 1000 ] && main=$w
        done
        [ -n "$main" ] && break
        sleep 0.1
    done
    [ -n "$main" ] || fail "the window did not show"
    sleep 1
}

close_app() {
    "$walk/wmclose" "$main"
    for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$app_pid" 2>/dev/null; then fail "the window did not close"; fi
    app_pid=
}

click() { xdotool mousemove --window "$1" "$2" "$3" click 1; sleep 0.6; }
type_text() { xdotool type --delay 25 "$1"; }
# The window that showed last: a combo box's list or a tooltip.
newest() { xdotool search --onlyvisible --name '.*' 2>/dev/null | tail -1; }
dialog() {
    local w
    w=$(timeout 20 xdotool search --sync --onlyvisible --name "^$1\$" | tail -1) ||
        fail "no window \"$1\" showed"
    echo "$w"
}
pos() { xdotool getwindowgeometry "$1" | sed -n 's/.*Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p'; }
shot() { xwd -id "$main" | convert xwd:- "$1"; }
# With no window manager a dialog is a window of its own: drawn over the page where it sits.
shot_over() {
    local mx my dx dy
    read -r mx my < <(pos "$main")
    read -r dx dy < <(pos "$1")
    xwd -id "$main" | convert xwd:- "$walk/main.png"
    xwd -id "$1" | convert xwd:- -bordercolor '#5a5a5a' -border 1 "$walk/dialog.png"
    convert "$walk/main.png" "$walk/dialog.png" -geometry +$((dx - mx - 1))+$((dy - my - 1)) \
        -composite "$2"
}
args_of() { tr '\0' '|' < "$walk/fake/$1.args"; }

# An ad typed on the Main page: title, description, price, condition and category (the rows
# below the current one in their lists), and a photo through the file dialog.
type_ad() {
    click "$main" 26 13
    click "$main" 122 572
    click "$main" 200 60
    type_text "$1"
    click "$main" 200 150
    type_text "$2"
    click "$main" 60 297
    type_text "$3"
    click "$main" 200 344
    click "$(newest)" 60 "$4"
    click "$main" 200 527
    click "$(newest)" 60 33
    click "$main" 43 572
    click "$(dialog Open)" 300 358
    type_text "$5"
    xdotool key Return
    sleep 1.5
}

# Waits for the companion run that leaves NAME.args, and for its report to be taken in.
await_post() {
    for _ in $(seq 50); do [ -e "$walk/fake/$1.args" ] && break; sleep 0.1; done
    [ -e "$walk/fake/$1.args" ] || fail "no companion run $1"
    sleep 1.5
}

sell() {
    click "$main" 1083 572
    await_post "$1"
}

start_app
# 1. One item on both marketplaces.
type_ad "Oak desk" "Solid oak writing desk, two drawers, light wear on top." 40 55 "$walk/desk.jpg"
click "$main" 437 60
click "$main" 437 84
sell DozidozAzad.1
[ -e "$walk/fake/VovizodiZede.1.args" ] || fail "Facebook's companion did not run"
click "$main" 82 13
click "$main" 120 88
# The listings pane shows both listings in full.
xdotool mousemove --window "$main" 562 298 mousedown 1 sleep 0.2 mousemove --window "$main" 562 260 \
    sleep 0.2 mousemove --window "$main" 562 230 sleep 0.2 mouseup 1
sleep 0.6
shot "$docs/items-both-marketplaces.png"
grep -q '"number":"1490011777".*"number":"G-4411"' "$list/Items.json" ||
    fail "the item does not hold both listings: $(cat "$list/Items.json")"

# 2. Sold on Gumtree for 38; Facebook's ad is to be taken down.
click "$main" 192 572
sold=$(dialog "Mark sold")
click "$sold" 205 49
click "$(newest)" 40 22
click "$sold" 140 107
xdotool key ctrl+a
type_text 38
shot_over "$sold" "$docs/items-mark-sold.png"
click "$sold" 89 174
takedown=$(dialog "Take down")
shot_over "$takedown" "$docs/items-take-down.png"
click "$takedown" 340 79
click "$takedown" 394 79
grep -q '"state":"taken down"' "$list/Items.json" || fail "the Facebook listing is not taken down"
grep -q '"sold":{"date":"[0-9-]*","price":38,"marketplace":"gumtree"}' "$list/Items.json" ||
    fail "the sale is not recorded: $(cat "$list/Items.json")"
click "$takedown" 451 131

# 3. A second ad, on Gumtree only, listed in the first run.
type_ad "Pine chair" "Pine kitchen chair, sturdy, a few scuffs on the legs." 20 77 "$walk/chair.jpg"
click "$main" 437 84
sell DozidozAzad.2
close_app

start_app
click "$main" 120 116
# 10 % every 7 days: not due on the day it was listed, so Re-Sell asks nothing.
click "$main" 1076 265
rule=$(dialog "Price rule")
click "$rule" 17 40
click "$rule" 127 126
click "$rule" 205 126
xdotool key ctrl+a
type_text 7
click "$rule" 344 230
click "$main" 40 572
await_post DozidozAzad.3
args_of DozidozAzad.3 | grep -q '|Pine chair|.*|20|' || fail "not re-listed at 20: $(args_of DozidozAzad.3)"
# After the first re-list: that one has been, so this Re-Sell proposes 10 % off.
click "$main" 82 13
click "$main" 1076 265
rule=$(dialog "Price rule")
click "$rule" 127 97
click "$rule" 344 244
click "$main" 40 572
prices=$(dialog 'Re-list at these prices\?')
shot_over "$prices" "$docs/items-resell-price.png"
[ ! -e "$walk/fake/DozidozAzad.4.args" ] || fail "posted before the price was accepted"
click "$prices" 360 130
await_post DozidozAzad.4
args_of DozidozAzad.4 | grep -q '|Pine chair|.*|18|' || fail "not re-listed at 18: $(args_of DozidozAzad.4)"
cp "$list/Items.json" "$walk/Items.before-restart.json"
close_app

# 4. A restart keeps the items as they were left.
start_app
cmp -s "$list/Items.json" "$walk/Items.before-restart.json" || fail "the items changed on restart"
click "$main" 82 13
shot "$walk/after-restart.png"
close_app
[ ! -e "$walk/fake/DozidozAzad.5.args" ] || fail "a post more than asked for: $(args_of DozidozAzad.5)"
ls "$docs"/items-*.png
