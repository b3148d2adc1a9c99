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

if ! command -v wrk >/dev/null || ! command -v nginx >/dev/null; then
    sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq wrk nginx-light
fi
service_build missing

work=$(mktemp -d)
# nginx's worker may run as another user than its master: it reads the bodies from here.
chmod 755 "$work"
# What the service logged beyond debug and info goes with the figures.
stop_service() {
    [ -n "$SERVICE_PID" ] || return 0
    service_stop
    service_log_summary
}
stop_nginx() {
    [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
    for _ in $(seq 50); do [ -f "$work/nginx.pid" ] || break; sleep 0.1; done
}
cleanup() { stop_service; stop_nginx; rm -rf "$work"; }
trap cleanup EXIT

# Starts the service on a free port with its own HOME (its logs go to $HOME/.Brem/logs) and the
# template project $1.
start_service() {
    service_start "$work/home" -x "$1"
    sleep 0.3
}

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$SERVICE_PID/stat"; }
TICKS=$(getconf CLK_TCK)
# Waits until the service is idle (under 10% of a core over half a second, 60 s at most): when
# wrk stops, the service still makes the answers of the requests it left, and they would fall on
# the next load (nginx's too).
settle() {
    local before after
    for _ in $(seq 120); do
        before=$(cpu_ticks); sleep 0.5; after=$(cpu_ticks)
        [ $(( (after - before) * 200 )) -le $(( 10 * TICKS )) ] && return 0
    done
    echo "# the service was still busy 60 s after a load" >&2
}
rss_mb() { awk '/^VmRSS/ { printf "%.0f", $2 / 1024 }' "/proc/$SERVICE_PID/status"; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

# Runs one wrk load and prints: requests/s p50 p99 (latency in ms, - without answers) errors. The
# listings take long at 64 connections: wrk waits up to 30 s for an answer rather than its 2 s.
measure() {
    local url=$1 conns=$2 script=${3:-}
    local threads=$(( conns < 2 ? 1 : 2 ))
    local args=(-t "$threads" -c "$conns" -d "${DURATION}s" --timeout 30s --latency)
    [ -n "$script" ] && args+=(-s "$script")
    wrk "${args[@]}" "$url" 2>&1 | awk '
        function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
        /^ +50%/ { p50 = ms($2) } /^ +99%/ { p99 = ms($2) }
        /^Requests\/sec/ { rps = $2 }
        /Non-2xx or 3xx responses/ { errors += $NF }
        /Socket errors/ { gsub(/,/, ""); errors += $4 + $6 + $8 + $10 }
        END { if (rps + 0 > 0) printf "%.0f %.3f %.3f %d\n", rps, p50, p99, errors
              else printf "0 - - %d\n", errors }'
}

declare -a HTTP_ROWS JOB_ROWS
echo "machine: $(nproc) cores, load average $(load) at start"

# --- 200 amplifiers, frames by a refresh job ----------------------------------------------------
fleet project "$COUNT" "$MODEL" >"$work/project.xml"
start_service "$work/project.xml"
rss_start=$(rss_mb)
refresh=$(fleet refresh "$PORT" "$COUNT")
echo "$refresh"
eval "$(tr ' ' '\n' <<<"$refresh" | grep -E '^[a-z_]+=[-0-9.a-z]+$' | sed 's/^/rf_/')"
[ "${rf_added:-}" = "$COUNT" ] || echo "# the refresh job reported ${rf_added:-no} frames added, not $COUNT" >&2
rss_frames=$(rss_mb)

# --- GET and PUT, side by side with nginx -------------------------------------------------------
base="http://127.0.0.1:$PORT/bral"
declare -A OURS=([frames]="$base/frames" [channels]="$base/channels" [frame]="$base/frames/$rf_frame")
declare -A SHOWN=([frames]="GET /bral/frames" [channels]="GET /bral/channels"
                  [frame]="GET /bral/frames/<id>" [put]="PUT /bral/channels/<id>")
mkdir -p "$work/www"
for target in frames channels frame; do
    curl -sf -D "$work/$target.head" -o "$work/www/$target" "${OURS[$target]}"
    curl -sf -o "$work/$target.again" "${OURS[$target]}"
    cmp -s "$work/www/$target" "$work/$target.again" ||
        echo "# ${SHOWN[$target]}: two GETs in a row answered different bodies" >&2
done
chmod 755 "$work/www"; chmod 644 "$work/www"/*
# nginx answers with our content type and CORS headers, so that the heads differ only in what
# nginx adds of its own (Server, Date, Last-Modified, Accept-Ranges).
content_type=$(tr -d '\r' <"$work/frames.head" | sed -n 's/^Content-Type: *//Ip')
cors=$(tr -d '\r' <"$work/frames.head" | grep -i '^Access-Control-' |
    sed -E 's/^([^:]*): *(.*)$/            add_header \1 "\2" always;/')
NGINX_PORT=$(free_port)
cat >"$work/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
    access_log off;
    client_body_temp_path $work;
    etag off;
    server {
        listen 127.0.0.1:$NGINX_PORT;
        root $work/www;
        default_type "$content_type";
        location / {
$cors
        }
    }
}
CONF
nginx -p "$work" -e "$work/nginx-error.log" -c "$work/nginx.conf"
for target in frames channels frame; do
    curl -sf "http://127.0.0.1:$NGINX_PORT/$target" | cmp -s - "$work/www/$target" ||
        { echo "nginx does not serve the bytes of ${SHOWN[$target]}" >&2; exit 1; }
done

# Every PUT writes another attenuation than the one before, so that each changes the channel.
cat >"$work/put.lua" <<'LUA'
local n = 0
request = function()
    n = n + 1
    local body = string.format('{"attenuation":%.1f}', -((n % 200) + 1) / 10)
    return wrk.format("PUT", nil, {["Content-Type"] = "application/json"}, body)
end
LUA
put_url="$base/channels/$rf_channel"
put_bytes=$(curl -sf -X PUT -H 'Content-Type: application/json' -d '{"attenuation":-6.0}' "$put_url" | wc -c)

echo "$COUNT x $MODEL: $(stat -c %s "$work/www/frames") bytes of frames, $(stat -c %s "$work/www/channels") of channels; service RSS $rss_frames MB; load $(load)"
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
        settle
        theirs=$(measure "http://127.0.0.1:$NGINX_PORT/$target" "$conns")
        row "${SHOWN[$target]}" "$(stat -c %s "$work/www/$target")" "$conns" "$ours" "$theirs"
    done
done
stop_nginx
for conns in 1 64; do
    row "${SHOWN[put]}" "$put_bytes" "$conns" "$(measure "$put_url" "$conns" "$work/put.lua")" ""
    settle
done

# --- set_mute jobs ------------------------------------------------------------------------------
echo "set_mute jobs (load $(load)):"
jobs_run() {
    local mode=$1; shift
    python3 "$HERE/bral.py" mute "$PORT" --pid "$SERVICE_PID" "$@" | tee "$work/mute.out"
    grep '^# ' "$work/mute.out" >&2 || true
    local line
    line=$(grep '^jobs=' "$work/mute.out")
    eval "$(tr ' ' '\n' <<<"$line" | grep -E '^[a-z_0-9]+=[-0-9.a-z]+$' | sed 's/^/jb_/')"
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
rss_before=$(rss_mb)
echo "project (load $(load)):"
project=$(python3 "$HERE/bral.py" system "$PORT" "$RUNS")
echo "$project"
eval "$(tr ' ' '\n' <<<"$project" | sed 's/^/pj_/')"
rss_after=$(rss_mb)
stop_service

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
echo "machine: $(nproc) cores, load average $(load) at the end"
