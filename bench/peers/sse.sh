#!/usr/bin/env bash
# bench_sse's BM_SseChatChunks50MB against eventsource-parser 3.1.1 on node 20, one core each.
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
ours() { # $1 binary
    taskset -c "$one" "$1" --benchmark_filter='BM_SseChatChunks50MB' --benchmark_format=csv \
        2>/dev/null | awk -F, '/BM_SseChatChunks50MB/ { n = split($0, f, ","); print f[n] }' |
        awk '{ printf "%.2f", $1 / 1e6 }'
}
for round in $(seq "${VANTI_BENCH_ROUNDS:-3}"); do
    echo "round $round, load $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "  eventsource-parser: $(taskset -c "$one" node "$here/sse_eventsource_parser.mjs" "$peer" |
        awk '{ printf "%.2f", $2 / 1e6 }') M events/s"
    echo "  ours:               $(ours "$build/bench/bench_sse") M events/s"
    if [ -n "$before" ]; then
        echo "  before:             $(ours "$before") M events/s"
    fi
done
