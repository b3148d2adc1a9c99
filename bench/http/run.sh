#!/usr/bin/env bash
# HTTP front-end throughput: drives the service's 405 answer and its OPTIONS answer with wrk at
# 1, 16 and 64 connections, with keep-alive and with a new connection per request, and runs the
# same load against nginx serving a static file of the same size on loopback.
#   bench/http/run.sh [seconds per run, default 5]
# Needs: the built service (./dev.sh test or run builds it), wrk and nginx (installed if missing).
set -euo pipefail
cd "$(dirname "$0")/../.."
DURATION=${1:-5}
SERVICE=./build/BackendService/ZeltoBackendService
OURS_PORT=18080
NGINX_PORT=18081

if ! command -v wrk >/dev/null || ! command -v nginx >/dev/null; then
    sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq wrk nginx-light
fi
[ -x "$SERVICE" ] || { ./dev.sh deps; cmake -S . -B build -G Ninja >/dev/null; cmake --build build; }

work=$(mktemp -d)
cleanup() {
    { exec 3<>"/dev/tcp/127.0.0.1/$OURS_PORT" && printf 'GET /stop HTTP/1.1\r\n\r\n' >&3; } 2>/dev/null || true
    [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# nginx answers with bodies of the same sizes as ours: 24 bytes for the refusal, 0 for OPTIONS.
mkdir -p "$work/www"
printf 'Unable to serve request.' >"$work/www/refusal"
: >"$work/www/empty"
cat >"$work/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
    access_log off;
    client_body_temp_path $work;
    server {
        listen 127.0.0.1:$NGINX_PORT;
        root $work/www;
        default_type "text/plain";
    }
}
CONF
nginx -c "$work/nginx.conf"

HOME="$work" "$SERVICE" 127.0.0.1 "$OURS_PORT" >"$work/service.out" 2>&1 &
for _ in $(seq 100); do
    grep -q "HTTP Service started" "$work/service.out" 2>/dev/null && break
    sleep 0.1
done
sleep 0.3

# wrk script for OPTIONS requests.
cat >"$work/options.lua" <<'LUA'
wrk.method = "OPTIONS"
LUA

# Runs one load and prints: requests/s p50 p90 p99 (latency in ms).
measure() {
    local url=$1 conns=$2 mode=$3 method=$4
    local threads=$(( conns < 2 ? 1 : 2 ))
    local args=(-t "$threads" -c "$conns" -d "${DURATION}s" --latency)
    [ "$mode" = "close" ] && args+=(-H "Connection: close")
    [ "$method" = "OPTIONS" ] && args+=(-s "$work/options.lua")
    wrk "${args[@]}" "$url" 2>/dev/null | awk '
        function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
        /^ +50%/ { p50 = ms($2) } /^ +90%/ { p90 = ms($2) } /^ +99%/ { p99 = ms($2) }
        /^Requests\/sec/ { rps = $2 }
        END { printf "%.0f %.3f %.3f %.3f\n", rps, p50, p90, p99 }'
}

printf '%-8s %-5s %-10s | %10s %8s %8s %8s | %10s %8s %8s %8s | %6s\n' \
    load conns connection "ours r/s" "p50 ms" "p90 ms" "p99 ms" "nginx r/s" "p50 ms" "p90 ms" "p99 ms" ratio
for load in 405 OPTIONS; do
    if [ "$load" = 405 ]; then
        ours="http://127.0.0.1:$OURS_PORT/nowhere"; theirs="http://127.0.0.1:$NGINX_PORT/refusal"; method=GET
    else
        ours="http://127.0.0.1:$OURS_PORT/api/v1/devices"; theirs="http://127.0.0.1:$NGINX_PORT/empty"; method=OPTIONS
    fi
    for conns in 1 16 64; do
        for mode in keepalive close; do
            read -r ors o50 o90 o99 < <(measure "$ours" "$conns" "$mode" "$method")
            # nginx answers OPTIONS on a static file with 405; a GET of the empty file is the same size.
            read -r nrs n50 n90 n99 < <(measure "$theirs" "$conns" "$mode" GET)
            ratio=$(awk -v a="$ors" -v b="$nrs" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')
            printf '%-8s %-5s %-10s | %10s %8s %8s %8s | %10s %8s %8s %8s | %6s\n' \
                "$load" "$conns" "$mode" "$ors" "$o50" "$o90" "$o99" "$nrs" "$n50" "$n90" "$n99" "$ratio"
        done
    done
done
echo "(Our 405 answer carries \"Connection: close\", so its keep-alive rows reconnect as well.)"
