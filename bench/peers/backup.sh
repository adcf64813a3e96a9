#!/usr/bin/env bash
# bench_backup's encrypted archive of its documents folder against 7-Zip on the same folder.
# Needs: 7z (Debian 12: p7zip-full, "16.02+really26.02"), about 3 GB free for the kept folder
# (VANTI_BENCH_HOME, built on the first run and used again after).
# Usage: bench/peers/backup.sh [build folder] [earlier bench_backup]
# VANTI_PEER_7Z_ALL_THREADS=1 adds 7-Zip at -mx=5 on all threads.
set -euo pipefail
build="${1:-build/bench}"
before="${2:-}"
export VANTI_BENCH_HOME="${VANTI_BENCH_HOME:-/tmp/vanti-bench-backup-home}"
cores="${VANTI_BENCH_CORES:-2-7}"
one="${VANTI_BENCH_ONE_CORE:-7}"
docs="$VANTI_BENCH_HOME/data/vanti"
mkdir -p "$VANTI_BENCH_HOME"
ours() { # $1 binary: seconds of the encrypted archive
    taskset -c "$cores" "$1" --full-size --benchmark_filter='BM_CreateBackup/1' --benchmark_format=csv \
        --benchmark_counters_tabular=true 2>/dev/null |
        awk -F, 'NR == 1 { for (i = 1; i <= NF; ++i) if ($i == "\"seconds\"" || $i == "seconds") c = i }
                 /BM_CreateBackup/ { print $c }'
    find "$VANTI_BENCH_HOME" -name 'vanti_backup_*.zip' -delete
}
sevenzip() { # $1 cores, then 7z switches: seconds
    local out="$VANTI_BENCH_HOME/peer.zip" cores="$1"
    shift
    rm -f "$out"
    local start end
    start=$(date +%s.%N)
    taskset -c "$cores" 7z a "$@" -pbench-password "$out" "$docs" >/dev/null
    end=$(date +%s.%N)
    rm -f "$out"
    echo "$end - $start" | bc
}
rate() { # $1 seconds: MB/s of the folder
    echo "scale=1; $bytes / 1000000 / $1" | bc
}
ours "$build/bench/bench_backup" >/dev/null # builds the folder once
bytes=$(du -sb "$docs" | cut -f1)
echo "folder: $docs, $((bytes / 1000000)) MB"
for round in $(seq "${VANTI_BENCH_ROUNDS:-2}"); do
    echo "round $round, load $(cut -d' ' -f1-3 /proc/loadavg)"
    s=$(ours "$build/bench/bench_backup")
    echo "  ours, AES, cores $cores:             $s s, $(rate "$s") MB/s"
    if [ -n "$before" ]; then
        s=$(ours "$before")
        echo "  before, AES, cores $cores:           $s s, $(rate "$s") MB/s"
    fi
    s=$(sevenzip "$one" -tzip -mx=1 -mmt=1 -mem=AES256)
    echo "  7z zip deflate -mx=1, AES, 1 thread: $s s, $(rate "$s") MB/s"
    s=$(sevenzip "$one" -t7z -mx=1 -mmt=1 -mhe=on)
    echo "  7z 7z -mx=1, AES, 1 thread:          $s s, $(rate "$s") MB/s"
    if [ -n "${VANTI_PEER_7Z_ALL_THREADS:-}" ]; then
        s=$(sevenzip "$cores" -t7z -mx=5 -mhe=on)
        echo "  7z 7z -mx=5, AES, cores $cores:       $s s, $(rate "$s") MB/s"
    fi
done
