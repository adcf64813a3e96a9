#!/usr/bin/env bash
# bench_sse's chunk benchmarks against eventsource-parser 3.1.1 on node 20, one core each, on two
# shapes (the full chat-completion chunk and the shortest one) and two modes (parse only, and
# with the UTF-8 decoding of the bytes). Prints events per second of CPU time and our ratio.
# Needs: node 20 and eventsource-parser@3.1.1 installed in a folder outside this repository,
# given as VANTI_PEER_SSE (e.g. mkdir /tmp/peer && cd /tmp/peer && npm install
# eventsource-parser@3.1.1; VANTI_PEER_SSE=/tmp/peer).
# Usage: bench/peers/sse.sh [build folder] [earlier bench_sse]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:-build/bench}"
before="${2:-}"
peer="${VANTI_PEER_SSE:?the folder where eventsource-parser is installed}"
one="${VANTI_BENCH_ONE_CORE:-7}"
ours() { # $1 binary, $2 benchmark name, $3 0 (parse) or 1 (decode)
    taskset -c "$one" "$1" --benchmark_filter="^$2/16384/$3/" --benchmark_format=csv \
        2>/dev/null | awk -F, -v name="$2" 'index($0, name) { n = split($0, f, ","); print f[n] }' |
        awk '{ printf "%.2f", $1 / 1e6 }'
}
theirs() { # $1 shape, $2 mode
    taskset -c "$one" node "$here/sse_eventsource_parser.mjs" "$peer" "$1" "$2" |
        awk '{ printf "%.2f", $2 / 1e6 }'
}
for round in $(seq "${VANTI_BENCH_ROUNDS:-3}"); do
    echo "round $round, load $(cut -d' ' -f1-3 /proc/loadavg)"
    for shape in full short; do
        bench=BM_SseChatChunks50MB
        [ "$shape" = short ] && bench=BM_SseShortChunks50MB
        for mode in parse decode; do
            arg=0
            [ "$mode" = decode ] && arg=1
            peer_rate=$(theirs "$shape" "$mode")
            our_rate=$(ours "$build/bench/bench_sse" "$bench" "$arg")
            line="  $shape/$mode: eventsource-parser $peer_rate, ours $our_rate M events/s ($(
                awk -v a="$our_rate" -v b="$peer_rate" 'BEGIN { printf "%.2fx", a / b }'))"
            if [ -n "$before" ]; then
                before_rate=$(ours "$before" "$bench" "$arg")
                line="$line, before $before_rate ($(
                    awk -v a="$before_rate" -v b="$peer_rate" 'BEGIN { printf "%.2fx", a / b }'))"
            fi
            echo "$line"
        done
    done
done
