#!/usr/bin/env bash
# The first window on a second start, under an X server (Xvfb at 1366x850): for each build, a
# fresh home folder whose preferences hold the accepted privacy notice (as the app stores it),
# one first start that creates the data folders and the database, then VANTI_BENCH_ROUNDS
# second starts (default 5). With a second binary ("before"), both run in the same rounds,
# alternating, so that both see the same load. Each start runs pinned to two cores
# (VANTI_BENCH_CPUS, default 0,1), like the two-core machine the figure is judged on.
#
# Per start: the wall time from the launch to the app's first painted frame (its
# --startup-probe line), the CPU time all its threads had used when that line was read, the
# app's own time from main() to the frame, and the CPU time of the whole probe run (the frame
# and 1.5 s of idling after it, where work that waits for the frame is done). Then, per build,
# the resident memory 5 s after the window, without the probe. The load average is printed
# before and after.
#
# usage: bench/startup_second_start.sh [build folder] [earlier vanti binary]
#        (default build/release, as scripts/build with
#        -DCMAKE_BUILD_TYPE=Release makes it). VANTI_BENCH_DISPLAY uses a running X server
#        instead of starting Xvfb.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/release}"
rounds="${VANTI_BENCH_ROUNDS:-5}"
cpus="${VANTI_BENCH_CPUS:-0,1}"
bins=("$build/src/app/vanti")
names=(after)
if [ -n "${2:-}" ]; then
    bins=("$2" "${bins[0]}")
    names=(before after)
fi
for bin in "${bins[@]}"; do
    [ -x "$bin" ] || { echo "no app at $bin" >&2; exit 1; }
done

work="$(mktemp -d)"
xvfb_pid=""
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

if [ -n "${VANTI_BENCH_DISPLAY:-}" ]; then
    display="$VANTI_BENCH_DISPLAY"
else
    n=70
    while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
    display=":$n"
    Xvfb "$display" -screen 0 1366x850x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
fi

home_of() { echo "$work/home-$1"; }

# Runs the app of build $1 in its home folder with the given arguments.
launch() {
    local h
    h="$(home_of "$1")"
    shift
    exec env HOME="$h/home" XDG_DATA_HOME="$h/data" XDG_CONFIG_HOME="$h/config" \
        XDG_CACHE_HOME="$h/cache" XDG_RUNTIME_DIR="$h/runtime" DISPLAY="$display" \
        QT_QPA_PLATFORM=xcb taskset -c "$cpus" "$@"
}

# The CPU time in ms that the live threads of process $1 have used (a thread may end meanwhile).
cpu_ms() {
    { cat /proc/"$1"/task/*/schedstat 2>/dev/null || true; } |
        awk '{ns += $1} END {printf "%.0f", ns / 1e6}'
}

# The CPU time in ms of process $1 with its ended threads, in steps of the clock tick.
run_cpu_ms() {
    awk -v hz="$(getconf CLK_TCK)" '{sub(/^.*\) /, ""); printf "%.0f", ($12 + $13) * 1000 / hz}' \
        /proc/"$1"/stat 2>/dev/null || echo -1
}

# One start with the probe: prints "wall_ms cpu_ms app_ms run_cpu_ms".
probe_start() {
    local i=$1 start line wall cpu app run pid
    start=$(date +%s%N)
    coproc PROBE { launch "$i" "${bins[$i]}" --startup-probe 2>/dev/null; }
    pid=$PROBE_PID
    wall=-1 cpu=-1 app=-1 run=-1
    while IFS= read -r line <&"${PROBE[0]}"; do
        case "$line" in
        first-frame-ms=*)
            wall=$((($(date +%s%N) - start) / 1000000))
            cpu=$(cpu_ms "$pid")
            app=${line#first-frame-ms=}
            ;;
        idle-rss-kb=*)
            run=$(run_cpu_ms "$pid")
            break
            ;;
        esac
    done
    wait "$pid" 2>/dev/null || true
    echo "$wall $cpu $app $run"
}

# The median of the numbers read, leaving out the -1 of a reading that was missed.
median() { awk '$1 >= 0' | sort -n | awk '{v[NR] = $1} END {if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

echo "load before: $(uptime)"
for i in "${!bins[@]}"; do
    h="$(home_of "$i")"
    mkdir -p "$h/home" "$h/config/vanti" "$h/runtime"
    chmod 700 "$h/runtime"
    echo '{"has_accepted_privacy":true}' >"$h/config/vanti/preferences.json"
    probe_start "$i" >/dev/null # the first start
done

for r in $(seq "$rounds"); do
    for i in "${!bins[@]}"; do
        read -r wall cpu app run < <(probe_start "$i")
        echo "${names[$i]} round $r: first window ${wall} ms, cpu ${cpu} ms, app ${app} ms," \
             "whole run cpu ${run} ms (load $(cut -d' ' -f1 /proc/loadavg))"
        echo "$wall" >>"$work/wall-$i"
        echo "$cpu" >>"$work/cpu-$i"
        echo "$app" >>"$work/app-$i"
        echo "$run" >>"$work/run-$i"
    done
done

# Idle memory: a plain start, 5 s after the window (whose time is the median above).
for i in "${!bins[@]}"; do
    wait_s=$(median <"$work/wall-$i" | awk '{printf "%.2f", $1 / 1000 + 5}')
    coproc IDLE { launch "$i" "${bins[$i]}" >/dev/null 2>&1; }
    pid=$IDLE_PID
    sleep "$wait_s"
    rss=$(awk '/^VmRSS:/ {printf "%.1f", $2 / 1024}' /proc/"$pid"/status)
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "$rss" >"$work/rss-$i"
done

echo "load after: $(uptime)"
for i in "${!bins[@]}"; do
    echo "${names[$i]} (${bins[$i]}): median of $rounds second starts: first window" \
         "$(median <"$work/wall-$i") ms, cpu $(median <"$work/cpu-$i") ms," \
         "app $(median <"$work/app-$i") ms, whole run cpu $(median <"$work/run-$i") ms;" \
         "idle VmRSS 5 s after the window" \
         "$(cat "$work/rss-$i") MiB"
done
