#!/usr/bin/env bash
# Hostile clients against the Release service (tools/abuse.py): builds it through the shared
# build lock, starts it with its own HOME and a project of 20 simulated amplifiers, runs a
# refresh job so that /bral has frames, then runs every phase of abuse.py. When the service dies
# in a phase, that is reported, a fresh service is started and the phases after it still run.
#   tools/abuse.sh [abuse.py options, e.g. --no-idle-wait]
# Exit status: that of the first abuse.py run that failed (1: the service died or stopped
# answering, 2: unexpected answers), 0 when all went well.
set -euo pipefail
cd "$(dirname "$0")/.."
SERVICE=${SERVICE:-./build-bench/BackendService/ZeltoBackendService}
LOCK=/tmp/zelto-build.lock
COUNT=${COUNT:-20}

if [ -z "${NO_BUILD:-}" ]; then
    [ -f build-bench/build.ninja ] ||
        flock "$LOCK" cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELTO_BENCH=ON >/dev/null
    flock "$LOCK" cmake --build build-bench --target ZeltoBackendService
fi

work=$(mktemp -d)
SERVICE_PID=""
PORT=""
stop_service() {
    [ -n "$SERVICE_PID" ] || return 0
    { exec 3<>"/dev/tcp/127.0.0.1/$PORT" && printf 'GET /stop HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n' >&3 && exec 3>&-; } 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$SERVICE_PID" 2>/dev/null || break; sleep 0.1; done
    kill "$SERVICE_PID" 2>/dev/null || true
    wait "$SERVICE_PID" 2>/dev/null || true
    SERVICE_PID=""
}
cleanup() {
    stop_service
    if [ -n "${KEEP:-}" ]; then echo "service homes kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

python3 bench/bral/bral.py project "$COUNT" "VRA 7H99" >"$work/project.xml"

start_service() {
    local home="$work/home-$1"
    mkdir -p "$home"
    SERVICE_HOME=$home
    HOME="$home" "$SERVICE" 127.0.0.1 -x "$work/project.xml" >"$home/service.out" 2>&1 &
    SERVICE_PID=$!
    PORT=""
    for _ in $(seq 300); do
        PORT=$(sed -n "s/.*HTTP Service started at 'http:\/\/127.0.0.1:\([0-9]*\)'.*/\1/p" "$home/service.out")
        [ -n "$PORT" ] && break
        sleep 0.1
    done
    [ -n "$PORT" ] || { cat "$home/service.out" >&2; echo "service did not start" >&2; exit 1; }
    python3 bench/bral/bral.py refresh "$PORT" "$COUNT"
}

status=0
run=1
after=()
while :; do
    start_service "$run"
    echo "== service $SERVICE_PID on port $PORT, HOME $SERVICE_HOME"
    rm -f "$work/died"
    set +e
    python3 tools/abuse.py "$PORT" --pid "$SERVICE_PID" --home "$SERVICE_HOME" --state "$work/died" "${after[@]}" "$@"
    rc=$?
    set -e
    [ "$status" -eq 0 ] && status=$rc
    if [ -s "$work/died" ]; then
        phase=$(cat "$work/died")
        echo "== the service died in phase $phase; its output and crash report:"
        tail -5 "$SERVICE_HOME/service.out" || true
        for report in "$SERVICE_HOME"/.Brem/logs/BremCrashReport-*.dmp; do
            [ -e "$report" ] || continue
            echo "-- $report"
            sed -n '1,/^Stack trace/p' "$report"
            grep -E '^#[0-9]' "$report" | sed -E 's/\(.*//' | cut -c1-150 | sed -n '1,12p'
            echo "   ($(grep -cE '^#[0-9]' "$report") frames)"
        done
        SERVICE_PID=""  # gone already
        [ "$phase" = idle ] && break
        after=(--after "$phase")
        run=$((run + 1))
        continue
    fi
    break
done
stop_service
exit "$status"
