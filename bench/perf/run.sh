#!/usr/bin/env bash
# The service's figures against their goals, in one run:
#   1. GET /api/version, GET of one object (a channel mute), OPTIONS /api/v1/devices,
#      GET /api/v1/devices (200 amplifiers), GET of a 4-channel and of an 8-channel amplifier's
#      objects, GET /bral/frames (200 frames) and GET /bral/channels: wrk, 2 threads, 64
#      keep-alive connections; nginx (one worker) serves the same bytes under the same load right
#      after (a GET of an empty file for OPTIONS); ratio = ours / nginx requests per second;
#   2. property events on 100 event streams, each subscribed to the 8 channel attenuations of an
#      8-channel amplifier, from Gain writes (PUT): back to back (events per second, every one
#      counted) and at a steady 100 writes/s = 10 000 events/s (latency from the write being sent
#      to the event being read) (perf.py events);
#   3. service RSS with no amplifier and with the 200 (KiB per amplifier), and after each of 20
#      recalls of the project (POST /api/v1/system) once its devices are back (perf.py recalls).
# The project: 200 simulated amplifiers, the first a 4-channel VRA 3333N, the others 8-channel
# VRA 7H99 (`fleet project`), loaded with -x; the /bral frames come from a refresh job.
#   bench/perf/run.sh [seconds per load, default 5] [amplifiers, default 200]
# (RECALLS=n sets the number of recalls, default 20.) With 1000 amplifiers the recall goal is
# the table's own (every device and frame back within 5 s); with fewer it is scaled down.
# Needs: the Release service in build-bench (built through the shared build lock when missing),
# wrk and nginx (installed with apt-get when missing) and python3. The machine is shared: the
# load average is printed at start and end.
set -euo pipefail
cd "$(dirname "$0")/../.."
DURATION=${1:-5}
HERE=bench/perf
. tools/service-common.sh
COUNT=${2:-200}
MODEL="VRA 7H99"
FIRST="VRA 3333N"
STREAMS=100
READERS=2
RECALLS=${RECALLS:-20}

load_tools wrk nginx
service_build missing
# What the service logged beyond debug and info goes with the figures.
SERVICE_LOG_SUMMARY=1
service_scratch
declare -a HTTP_ROWS

# Runs one wrk load (2 threads, 64 keep-alive connections) of $2 seconds and prints: requests/s,
# non-2xx/3xx answers, socket errors. The listings take long: wrk waits up to 60 s for an answer,
# not 2 s.
measure() {
    local url=$1 seconds=$2 script=${3:-}
    local args=(--timeout 60s)
    [ -n "$script" ] && args+=(-s "$script")
    wrk_load "$url" 64 "$seconds" "${args[@]}" |
        awk '{ printf "%s %d %d\n", ($1 >= 100 ? sprintf("%.0f", $1) : sprintf("%.1f", $1)), $5, $6 }'
}

echo "machine: $(nproc) cores, load average $(loadavg) at start"

# --- memory with no amplifier -------------------------------------------------------------------
fleet project 0 "$MODEL" >"$WORK/empty.xml"
service_start "$WORK/home-empty" -x "$WORK/empty.xml"
sleep 1
rss_empty=$(service_rss_kib)
service_stop

# --- 200 amplifiers, frames by a refresh job ----------------------------------------------------
fleet project "$COUNT" "$MODEL" --first "$FIRST" >"$WORK/project.xml"
service_start "$WORK/home-fleet" -x "$WORK/project.xml"
refresh=$(fleet refresh "$PORT" "$COUNT")
figures rf_ "$refresh"
[ "${rf_added:-}" = "$COUNT" ] || { echo "the refresh job added ${rf_added:-no} frames, not $COUNT: $refresh" >&2; exit 1; }
sleep 1
rss_fleet=$(service_rss_kib)
targets=$(python3 "$HERE/perf.py" targets "$PORT")
figures tg_ "$targets"
echo "$COUNT amplifiers ($FIRST + $(( COUNT - 1 )) x $MODEL), $rf_added frames; service RSS $rss_fleet KiB ($rss_empty KiB with none); load $(loadavg)"

# --- HTTP, side by side with nginx --------------------------------------------------------------
base="http://127.0.0.1:$PORT"
# name | method | path | shown as | goal (least ratio)
ROUTES=(
    "version|GET|/api/version|GET /api/version|0.8"
    "object|GET|/api/v1/devices/$tg_eight/objects/$tg_mute|GET .../objects/<ono> (mute)|0.8"
    "options|OPTIONS|/api/v1/devices|OPTIONS /api/v1/devices|0.8"
    "devices|GET|/api/v1/devices|GET /api/v1/devices ($COUNT)|0.5"
    "objects4|GET|/api/v1/devices/$tg_four/objects|GET .../objects (4 ch)|0.5"
    "objects8|GET|/api/v1/devices/$tg_eight/objects|GET .../objects (8 ch)|0.5"
    "frames|GET|/bral/frames|GET /bral/frames ($COUNT)|0.5"
    "channels|GET|/bral/channels|GET /bral/channels|0.5"
)
for route in "${ROUTES[@]}"; do
    IFS='|' read -r name method path shown _ <<<"$route"
    mirror "$name" "$method" "$base$path" "$shown"
done
mirror_start
options=$(wrk_options)

echo "HTTP loads, ${DURATION} s each (load $(loadavg)):"
for route in "${ROUTES[@]}"; do
    IFS='|' read -r name method path shown goal <<<"$route"
    script=""; [ "$method" = OPTIONS ] && script=$options
    # wrk counts only the answers within the load's time: a load whose answers take longer than
    # that shows nothing. Such loads run again 4 times as long (60 s at most) until every
    # connection has had two answers on average; nginx then gets the same time.
    seconds=$DURATION
    while :; do
        read -r ors onon osock < <(measure "$base$path" "$seconds" "$script")
        service_settle
        awk -v r="$ors" -v s="$seconds" 'BEGIN { exit !(r * s >= 128) }' && break
        [ "$seconds" -ge 60 ] && break
        echo "# $shown: $ors r/s in $seconds s, again for longer" >&2
        seconds=$(( seconds * 4 > 60 ? 60 : seconds * 4 ))
    done
    read -r nrs _ nsock < <(measure "http://127.0.0.1:$NGINX_PORT/$name" "$seconds")
    ratio=$(awk -v a="$ors" -v b="$nrs" 'BEGIN { if (b + 0 <= 0) print "-"; else if (a / b < 0.1) printf "%.3f", a / b; else printf "%.2f", a / b }')
    met=$(awk -v r="$ratio" -v g="$goal" 'BEGIN { print (r != "-" && r + 0 >= g) ? "met" : "MISSED" }')
    note=""; [ $(( onon + osock )) -gt 0 ] && note="  <- ERRORS"
    HTTP_ROWS+=("$(printf '%-32s %8s %3s | %9s %7s %7s | %9s | %6s | >= %-4s %-6s%s' \
        "$shown" "$(stat -c %s "$WORK/www/$name")" "$seconds" "$ors" "$onon" "$osock" "$nrs" "$ratio" \
        "$goal" "$met" "$note")")
    echo "${HTTP_ROWS[-1]}"
done
nginx_stop
service_settle

# --- event streams ------------------------------------------------------------------------------
echo "event streams (load $(loadavg)):"
events() {
    python3 "$HERE/perf.py" events "$PORT" "$tg_eight" "$tg_gains" --streams "$STREAMS" \
        --readers "$READERS" --pid "$SERVICE_PID" --offset "$offset" "$@" >"$WORK/events.out"
    cat "$WORK/events.out" >&2
    local line
    line=$(grep '^streams=' "$WORK/events.out")
    # The next run writes values the objects have not held yet.
    offset=$(sed -n 's/.* step=\([0-9]*\).*/\1/p' <<<"$line")
    echo "$line"
}
offset=0
# Back to back on 4 connections; the readers take many events a read (2 ms pause between rounds).
figures th_ "$(events --rate 0 --seconds "$DURATION" --pause-ms 2 | tail -1)"
service_settle
# 100 writes/s to 100 streams; the readers read as soon as data comes.
figures lt_ "$(events --rate 100 --seconds "$DURATION" | tail -1)"
service_settle

# --- project recalls ----------------------------------------------------------------------------
echo "project recalls (load $(loadavg)):"
python3 "$HERE/perf.py" recalls "$PORT" "$RECALLS" --pid "$SERVICE_PID" | tee "$WORK/recalls.out"
service_stop

# --- tables -------------------------------------------------------------------------------------
saturated() {
    awk -v w="$1" -v r="$2" 'BEGIN { print (w + 0 >= 90 || r + 0 >= 90) ? "yes: the figures are the client'"'"'s" : "no" }'
}
echo
echo "== HTTP: wrk, 2 threads, 64 keep-alive connections, s seconds each (longer than ${DURATION} s where"
echo "   fewer answers came than two per connection); nginx (one worker) serves the same bytes right"
echo "   after (OPTIONS: a GET of an empty file); ratio = ours / nginx r/s; non-2xx and socket errors"
echo "   are wrk's counts of our load"
printf '%-32s %8s %3s | %9s %7s %7s | %9s | %6s | %s\n' route bytes s "ours r/s" non-2xx sockerr "nginx r/s" ratio goal
printf '%s\n' "${HTTP_ROWS[@]}"
echo
echo "== Event streams: $STREAMS streams, each subscribed to the 8 attenuations of one VRA 7H99, read"
echo "   by $READERS processes; Gain writes (PUT) over 4 connections; CPU in % of one core"
printf '%-22s | %7s %8s | %9s %9s %6s %5s | %9s %8s %8s | %7s %6s %6s | %s\n' \
    load "PUT/s" "put fail" expected received lost unm. "events/s" "p50 ms" "p99 ms" service writer reader "goal"
row_events() {
    local p=$1 label=$2 goal=$3
    local v; v() { local n="${p}$1"; echo "${!n}"; }
    printf '%-22s | %7s %8s | %9s %9s %6s %5s | %9s %8s %8s | %6s%% %5s%% %5s%% | %s\n' \
        "$label" "$(v put_rate)" "$(v put_failures)" "$(v expected)" "$(v received)" "$(v lost)" \
        "$(v unmatched)" "$(v events_per_s)" "$(v p50_ms)" "$(v p99_ms)" "$(v service_cpu)" \
        "$(v writer_cpu)" "$(v reader_cpu_max)" "$goal"
}
th_goal=$(awk -v e="$th_events_per_s" -v l="$th_lost" 'BEGIN { print (e >= 100000 && l == 0) ? "met" : "MISSED" }')
lt_goal=$(awk -v p="$lt_p99_ms" -v l="$lt_lost" 'BEGIN { print (p < 10 && l == 0) ? "met" : "MISSED" }')
row_events th_ "writes back to back" ">= 100000 events/s, none lost: $th_goal"
row_events lt_ "100 writes/s" "p99 < 10 ms, none lost: $lt_goal"
echo "(events/s: events read on all streams / time from the first write to the last event read;"
echo " latency: from the write being sent until the event is read; reader: the busiest reader process)"
echo "client saturates a core: throughput run $(saturated "$th_writer_cpu" "$th_reader_cpu_max"), latency run $(saturated "$lt_writer_cpu" "$lt_reader_cpu_max")"
echo
echo "== Memory (RSS)"
per=$(awk -v a="$rss_fleet" -v b="$rss_empty" -v n="$COUNT" 'BEGIN { printf "%.1f", (a - b) / n }')
echo "no amplifier: $rss_empty KiB, $COUNT amplifiers with their frames: $rss_fleet KiB -> $per KiB per amplifier" \
    "(goal <= 150: $(awk -v p="$per" 'BEGIN { print (p <= 150) ? "met" : "MISSED" }'))"
awk -v runs="$RECALLS" -v count="$COUNT" '
    /^devices=/ { for (i = 1; i <= NF; i++) if ($i ~ /^rss_kib=/) { split($i, kv, "="); before = kv[2] } }
    /^recall=/ {
        for (i = 1; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = kv[2] }
        n++; rss = f["rss_kib"]; if (n == 1) first = rss; if (rss > max) max = rss; last = rss
        if (f["back_ms"] > slow) slow = f["back_ms"]
        if (f["frames_ms"] > slowFrames) slowFrames = f["frames_ms"]
        if (rss > 1.2 * first || rss < 0.8 * first) out++
    }
    END {
        printf "%d of %d recalls: RSS before %s KiB, after the first %s, max %s, last %s KiB; slowest back after %s ms (devices), %s ms (frames)\n",
            n, runs, before, first, max, last, slow, slowFrames
        goal = 5000 * count / 1000
        printf "recall of %d amplifiers until devices and frames are back: slowest %s ms (goal <= %.0f ms: %s)\n",
            count, slowFrames, goal, (n == runs && slowFrames + 0 <= goal) ? "met" : "MISSED"
        printf "all within 20%% of the first: %s (goal)\n", (n == runs && out == 0) ? "yes, met" : "NO, MISSED"
    }' "$WORK/recalls.out"
echo
printf 'service log, %s\n' "${LOG_NOTES[@]}"
echo "machine: $(nproc) cores, load average $(loadavg) at the end"
