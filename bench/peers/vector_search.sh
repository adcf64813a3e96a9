#!/usr/bin/env bash
# bench_vectors' BM_SearchBook100k against numpy (1 thread) on the same shape of book, both on
# one core, and our search over 1, 2 and 4 threads of the pool on four cores.
# Needs: python3-numpy and libopenblas0-pthread (Debian 12).
# Usage: bench/peers/vector_search.sh [build folder] [earlier bench_vectors]
# An earlier bench_vectors without the threads argument runs with a pool as large as the cores
# it is given (the pool follows the process's CPU affinity, VANTI_BENCH_CORES is a range).
# The machine's other work counts: the scheduler shares the cores between sessions, so on a busy
# machine more threads add little wall-clock speed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:-build/bench}"
before="${2:-}"
one="${VANTI_BENCH_ONE_CORE:-7}"   # the single-core runs
four="${VANTI_BENCH_CORES:-4-7}"   # the runs over 1, 2 and 4 threads
ours_bin="$build/bench/bench_vectors"
# Queries per second of wall-clock time and per second of CPU time (every thread's: the
# benchmark's "process_cpu_ms" where it has it, else its CPU time, the calling thread's).
# $1 binary, $2 cores, $3 benchmark filter.
run() {
    taskset -c "$2" "$1" --benchmark_filter="$3" --benchmark_format=csv 2>/dev/null |
        awk -F, 'NR == 1 { for (i = 1; i <= NF; ++i) if ($i == "\"process_cpu_ms\"") c = i }
                 /BM_SearchBook100k/ { printf "%.2f %.2f\n", 1000 / $3, 1000 / (c ? $c : $4) }'
}
show() { # "wall cpu" ["numpy wall cpu"] [what the cpu figure counts]
    local figures="$1" numpy="${2:-}" cpu="${3:-cpu}"
    set -- $figures $numpy
    printf "%7.2f wall, %7.2f %s queries/s" "$1" "$2" "$cpu"
    if [ $# -eq 4 ]; then
        awk -v w="$1" -v c="$2" -v rw="$3" -v rc="$4" \
            'BEGIN { printf "   (x%.2f numpy by wall, x%.2f by cpu)", w / rw, c / rc }'
    fi
    echo
}
ours_threads() { echo "BM_SearchBook100k/chunks:100000/threads:$1/"; }
for round in $(seq "${VANTI_BENCH_ROUNDS:-3}"); do
    echo "round $round, load $(cut -d' ' -f1-3 /proc/loadavg)"
    numpy="$(OPENBLAS_NUM_THREADS=1 taskset -c "$one" /usr/bin/python3 \
        "$here/vector_search_numpy.py" | awk '{print $2, $3}')"
    echo "  numpy, 1 thread, core $one:      $(show "$numpy")"
    echo "  ours, 1 thread, core $one:       $(show "$(run "$ours_bin" "$one" "$(ours_threads 1)")" "$numpy")"
    if [ -n "$before" ]; then
        echo "  before, 1 thread, core $one:     $(show "$(run "$before" "$one" BM_SearchBook100k)" "$numpy")"
    fi
    for threads in 1 2 4; do
        echo "  ours, $threads threads, cores $four:  $(show "$(run "$ours_bin" "$four" "$(ours_threads "$threads")")")"
    done
    if [ -n "$before" ]; then
        # Its pool has a thread per core it is given; its CPU time is the calling thread's.
        first="${four%%-*}"
        for threads in 1 2 4; do
            cpus="$first-$((first + threads - 1))"
            echo "  before, $threads threads, cores $cpus: $(show "$(run "$before" "$cpus" BM_SearchBook100k)" "" "caller cpu")"
        done
    fi
done
