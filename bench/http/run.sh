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
. tools/service-common.sh

load_tools wrk nginx
[ -x "$SERVICE" ] || { ./dev.sh deps; cmake -S . -B build -G Ninja >/dev/null; cmake --build build; }
service_scratch

# nginx answers with bodies of the same sizes as ours: 24 bytes for the refusal, 0 for OPTIONS.
mkdir -p "$WORK/www"
printf 'Unable to serve request.' >"$WORK/www/refusal"
: >"$WORK/www/empty"
nginx_start "" '        default_type "text/plain";'
service_start "$WORK/home"
options=$(wrk_options)

# Runs one load and prints: requests/s p50 p90 p99 (latency in ms).
measure() {
    local url=$1 conns=$2 mode=$3 method=$4
    local args=(--latency)
    [ "$mode" = "close" ] && args+=(-H "Connection: close")
    [ "$method" = "OPTIONS" ] && args+=(-s "$options")
    wrk_load "$url" "$conns" "$DURATION" "${args[@]}" | awk '{ printf "%.0f %.3f %.3f %.3f\n", $1, $2, $3, $4 }'
}

printf '%-8s %-5s %-10s | %10s %8s %8s %8s | %10s %8s %8s %8s | %6s\n' \
    load conns connection "ours r/s" "p50 ms" "p90 ms" "p99 ms" "nginx r/s" "p50 ms" "p90 ms" "p99 ms" ratio
for load in 405 OPTIONS; do
    if [ "$load" = 405 ]; then
        ours="http://127.0.0.1:$PORT/nowhere"; theirs="http://127.0.0.1:$NGINX_PORT/refusal"; method=GET
    else
        ours="http://127.0.0.1:$PORT/api/v1/devices"; theirs="http://127.0.0.1:$NGINX_PORT/empty"; method=OPTIONS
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
