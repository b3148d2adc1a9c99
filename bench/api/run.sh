#!/usr/bin/env bash
# HTTP API of the service on simulated amplifiers:
#   1. GET of the object listing of an 8-channel amplifier (VRA 7H99) and of one of its objects,
#      wrk with keep-alive at 1 and 16 connections;
#   2. GET /api/v1/devices with 200 amplifiers, same loads;
#   3. property events from Gain writes (PUT) to 1, 10 and 100 event streams, each stream
#      subscribed to the 8 channel attenuations: events per second and latency from the write
#      being sent to the event being read (events.py), at a steady 100 writes/s, then with writes
#      as fast as 4 connections go ("max");
#   4. project store (GET /api/v1/system) and recall (POST /api/v1/system) with the 200 devices
#      managed: median of a few runs, and the package size (api.py).
#   bench/api/run.sh [seconds per load, default 4]
# Needs: the Release service in build-bench (built through the shared build lock when missing),
# wrk (installed with apt-get when missing) and python3. The machine is shared: the load average
# is printed with the figures.
set -euo pipefail
cd "$(dirname "$0")/../.."
DURATION=${1:-4}
HERE=bench/api
. tools/service-common.sh

load_tools wrk
service_build missing
# What the service logged beyond debug and info goes with the figures.
SERVICE_LOG_SUMMARY=1
service_scratch

# Runs one wrk load and prints: requests/s p50 p99 (latency in ms) errors.
measure() {
    wrk_load "$1" "$2" "$DURATION" --latency | awk '{ printf "%.0f %.3f %.3f %d\n", $1, $2, $4, $5 + $6 }'
}

declare -a GET_ROWS EVENT_ROWS
echo "machine: $(nproc) cores, load average $(loadavg) at start"

# --- one 8-channel amplifier: object listing, one object, events ---------------------------------
service_start "$WORK/home-one"
uuid=$(fleet set "$PORT" 1 "VRA 7H99")
mute=$(fleet roles "$PORT" "$uuid" .Channels.0.Mute | head -1)
attenuations=$(fleet roles "$PORT" "$uuid" .Attenuation | paste -sd, -)
[ "$(tr ',' '\n' <<<"$attenuations" | wc -l)" -eq 8 ] || { echo "expected 8 attenuations: $attenuations" >&2; exit 1; }
listing_url="http://127.0.0.1:$PORT/api/v1/devices/$uuid/objects"
object_url="$listing_url/$mute"
listing_bytes=$(curl -s "$listing_url" | wc -c)
object_bytes=$(curl -s "$object_url" | wc -c)
echo "1 x VRA 7H99: listing $listing_bytes bytes, mute object $object_bytes bytes; load $(loadavg)"
for target in listing object; do
    [ "$target" = listing ] && url=$listing_url bytes=$listing_bytes || url=$object_url bytes=$object_bytes
    for conns in 1 16; do
        read -r rps p50 p99 errors < <(measure "$url" "$conns")
        GET_ROWS+=("$(printf '%-34s %6s %5s | %9s %8s %8s %6s' \
            "GET .../objects$([ "$target" = object ] && echo "/<ono> (mute)")" "$bytes" "$conns" "$rps" "$p50" "$p99" "$errors")")
        echo "${GET_ROWS[-1]}"
    done
done

echo "events (load $(loadavg)):"
events() {
    python3 "$HERE/events.py" "$PORT" "$uuid" "$attenuations" --pid "$SERVICE_PID" --offset "${offset:-0}" "$@" |
        tee "$WORK/events.out"
    while read -r line; do
        figures ev_ "$line"
        EVENT_ROWS+=("$(printf '%-6s %7s | %7s %9s %9s %6s | %8s %8s %8s | %7s %7s' \
            "$ev_streams" "$mode" "$ev_put_rate" "$ev_expected" "$ev_events_per_s" "$ev_lost" \
            "$ev_p50_ms" "$ev_p99_ms" "$ev_max_ms" \
            "$(awk -v c="$ev_service_cpu_s" -v s="$ev_seconds" 'BEGIN { printf "%.0f%%", 100 * c / s }')" \
            "$(awk -v c="$ev_client_cpu_s" -v s="$ev_seconds" 'BEGIN { printf "%.0f%%", 100 * c / s }')")")
        # The next round writes values the objects have not held yet.
        offset=$ev_step
    done < <(grep '^streams=' "$WORK/events.out")
    grep '^# ' "$WORK/events.out" >&2 || true
}
offset=0
mode=100/s events --streams 1,10,100 --rate 100 --seconds "$DURATION" >/dev/null
mode=max events --streams 1,100 --rate 0 --seconds 2 >/dev/null
printf '%s\n' "${EVENT_ROWS[@]}"
service_stop

# --- 200 amplifiers: device listing, project store and recall -------------------------------------
service_start "$WORK/home-fleet"
fleet set "$PORT" 200 "VRA 7H99" >/dev/null
devices_url="http://127.0.0.1:$PORT/api/v1/devices"
devices_bytes=$(curl -s "$devices_url" | wc -c)
rss_fleet=$(service_rss_mb)
echo "200 x VRA 7H99: device listing $devices_bytes bytes, service RSS $rss_fleet MB; load $(loadavg)"
for conns in 1 16; do
    read -r rps p50 p99 errors < <(measure "$devices_url" "$conns")
    GET_ROWS+=("$(printf '%-34s %6s %5s | %9s %8s %8s %6s' \
        "GET /api/v1/devices (200 devices)" "$devices_bytes" "$conns" "$rps" "$p50" "$p99" "$errors")")
    echo "${GET_ROWS[-1]}"
done

echo "project (load $(loadavg)):"
project=$(python3 "$HERE/api.py" project "$PORT" 5)
echo "$project"
figures pj_ "$project"
rss_project=$(service_rss_mb)
service_stop

# --- table --------------------------------------------------------------------------------------
echo
echo "== GET (wrk, keep-alive, ${DURATION} s each; latency in ms)"
printf '%-34s %6s %5s | %9s %8s %8s %6s\n' request bytes conns "req/s" p50 p99 errors
printf '%s\n' "${GET_ROWS[@]}"
echo
echo "== Events: Gain writes to 8 attenuations, every stream subscribed to all 8 (latency in ms,"
echo "   from the PUT being sent to the event being read on a stream; CPU in % of one core)"
printf '%-6s %7s | %7s %9s %9s %6s | %8s %8s %8s | %7s %7s\n' \
    streams writes "PUT/s" expected "events/s" lost p50 p99 max service client
printf '%s\n' "${EVENT_ROWS[@]}"
echo
echo "== Project with $pj_devices managed devices (median of $pj_runs runs, ms)"
printf '%-10s %-10s %-10s %-12s %-12s %s\n' store recall "recall max" "in sync" "package" "manage all"
printf '%-10s %-10s %-10s %-12s %-12s %s\n' "$pj_store_ms" "$pj_recall_ms" "$pj_recall_max_ms" \
    "$pj_insync_ms" "$(awk -v b="$pj_bytes" 'BEGIN { printf "%.2f MB", b / 1048576 }')" "$pj_manage_ms"
echo "(in sync: from sending the recall until all devices are listed \"insync\" again)"
echo "service RSS: $rss_fleet MB with 200 devices, $rss_project MB after the recalls"
printf 'service log, %s\n' "${LOG_NOTES[@]}"
echo "machine: $(nproc) cores, load average $(loadavg) at the end"
