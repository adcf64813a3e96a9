#!/usr/bin/env bash
# The role editor's first opening with a cold page cache, before and after a change: for each
# build, VANTI_BENCH_ROUNDS runs (default 5) of bench_role_editor_open, the builds alternating
# in the same rounds so that both see the same load. Before each run, the files the opening maps
# (the media library, Qt Multimedia, the sound server's and the media back end's libraries: what
# a warm run of the build lists, and GStreamer's registry of plugins) are evicted from the page
# cache with vmtouch -e, so that each run reads them from the disk; pages that other running
# processes have mapped stay (other test runs on the machine may hold Qt Multimedia). Prints the load average before and after and, per run, the
# bench's counters (media_ms, open_ms, ui_cpu_ms, ui_disk_reads, ui_stall_ms).
#
# usage: bench/role_editor_open.sh [build folder] [earlier build folder]
#        (default build/release, as scripts/build with -DCMAKE_BUILD_TYPE=Release
#        -DVANTI_BUILD_BENCH=ON makes it; vmtouch is Debian's package of that name)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/release}"
rounds="${VANTI_BENCH_ROUNDS:-5}"
builds=("$build")
names=(after)
if [ -n "${2:-}" ]; then
    builds=("$2" "$build")
    names=(before after)
fi
if ! command -v vmtouch >/dev/null; then
    echo "vmtouch is needed to evict files from the page cache (apt-get install vmtouch)" >&2
    exit 1
fi
export QT_QPA_PLATFORM=offscreen

files=()
for b in "${builds[@]}"; do
    mapfile -t -O "${#files[@]}" files < <("$b/bench/bench_role_editor_open" --list 2>/dev/null |
        sed -n 's/^mapped: //p')
done
if [ "${#files[@]}" -eq 0 ]; then
    echo "the bench listed no files it maps" >&2
    exit 1
fi
echo "evicted before each run: $(printf '%s\n' "${files[@]}" | sort -u | wc -l) files"
echo "load before: $(uptime)"
for ((round = 1; round <= rounds; round++)); do
    for i in "${!builds[@]}"; do
        sync
        vmtouch -q -e "${files[@]}"
        line=$("${builds[$i]}/bench/bench_role_editor_open" 2>/dev/null |
            grep -o 'media_ms=.*' || echo "failed")
        echo "round $round ${names[$i]}: $line"
    done
done
echo "load after: $(uptime)"
