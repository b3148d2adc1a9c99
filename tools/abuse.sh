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
COUNT=${COUNT:-20}
. tools/service-common.sh

[ -n "${NO_BUILD:-}" ] || service_build

service_scratch
fleet project "$COUNT" "VRA 7H99" >"$WORK/project.xml"

start_service() {
    service_start "$WORK/home-$1" -x "$WORK/project.xml"
    fleet refresh "$PORT" "$COUNT"
}

status=0
run=1
after=()
while :; do
    start_service "$run"
    echo "== service $SERVICE_PID on port $PORT, HOME $SERVICE_HOME"
    rm -f "$WORK/died"
    set +e
    python3 tools/abuse.py "$PORT" --pid "$SERVICE_PID" --home "$SERVICE_HOME" --state "$WORK/died" "${after[@]}" "$@"
    rc=$?
    set -e
    [ "$status" -eq 0 ] && status=$rc
    if [ -s "$WORK/died" ]; then
        phase=$(cat "$WORK/died")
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
service_stop
exit "$status"
