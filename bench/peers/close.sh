#!/usr/bin/env bash
# The time from closing the app's window to the end of its process, as a user closes it: the
# real app under a private X server with a window manager (Xvfb, openbox), in a fresh home, its
# chat's API config pointing at a loopback server that streams a reply slowly and never ends it
# (slow_openai_server.py). Four cases: nothing open (the home page), a chat open, a chat open
# whose chat has an MCP server configured that answers (mcp_server.py; the chat is in agent mode,
# so opening it lists the server's tools), and a reply streaming into an open chat. For the MCP
# case it also prints when the server got the session's goodbye; for the streaming case, when
# the server saw the connection closed, how many pieces it sent after the close, and whether the
# stored reply is the text that arrived.
#
# Needs: xvfb, openbox, wmctrl, xdotool, sqlite3, python3, and imagemagick for the screenshots
# (apt-get install -y xvfb openbox wmctrl xdotool sqlite3 imagemagick). Usage:
#   bench/peers/close.sh [APP] [BEFORE_APP]
# APP defaults to build/release/src/app/vanti; BEFORE_APP, when given, runs in the same rounds.
# VANTI_BENCH_ROUNDS sets the rounds (default 3); VANTI_CLOSE_SHOTS=DIR keeps a screenshot of
# each case before the close and of the chat reopened after it (English, and Chinese with
# VANTI_CLOSE_LANG=zh). VANTI_CLOSE_SETTLE: seconds to wait after the window shows (default 2;
# more for a sanitizer build). VANTI_CLOSE_CASES: the cases to run (default "nothing chat mcp
# streaming").
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
app="${1:-$root/build/release/src/app/vanti}"
before="${2:-}"
rounds="${VANTI_BENCH_ROUNDS:-3}"
lang="${VANTI_CLOSE_LANG:-en}"
shots="${VANTI_CLOSE_SHOTS:-}"
work="$(mktemp -d)"
server_pid=""
mcp_pid=""
x_pid=""
wm_pid=""
cleanup() {
    for pid in $server_pid $mcp_pid $wm_pid $x_pid; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

now_ns() { date +%s%N; }

# The private X server and its window manager.
display=":$(( 90 + RANDOM % 400 ))"
Xvfb "$display" -screen 0 1366x850x24 -nolisten tcp >/dev/null 2>&1 &
x_pid=$!
export DISPLAY="$display"
for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 &
wm_pid=$!
sleep 1

# The loopback model server.
python3 "$here/slow_openai_server.py" "$work/port" "$work/server.log" 0.1 &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port="$(cat "$work/port")"

# The loopback MCP server.
python3 "$here/mcp_server.py" "$work/mcp-port" "$work/mcp.log" &
mcp_pid=$!
for _ in $(seq 100); do [ -s "$work/mcp-port" ] && break; sleep 0.1; done
mcp_port="$(cat "$work/mcp-port")"

# A fresh home: privacy accepted, the window's place and size fixed, the language, and one
# chat whose API config points at the server. With "mcp", the MCP server is configured and
# switched on for the chat, which is in agent mode.
make_home() {
    local home="$1" mcp="${2:-}"
    mkdir -p "$home/config/vanti" "$home/data/vanti/database" "$home/cache" "$home/home"
    cat > "$home/config/vanti/preferences.json" <<JSON
{"has_accepted_privacy":true,"selected_locale":"$lang","window_width":480,"window_height":800,"window_x":40,"window_y":20}
JSON
    local api="{\"id\":\"api-1\",\"apiKey\":\"sk-test\",\"apiBaseUrl\":\"http://127.0.0.1:$port/v1\",\"chatModel\":\"slow-model\"}"
    local extra="" server_sql=""
    if [ "$mcp" = mcp ]; then
        api="${api%\}},\"agentMode\":\"1\"}"
        extra=',"enabled_mcp_servers":{"mcp-1":true}'
        server_sql="CREATE TABLE mcp_servers (id TEXT PRIMARY KEY, name TEXT NOT NULL,
  url TEXT NOT NULL, headers TEXT, is_active INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
INSERT INTO mcp_servers VALUES ('mcp-1', 'Bench', 'http://127.0.0.1:$mcp_port/mcp',
  '{\"X-Api-Key\":\"bench-key\"}', 1, '2026-01-01T10:00:00.000', '2026-01-01T10:00:00.000');"
    fi
    sqlite3 "$home/data/vanti/database/vanti_chat.db" >/dev/null <<SQL
PRAGMA journal_mode=WAL;
CREATE TABLE chats (id TEXT PRIMARY KEY, title TEXT, created_at TEXT, updated_at TEXT, data TEXT);
CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, chat_id TEXT, role TEXT,
  content TEXT, timestamp TEXT, sender TEXT, sender_avatar TEXT, uuid TEXT,
  is_deleted INTEGER DEFAULT 0, is_synced INTEGER DEFAULT 0);
INSERT INTO chats VALUES ('close-chat', 'Slow stream', '2026-01-01T10:00:00.000',
  '2026-01-01T10:00:00.000',
  '{"id":"close-chat","title":"Slow stream","api":$api,"stream_enabled":true$extra}');
$server_sql
SQL
}

# Starts the app in a home and waits for its window; answers the app's pid in $app_pid and the
# window in $win.
start_app() {
    local bin="$1" home="$2"
    HOME="$home/home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
        XDG_CACHE_HOME="$home/cache" QT_QPA_PLATFORM=xcb "$bin" >"$home/app.log" 2>&1 &
    app_pid=$!
    win=""
    for _ in $(seq 600); do
        win="$(xdotool search --pid "$app_pid" --onlyvisible --name . 2>/dev/null | head -1 || true)"
        [ -n "$win" ] && break
        sleep 0.1
    done
    [ -n "$win" ] || { echo "the app's window did not show" >&2; return 1; }
    sleep "${VANTI_CLOSE_SETTLE:-2}" # the first frame and the home page's loads
}

click() { xdotool mousemove --window "$win" "$1" "$2" click 1; sleep "${3:-1}"; }

# The chat tab, then the one chat in its list.
open_chat() {
    click $CHAT_TAB_X $CHAT_TAB_Y
    click $CHAT_ROW_X $CHAT_ROW_Y 3
}

send_turn() {
    click $INPUT_X $INPUT_Y 0.5
    xdotool type --delay 20 "Tell me a long story"
    xdotool key ctrl+Return
}

shot() { [ -n "$shots" ] && import -window root "$shots/$1.png" || true; }

# Closes the window through the window manager (its close button's request) and waits for the
# process to end; answers milliseconds in $took_ms and the close time in $closed_at.
close_and_wait() {
    closed_at=$(now_ns)
    wmctrl -i -c "$win"
    wait "$app_pid" || true
    took_ms=$(( ($(now_ns) - closed_at) / 1000000 ))
}

# Positions in the 480 x 800 window (the bottom bar's chat tab, the first chat row, the input).
CHAT_TAB_X=${CHAT_TAB_X:-240}; CHAT_TAB_Y=${CHAT_TAB_Y:-770}
CHAT_ROW_X=${CHAT_ROW_X:-240}; CHAT_ROW_Y=${CHAT_ROW_Y:-130}
INPUT_X=${INPUT_X:-200};       INPUT_Y=${INPUT_Y:-760}

run_case() {
    local label="$1" bin="$2" kind="$3" round="$4"
    local home="$work/home-$label-$kind-$round"
    make_home "$home" "$([ "$kind" = mcp ] && echo mcp || true)"
    start_app "$bin" "$home"
    local note=""
    case "$kind" in
    nothing) shot "$label-$kind-$lang" ;;
    chat) open_chat; shot "$label-$kind-$lang" ;;
    mcp)
        : > "$work/mcp.log"
        open_chat
        for _ in $(seq 100); do grep -q " rpc tools/list" "$work/mcp.log" && break; sleep 0.1; done
        grep -q " rpc tools/list" "$work/mcp.log" || echo "the chat did not list the MCP tools" >&2
        shot "$label-$kind-$lang"
        ;;
    streaming)
        : > "$work/server.log"
        open_chat
        send_turn
        for _ in $(seq 200); do grep -q " piece 10 " "$work/server.log" && break; sleep 0.1; done
        shot "$label-$kind-$lang"
        ;;
    esac
    close_and_wait
    if [ "$kind" = mcp ]; then
        local bye listed
        # The goodbye of the session open at the close (the chat may have ended an earlier one).
        bye=$(awk -v t="$closed_at" '$2 == "goodbye" && $1 > t { print $1; exit }' "$work/mcp.log")
        listed=$(grep -c " rpc tools/list" "$work/mcp.log" || true)
        note=" tools_listed=$listed goodbye_after_ms=$([ -n "$bye" ] && echo $(( (bye - closed_at) / 1000000 )) || echo never)"
    fi
    if [ "$kind" = streaming ]; then
        local closed sent_after before_close all stored
        closed=$(awk '$2 == "closed" { print $1; exit }' "$work/server.log")
        sent_after=$(awk -v t="$closed_at" '$2 == "piece" && $1 > t' "$work/server.log" | wc -l)
        before_close=$(awk -v t="$closed_at" '$2 == "piece" && $1 <= t' "$work/server.log" | wc -l)
        all=$(awk '$2 == "piece" { printf "%s ", $4 }' "$work/server.log")
        stored=$(sqlite3 "$home/data/vanti/database/vanti_chat.db" \
            "SELECT content FROM messages WHERE role = 'assistant' AND is_deleted = 0 ORDER BY id DESC LIMIT 1")
        # The stored reply is the pieces that reached the app before it handled the close:
        # whole pieces from the first on ("wordN " each), nothing else.
        local stored_pieces=$(( $(printf '%s' "$stored" | tr -cd ' ' | wc -c) ))
        local match=no
        case "$all" in "$stored"*) [ "${stored: -1}" = " " ] && match=yes ;; esac
        note=" connection_closed_after_ms=$([ -n "$closed" ] && echo $(( (closed - closed_at) / 1000000 )) || echo never)"
        note+=" pieces_sent_before_close=$before_close pieces_sent_after_close=$sent_after"
        note+=" pieces_stored=$stored_pieces stored_is_a_whole_prefix=$match"
        if [ -n "$shots" ] && [ "$round" = 1 ]; then
            # The chat reopened after the restart, with the stored partial reply.
            start_app "$bin" "$home"
            open_chat
            shot "$label-reopened-$lang"
            wmctrl -i -c "$win"; wait "$app_pid" || true
        fi
    fi
    echo "$label $kind round=$round close_to_exit_ms=$took_ms$note load=\"$(cut -d' ' -f1-3 /proc/loadavg)\""
}

for round in $(seq "$rounds"); do
    for kind in ${VANTI_CLOSE_CASES:-nothing chat mcp streaming}; do
        run_case after "$app" "$kind" "$round"
        if [ -n "$before" ]; then run_case before "$before" "$kind" "$round"; fi
    done
done
