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
COUNT=${COUNT:-200}
CSV=${CSV:-$PWD/soak-$(date +%Y%m%dT%H%M%S).csv}
. tools/service-common.sh

[ -n "${NO_BUILD:-}" ] || service_build

SCRATCH_KEPT="service home kept in"
service_scratch
fleet project "$COUNT" "VRA 7H99" >"$WORK/project.xml"
home="$WORK/home"
service_start "$home" -x "$WORK/project.xml"
fleet refresh "$PORT" "$COUNT"
echo "service $SERVICE_PID on port $PORT, HOME $home; $MINUTES minutes; samples in $CSV"
set +e
python3 tools/soak.py "$PORT" --pid "$SERVICE_PID" --home "$home" --minutes "$MINUTES" --csv "$CSV" "$@"
rc=$?
set -e
kill -0 "$SERVICE_PID" 2>/dev/null || { echo "the service is gone:"; tail -5 "$home/service.out"; SERVICE_PID=""; }
exit "$rc"
