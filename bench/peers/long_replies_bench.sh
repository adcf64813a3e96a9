#!/usr/bin/env bash
# The long replies benches row by row, each with the load average beside it, painting on a
# virtual display (QT_QPA_PLATFORM=xcb under Xvfb) as the app does there.
#
# Usage: bench/peers/long_replies_bench.sh BUILD_DIR [OUT_FILE] [REPETITIONS]
#   BUILD_DIR: a Release build with -DVANTI_BUILD_BENCH=ON (bench_chat_open, bench_chat_stream).
#   OUT_FILE:  where the figures go (Markdown; default: standard output).
# Environment: LONG_REPLIES_ROWS, a regular expression of the rows to run (default: all);
#   LONG_REPLIES_PLATFORM=offscreen paints offscreen instead of on the virtual display.
set -euo pipefail
build="${1:?usage: $0 BUILD_DIR [OUT_FILE] [REPETITIONS]}"
out="${2:-/dev/stdout}"
reps="${3:-3}"
rows="${LONG_REPLIES_ROWS:-.}"
platform="${LONG_REPLIES_PLATFORM:-xcb}"
work="$(mktemp -d /tmp/long-replies-bench.XXXXXX)"
pids=()
cleanup() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
trap "exit 1" INT TERM
if [ "$platform" = xcb ]; then
    command -v Xvfb >/dev/null || { echo "Xvfb is missing: apt-get install -y xvfb" >&2; exit 1; }
    exec 3>"$work/display"
    Xvfb -displayfd 3 -screen 0 1400x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    pids+=($!)
    exec 3>&-
    for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
    export DISPLAY=":$(cat "$work/display")"
fi
export QT_QPA_PLATFORM="$platform"

row_names() { # BENCH: the rows it lists
    "$build/bench/$1" --benchmark_list_tests=true
}
{
    echo "Build: $build ($(grep -m1 CMAKE_BUILD_TYPE: "$build/CMakeCache.txt" | cut -d= -f2)), platform $platform, $reps repetition(s) per row, $(nproc) cores."
    echo
    echo '| row | figures per repetition | load before (1/5/15 min) | load after |'
    echo '| --- | --- | --- | --- |'
} >"$out"
for bench in bench_chat_open bench_chat_stream; do
    for row in $(row_names "$bench" | grep -E "$rows"); do
        before="$(cut -d' ' -f1-3 /proc/loadavg)"
        "$build/bench/$bench" --benchmark_filter="^${row}\$" --benchmark_repetitions="$reps" \
            --benchmark_report_aggregates_only=false --benchmark_format=json \
            >"$work/row.json" 2>"$work/row.err" || true
        after="$(cut -d' ' -f1-3 /proc/loadavg)"
        figures="$(python3 - "$work/row.json" <<'PY'
import json, sys
try:
    data = json.load(open(sys.argv[1]))
except Exception as e:
    print("(no figures: %s)" % e); sys.exit()
keys = ["max_stall_ms", "max_own_stall_ms", "max_busy_ms", "stream_max_busy_ms",
        "stream_max_stall_ms", "stream_max_own_stall_ms", "send_ms", "steps", "rss_held_mb",
        "opened", "at_bottom", "error_message"]
runs = [b for b in data.get("benchmarks", []) if b.get("run_type") == "iteration"]
parts = []
for b in runs:
    fig = ", ".join("%s %s" % (k, ("%.1f" % b[k]) if isinstance(b[k], float) else b[k])
                    for k in keys if k in b)
    parts.append("%s (%.0f ms)" % (fig, b.get("real_time", 0)))
print("; ".join(parts) if parts else "(no run)")
PY
)"
        echo "| $row | $figures | $before | $after |" >>"$out"
        grep -v '^\s*$' "$work/row.err" | grep -iv "^\*\*\*\|warning" | head -3 | sed 's/^/    /' >>"$out" || true
    done
done
