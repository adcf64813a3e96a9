#!/usr/bin/env bash
# bench_vectors' BM_SearchBook100k against numpy (1 thread) on the same shape of book.
# Needs: python3-numpy and libopenblas0-pthread (Debian 12).
# Usage: bench/peers/vector_search.sh [build folder] [earlier bench_vectors]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:-build/bench}"
before="${2:-}"
cores="${VANTI_BENCH_CORES:-2-7}"   # ours spreads a search over these
one="${VANTI_BENCH_ONE_CORE:-7}"   # the single-threaded runs
# Queries per second of wall-clock time, and on one core also per second of CPU time (the
# benchmark's CPU time is the calling thread's: it leaves out the threads that help it).
ours() { # $1 binary, $2 cores
    taskset -c "$2" "$1" --benchmark_filter='BM_SearchBook100k' --benchmark_format=csv 2>/dev/null |
        awk -F, -v one="$([ "$2" = "$one" ] && echo 1)" '/BM_SearchBook100k/ {
            printf "%.2f wall", 1000 / $3; if (one) printf ", %.2f cpu", 1000 / $4 }'
}
for round in $(seq "${VANTI_BENCH_ROUNDS:-3}"); do
    echo "round $round, load $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "  numpy, 1 thread:        $(OPENBLAS_NUM_THREADS=1 taskset -c "$one" /usr/bin/python3 \
        "$here/vector_search_numpy.py" | awk '{printf "%s wall, %s cpu", $2, $3}') queries/s"
    echo "  ours, cores $cores:     $(ours "$build/bench/bench_vectors" "$cores") queries/s"
    echo "  ours, 1 core:           $(ours "$build/bench/bench_vectors" "$one") queries/s"
    if [ -n "$before" ]; then
        echo "  before, cores $cores:   $(ours "$before" "$cores") queries/s"
        echo "  before, 1 core:         $(ours "$before" "$one") queries/s"
    fi
done
