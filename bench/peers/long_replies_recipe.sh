#!/usr/bin/env bash
# Long replies as a new user meets them: the real app under a virtual display, its API pointed
# at a loopback server that streams each reply in events of 4,000 characters, and screenshots
# of what the window shows.
#
# Usage: bench/peers/long_replies_recipe.sh BUILD_DIR OUT_DIR
#   BUILD_DIR: a build folder with the app (BUILD_DIR/src/app/vanti), Release for figures.
#   OUT_DIR:   where the screenshots go (PNG, 420 x 800 unless the name says otherwise) and
#              recipe.log, what was done, in order.
# Needs: Xvfb xdotool import (imagemagick) python3. On Debian:
#   apt-get install -y xvfb xdotool imagemagick x11-utils
# Environment: RECIPE_PAGES_MAX (default 80) bounds the pages taken per reply;
#   RECIPE_PAGES_1MB (default 40) the pages taken of the 1 MB reply of lines;
#   RECIPE_PARTS ("1 2 3 4" by default) picks the parts to run:
#     1: a new chat, four replies streamed one after the other (the code block of 30,000
#        characters, the table of 20,124, one line of 30,000, a short one), then the list's
#        top and Page Down screen by screen;
#     2: a new chat, two prose replies of 7,000 characters and one of 40,000; scrolled into the
#        last, the window widened from 420 to 900 px (a shot at once and one after 2 s), then
#        narrowed back; and the top and Page Down screen by screen;
#     3: a chat per text of the cuts: 1 MB of `Line n {"k":n}` lines, a list numbered "1." on
#        every item with an indented code block in each item (200 and 400 items); the top of
#        each and Page Down screen by screen (the code block is in part 1);
#     4: a 1 MB reply with a details block and one with a think block, each block opened by a
#        click on its header.
# Each wait is for an event: the window mapped (xdotool search --sync), the server's count of
# finished streams, the picture of the list no longer changing (two equal grabs); a settle of
# a fraction of a second at most between steps, never a long blind sleep.
set -euo pipefail

build="${1:?usage: $0 BUILD_DIR OUT_DIR}"
out="${2:?usage: $0 BUILD_DIR OUT_DIR}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
app="$build/src/app/vanti"
[ -x "$app" ] || { echo "no app at $app" >&2; exit 1; }
for tool in Xvfb xdotool import python3; do
    command -v "$tool" >/dev/null || {
        echo "$tool is missing: apt-get install -y xvfb xdotool imagemagick x11-utils" >&2
        exit 1
    }
done
pages_max="${RECIPE_PAGES_MAX:-80}"
pages_1mb="${RECIPE_PAGES_1MB:-40}"
parts="${RECIPE_PARTS:-1 2 3 4}"
width=420
height=800

mkdir -p "$out"
out="$(cd "$out" && pwd)"
work="$(mktemp -d /tmp/long-replies-recipe.XXXXXX)"
log="$out/recipe.log"
: >"$log"
say() { echo "$(date +%H:%M:%S) $*" | tee -a "$log"; }

pids=()
cleanup() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
trap "exit 1" INT TERM

# ---- the loopback server ----
python3 "$here/long_replies_server.py" --port-file "$work/port" --log "$out/server.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
port="$(cat "$work/port")"
say "server on 127.0.0.1:$port"

status() { # prints the server's count of finished streams
    python3 - "$port" <<'EOF'
import json, sys, urllib.request
with urllib.request.urlopen(f"http://127.0.0.1:{sys.argv[1]}/_recipe/status", timeout=5) as r:
    print(json.load(r)["finished"])
EOF
}

# ---- a fresh home, its preferences seeded: consent given, one API on the server ----
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" \
    XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME/vanti" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
python3 - "$port" "$XDG_CONFIG_HOME/vanti/preferences.json" <<'EOF'
import json, sys
port, path = sys.argv[1], sys.argv[2]
api = {"id": "recipe-api", "name": "Loopback", "apiSpec": "openai", "apiKey": "sk-recipe",
       "apiBaseUrl": f"http://127.0.0.1:{port}/v1", "chatModel": "m", "isActive": "true"}
prefs = {"has_accepted_privacy": True, "api_configs": json.dumps([api])}
with open(path, "w") as f:
    json.dump(prefs, f)
EOF

# ---- the display and the app ----
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1400x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")"
export QT_QPA_PLATFORM=xcb
say "display $DISPLAY"

"$app" >"$out/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)
# The window, found by the process that maps it (or by its class, should the pid be unset);
# the bound is for a start that never shows one.
win="$(timeout 180 xdotool search --sync --onlyvisible --pid "$app_pid" 2>/dev/null | head -1 || true)"
[ -n "$win" ] || win="$(timeout 30 xdotool search --sync --onlyvisible --classname vanti | head -1 || true)"
[ -n "$win" ] || { say "the app showed no window (see $out/app.log)"; exit 1; }
xdotool windowmove "$win" 0 0
xdotool windowsize --sync "$win" "$width" "$height" 2>/dev/null || xdotool windowsize "$win" "$width" "$height"
say "window $win at ${width}x${height}"

# ---- helpers ----
click() { xdotool mousemove --window "$win" "$1" "$2" click 1; }
key() { xdotool windowfocus --sync "$win" 2>/dev/null || true; xdotool key --clearmodifiers "$@"; }
grab_raw() { import -window "$win" -crop "${1}" rgb:- 2>/dev/null | md5sum | cut -d' ' -f1; }
shot() { # NAME: a screenshot of the window
    import -window "$win" "$out/$1.png"
    say "shot $1.png"
}
# Waits until the list's picture (the window less its input row) is the same in two grabs
# 150 ms apart, at most ~6 s (a caret blinks in the input box, so that row is left out).
list_area() { local g; g="$(xdotool getwindowgeometry "$win" | awk '/Geometry/{print $2}')";
    echo "${g%x*}x$(( ${g#*x} - 120 ))+0+0"; }
settle() {
    local area prev cur i
    area="$(list_area)"
    prev="$(grab_raw "$area")"
    for i in $(seq 40); do
        sleep 0.15
        cur="$(grab_raw "$area")"
        [ "$cur" = "$prev" ] && return 0
        prev="$cur"
    done
    say "(the picture still changed after 6 s)"
}
# Waits for the server to have finished `n` streams, then for the picture to settle.
wait_streams() {
    local n="$1" i
    for i in $(seq 1200); do
        [ "$(status)" -ge "$n" ] && break
        sleep 0.1
    done
    [ "$(status)" -ge "$n" ] || { say "stream $n did not finish"; exit 1; }
    settle
}
streams=0
send() { # NAME: asks for the reply NAME and waits until it has streamed and settled
    click "$input_x" "$input_y"
    xdotool type --delay 5 "reply:$1 please"
    key ctrl+Return
    streams=$((streams + 1))
    say "sent reply:$1"
    wait_streams "$streams"
}
# The scroll bar's own menu (a right-click on the bar), its entry `downs` steps down:
# 2 "Top", 5 "Page down" (after "Scroll here", "Top", "Bottom", "Page up").
bar_menu() {
    xdotool mousemove --window "$win" "$bar_x" "$bar_y" click 3
    sleep 0.2
    local i keys=()
    for i in $(seq "$1"); do keys+=(Down); done
    xdotool key "${keys[@]}" Return
}
# The list's top: "Top" in the scroll bar's own menu, again once the heights above settled.
# (Dragging the handle a second time would press the trough below it: a page down.)
to_top() {
    local i
    for i in 1 2; do
        bar_menu 2
        settle
    done
}
# A screen further down: a click on the bar's trough under the handle (a page step, as the
# Page Down key makes).
page_step() { click "$bar_x" $((height - 84)); settle; }
# Screen by screen from where the list is, a shot per screen, until two screens are the same
# (the bottom) or `max` screens.
page_down() { # PREFIX MAX
    local prefix="$1" max="$2" page=0 prev="" cur
    while :; do
        cur="$(grab_raw "$(list_area)")"
        [ "$cur" = "$prev" ] && { say "$prefix: the bottom after $page screens"; break; }
        shot "$(printf '%s_page-%03d' "$prefix" "$page")"
        prev="$cur"
        page=$((page + 1))
        [ "$page" -ge "$max" ] && { say "$prefix: stopped at $max screens"; break; }
        page_step
    done
}
# Back to the chat list: the arrow at the left of the chat's title bar, pressed twice (the
# first press only asks to press again).
back() { click 24 28; sleep 0.3; click 24 28; settle; }
new_chat() {
    click "$add_x" "$add_y"
    local dialog
    dialog="$(xdotool search --sync --onlyvisible --name '^New conversation$' | head -1)"
    xdotool windowfocus --sync "$dialog" 2>/dev/null || true
    settle
    # Save, at the right of the dialog's title bar.
    local g; g="$(xdotool getwindowgeometry "$dialog" | awk '/Geometry/{print $2}')"
    xdotool mousemove --window "$dialog" $(( ${g%x*} - save_from_right )) "$save_y" click 1
    settle
    # The new chat is the list's first row: open it.
    click "$first_chat_x" "$first_chat_y"
    settle
    say "new chat"
}

# ---- places in the window (420 x 800) ----
input_x=180; input_y=$((height - 34))  # the message input box
add_x=$((width - 28)); add_y=24          # "New conversation" in the chat list's title bar
bar_x=$((width - 7)); bar_y=$((height - 200)) # the message list's scroll bar (the list fills the lower part)
chat_tab_x=$((width / 2)); chat_tab_y=$((height - 25))
first_chat_x=$((width / 2)); first_chat_y=85
save_from_right=30; save_y=28          # "Save" in the new chat dialog's title bar
header_x=90; header_y=680             # a closed block's header in the 1 MB replies of part 4

settle
shot start
click "$chat_tab_x" "$chat_tab_y"
settle
shot chat-list

for part in $parts; do
    case "$part" in
    1)
        new_chat
        shot item1_new-chat
        for reply in code30k table20k line30k short; do
            send "$reply"
            shot "item1_after-streaming-$reply"
        done
        to_top
        page_down item1_code-table-line-short_from-top "$pages_max"
        back
        ;;
    2)
        new_chat
        for reply in prose7k_a prose7k_b prose40k; do send "$reply"; done
        shot item2_after-streaming-prose40k
        # Into the 40,000-character reply: wheel steps up over the list, a few screens from the
        # bottom (the list fills the lower part of the window by default).
        for _ in $(seq 40); do xdotool mousemove --window "$win" 200 $((height - 200)) click 4; done
        settle
        shot item2_prose40k_scrolled-in_420
        xdotool windowsize "$win" 900 "$height"
        sleep 0.1
        shot item2_prose40k_widened-900_at-once
        sleep 2
        shot item2_prose40k_widened-900_after-2s
        settle
        shot item2_prose40k_widened-900_settled
        xdotool windowsize "$win" "$width" "$height"
        sleep 0.1
        shot item2_prose40k_narrowed-420_at-once
        sleep 2
        shot item2_prose40k_narrowed-420_after-2s
        to_top
        page_down item2_prose7k-7k-40k_from-top "$pages_max"
        back
        ;;
    3)
        for reply in lines1mb lazylist lazylist_long; do
            new_chat
            send "$reply"
            shot "item3_${reply}_after-streaming"
            to_top
            if [ "$reply" = lines1mb ]; then
                page_down "item3_${reply}_from-top" "$pages_1mb"
            else
                page_down "item3_${reply}_from-top" "$pages_max"
            fi
            back
        done
        ;;
    4)
        for reply in details1mb think1mb; do
            new_chat
            send "$reply"
            # Closed, the chat fits the view: it has no scroll bar to page with, and the block's
            # header stands at the same place in both replies, under the question.
            shot "item4_${reply}_after-streaming_closed"
            click "$header_x" "$header_y"
            settle
            shot "item4_${reply}_opened"
            page_down "item4_${reply}_opened_from-header" 4
            bar_menu 3
            settle
            shot "item4_${reply}_opened_bottom"
            back
        done
        ;;
    esac
done
say "done: $(ls "$out"/*.png | wc -l) screenshots in $out"
