#!/usr/bin/env bash
# Application interface (/bral) of the service with 200 simulated 8-channel amplifiers (VRA 7H99,
# sensor drift off) from a generated project (fleet project) that a refresh job makes frames:
#   1. GET /bral/frames, GET /bral/channels, GET /bral/frames/<id> and PUT /bral/channels/<id>
#      (attenuation, a new value every request), wrk with 2 threads and keep-alive at 1 and 64
#      connections; nginx (one worker) serves the same bytes of the three GETs under the same
#      load, side by side;
#   2. set_mute jobs (register, then start, over 4 connections): jobs per second and latency from
#      the start request being sent until the job's status event and its channel's mute event
#      have both been read from /bral/api/sse, at a steady 100 jobs/s, then back to back
#      ("max") (bral.py mute);
#   3. project store (GET /bral/api/system) and recall (POST /bral/api/system) with the 200
#      frames: median of a few runs until the frames are in sync again, the package size and the
#      service's RSS before and after (bral.py system).
#   bench/bral/run.sh [seconds per load, default 4]
# Needs: the Release service in build-bench (built through the shared build lock when missing),
# wrk and nginx (installed with apt-get when missing) and python3. The machine is shared: the
# load average is printed with the figures.
set -euo pipefail
cd "$(dirname "$0")/../.."
DURATION=${1:-4}
HERE=bench/bral
. tools/service-common.sh
COUNT=200
MODEL="VRA 7H99"
RUNS=5

load_tools wrk nginx
service_build missing
# What the service logged beyond debug and info goes with the figures.
SERVICE_LOG_SUMMARY=1
service_scratch

# Runs one wrk load and prints: requests/s p50 p99 (latency in ms, - without answers) errors. The
# listings take long at 64 connections: wrk waits up to 30 s for an answer rather than its 2 s.
measure() {
    local url=$1 conns=$2 script=${3:-}
    local args=(--timeout 30s --latency)
    [ -n "$script" ] && args+=(-s "$script")
    wrk_load "$url" "$conns" "$DURATION" "${args[@]}" | awk '{
        if ($1 + 0 > 0) printf "%.0f %.3f %.3f %d\n", $1, $2, $4, $5 + $6
        else printf "0 - - %d\n", $5 + $6 }'
}

declare -a HTTP_ROWS JOB_ROWS
echo "machine: $(nproc) cores, load average $(loadavg) at start"

# --- 200 amplifiers, frames by a refresh job ----------------------------------------------------
fleet project "$COUNT" "$MODEL" >"$WORK/project.xml"
service_start "$WORK/home" -x "$WORK/project.xml"
rss_start=$(service_rss_mb)
refresh=$(fleet refresh "$PORT" "$COUNT")
echo "$refresh"
figures rf_ "$refresh"
[ "${rf_added:-}" = "$COUNT" ] || echo "# the refresh job reported ${rf_added:-no} frames added, not $COUNT" >&2
rss_frames=$(service_rss_mb)

# --- GET and PUT, side by side with nginx -------------------------------------------------------
base="http://127.0.0.1:$PORT/bral"
declare -A OURS=([frames]="$base/frames" [channels]="$base/channels" [frame]="$base/frames/$rf_frame")
declare -A SHOWN=([frames]="GET /bral/frames" [channels]="GET /bral/channels"
                  [frame]="GET /bral/frames/<id>" [put]="PUT /bral/channels/<id>")
for target in frames channels frame; do
    mirror "$target" GET "${OURS[$target]}" "${SHOWN[$target]}"
    curl -sf -o "$WORK/$target.again" "${OURS[$target]}"
    cmp -s "$WORK/www/$target" "$WORK/$target.again" ||
        echo "# ${SHOWN[$target]}: two GETs in a row answered different bodies" >&2
done
mirror_start

# Every PUT writes another attenuation than the one before, so that each changes the channel.
cat >"$WORK/put.lua" <<'LUA'
local n = 0
request = function()
    n = n + 1
    local body = string.format('{"attenuation":%.1f}', -((n % 200) + 1) / 10)
    return wrk.format("PUT", nil, {["Content-Type"] = "application/json"}, body)
end
LUA
put_url="$base/channels/$rf_channel"
put_bytes=$(curl -sf -X PUT -H 'Content-Type: application/json' -d '{"attenuation":-6.0}' "$put_url" | wc -c)

echo "$COUNT x $MODEL: $(stat -c %s "$WORK/www/frames") bytes of frames, $(stat -c %s "$WORK/www/channels") of channels; service RSS $rss_frames MB; load $(loadavg)"
row() {
    local label=$1 bytes=$2 conns=$3 ours=$4 theirs=$5
    read -r ors o50 o99 oerr <<<"$ours"
    if [ -n "$theirs" ]; then
        read -r nrs n50 n99 nerr <<<"$theirs"
    else
        nrs=- n50=- n99=- nerr=-
    fi
    ratio=$(awk -v a="$ors" -v b="$nrs" 'BEGIN { if (b + 0 > 0) printf "%.2f", a / b; else print "-" }')
    HTTP_ROWS+=("$(printf '%-24s %8s %5s | %9s %8s %8s %5s | %9s %8s %8s %5s | %6s' \
        "$label" "$bytes" "$conns" "$ors" "$o50" "$o99" "$oerr" "$nrs" "$n50" "$n99" "$nerr" "$ratio")")
    echo "${HTTP_ROWS[-1]}"
}
for target in frames channels frame; do
    for conns in 1 64; do
        ours=$(measure "${OURS[$target]}" "$conns")
        service_settle
        theirs=$(measure "http://127.0.0.1:$NGINX_PORT/$target" "$conns")
        row "${SHOWN[$target]}" "$(stat -c %s "$WORK/www/$target")" "$conns" "$ours" "$theirs"
    done
done
nginx_stop
for conns in 1 64; do
    row "${SHOWN[put]}" "$put_bytes" "$conns" "$(measure "$put_url" "$conns" "$WORK/put.lua")" ""
    service_settle
done

# --- set_mute jobs ------------------------------------------------------------------------------
echo "set_mute jobs (load $(loadavg)):"
jobs_run() {
    local mode=$1; shift
    python3 "$HERE/bral.py" mute "$PORT" --pid "$SERVICE_PID" "$@" | tee "$WORK/mute.out"
    grep '^# ' "$WORK/mute.out" >&2 || true
    local line
    line=$(grep '^jobs=' "$WORK/mute.out")
    figures jb_ "$line"
    JOB_ROWS+=("$(printf '%-7s | %7s %7s %8s | %8s %8s %8s | %8s %8s | %5s %6s %6s %5s | %7s %7s' \
        "$mode" "$jb_jobs" "$jb_job_rate" "$jb_jobs_per_s" "$jb_p50_ms" "$jb_p99_ms" "$jb_max_ms" \
        "$jb_status_p50_ms" "$jb_start_p50_ms" \
        "$(( jb_failures + jb_failed ))" "$jb_lost_status" "$jb_lost_change" "$jb_unmatched" \
        "$(awk -v c="$jb_service_cpu_s" -v s="$jb_seconds" 'BEGIN { printf "%.0f%%", 100 * c / s }')" \
        "$(awk -v c="$jb_client_cpu_s" -v s="$jb_seconds" 'BEGIN { printf "%.0f%%", 100 * c / s }')")")
    [ "$jb_stream_ended" = 0 ] || echo "# the event stream ended during the $mode run" >&2
}
jobs_run 100/s --rate 100 --seconds "$DURATION" >/dev/null
jobs_run max --rate 0 --seconds "$DURATION" >/dev/null
printf '%s\n' "${JOB_ROWS[@]}"

# --- project store and recall -------------------------------------------------------------------
rss_before=$(service_rss_mb)
echo "project (load $(loadavg)):"
project=$(python3 "$HERE/bral.py" system "$PORT" "$RUNS")
echo "$project"
figures pj_ "$project"
rss_after=$(service_rss_mb)
service_stop

# --- table --------------------------------------------------------------------------------------
echo
echo "== $COUNT x $MODEL: refresh job $rf_refresh_ms ms (status event after $rf_refresh_event_ms ms, $rf_added frames added, $rf_errors errors), frames in sync after $rf_synced_ms ms more"
echo
echo "== GET and PUT (wrk, keep-alive, 2 threads (1 at 1 connection), ${DURATION} s each; latency in ms;"
echo "   nginx serves the same bytes with one worker; ratio = ours / nginx requests per second;"
echo "   - : no answer within the load's time; the service is let go idle after each of its loads)"
printf '%-24s %8s %5s | %9s %8s %8s %5s | %9s %8s %8s %5s | %6s\n' \
    request bytes conns "ours r/s" p50 p99 err "nginx r/s" p50 p99 err ratio
printf '%s\n' "${HTTP_ROWS[@]}"
echo
echo "== set_mute jobs (register, then start, over 4 connections; latency in ms from the start"
echo "   request being sent until its status event and the channel's mute event are both read;"
echo "   status: until the status event; start: the start request's round trip; CPU in % of one core)"
printf '%-7s | %7s %7s %8s | %8s %8s %8s | %8s %8s | %5s %6s %6s %5s | %7s %7s\n' \
    jobs count "sent/s" "done/s" p50 p99 max status start fail "lost-s" "lost-c" unm. service client
printf '%s\n' "${JOB_ROWS[@]}"
echo
echo "== Project with $pj_frames frames (median of $pj_runs runs, ms)"
printf '%-9s %-9s %-10s %-9s %-9s %-9s %-10s %-9s %s\n' \
    store recall "recall max" frames found "in sync" package "ids kept" "out of sync"
printf '%-9s %-9s %-10s %-9s %-9s %-9s %-10s %-9s %s\n' "$pj_store_ms" "$pj_recall_ms" \
    "$pj_recall_max_ms" "$pj_frames_ms" "$pj_found_ms" "$pj_insync_ms" \
    "$(awk -v b="$pj_bytes" 'BEGIN { printf "%.2f MB", b / 1048576 }')" "$pj_ids_kept/$pj_runs" \
    "$pj_outofsync/$pj_runs"
echo "(frames / found / in sync: from sending the recall until all frames are listed, their devices"
echo " found again (in or out of sync), all frames in sync; out of sync: runs whose devices came back"
echo " out of sync and were given the project's settings by a sync job before they were in sync)"
echo "service RSS: $rss_start MB at start, $rss_frames MB with $COUNT frames, $rss_before MB before the store/recall runs, $rss_after MB after"
printf 'service log, %s\n' "${LOG_NOTES[@]}"
echo "machine: $(nproc) cores, load average $(loadavg) at the end"
