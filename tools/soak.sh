#!/usr/bin/env bash
# Mixed load for a long time (tools/soak.py) against the Release service with 200 simulated
# amplifiers: builds it through the shared build lock, starts it with its own HOME and the
# project of bench/bral/bral.py, runs a refresh job so that /bral has its frames, then the soak.
#   tools/soak.sh [minutes, default 30] [soak.py options]
# The samples (RSS, descriptors, threads every 10 s) go to soak-<time>.csv in the current
# directory, or to $CSV. Exit status: that of soak.py (0 pass, 1 fail).
set -euo pipefail
cd "$(dirname "$0")/.."
MINUTES=${1:-30}
shift || true
SERVICE=${SERVICE:-./build-bench/BackendService/ZeltoBackendService}
LOCK=/tmp/zelto-build.lock
COUNT=${COUNT:-200}
CSV=${CSV:-$PWD/soak-$(date +%Y%m%dT%H%M%S).csv}

if [ -z "${NO_BUILD:-}" ]; then
    [ -f build-bench/build.ninja ] ||
        flock "$LOCK" cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELTO_BENCH=ON >/dev/null
    flock "$LOCK" cmake --build build-bench --target ZeltoBackendService
fi

work=$(mktemp -d)
SERVICE_PID=""
PORT=""
cleanup() {
    if [ -n "$SERVICE_PID" ]; then
        { exec 3<>"/dev/tcp/127.0.0.1/$PORT" && printf 'GET /stop HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n' >&3 && exec 3>&-; } 2>/dev/null || true
        for _ in $(seq 100); do kill -0 "$SERVICE_PID" 2>/dev/null || break; sleep 0.1; done
        kill "$SERVICE_PID" 2>/dev/null || true
        wait "$SERVICE_PID" 2>/dev/null || true
    fi
    if [ -n "${KEEP:-}" ]; then echo "service home kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

python3 bench/bral/bral.py project "$COUNT" "VRA 7H99" >"$work/project.xml"
home="$work/home"
mkdir -p "$home"
HOME="$home" "$SERVICE" 127.0.0.1 -x "$work/project.xml" >"$home/service.out" 2>&1 &
SERVICE_PID=$!
for _ in $(seq 300); do
    PORT=$(sed -n "s/.*HTTP Service started at 'http:\/\/127.0.0.1:\([0-9]*\)'.*/\1/p" "$home/service.out")
    [ -n "$PORT" ] && break
    sleep 0.1
done
[ -n "$PORT" ] || { cat "$home/service.out" >&2; echo "service did not start" >&2; exit 1; }
python3 bench/bral/bral.py refresh "$PORT" "$COUNT"
echo "service $SERVICE_PID on port $PORT, HOME $home; $MINUTES minutes; samples in $CSV"
set +e
python3 tools/soak.py "$PORT" --pid "$SERVICE_PID" --home "$home" --minutes "$MINUTES" --csv "$CSV" "$@"
rc=$?
set -e
kill -0 "$SERVICE_PID" 2>/dev/null || { echo "the service is gone:"; tail -5 "$home/service.out"; SERVICE_PID=""; }
exit "$rc"
