#!/usr/bin/env bash
# What one request of a given size costs the Release service (bench/sizes/sizes.py): the
# configuration POST and project package recalls (/bral/api/system, also ?format=legacy) at
# growing sizes up to their routes' body limits and just over them; for each the answer, the
# growth of the service's peak RSS while it was served, what it keeps afterwards and that growth
# as a multiple of the body beside the bound. Accepted configuration writes are followed by a
# project store (timed). Every request goes to a fresh service (a project of 20 simulated
# amplifiers with /bral frames), so that memory its allocator kept from an earlier request does
# not hide what the next one takes.
#   bench/sizes/run.sh [--max-json-mib N] [--max-package-mib N] [--only KIND,...]
#   (largest sizes, defaults 8 and 64 MiB; kinds config, package, legacy or whole labels)
# Needs: the Release service in build-bench (built through the shared build lock when missing;
# SERVICE=<binary> measures another one) and python3. Not part of the test suite.
set -euo pipefail
cd "$(dirname "$0")/../.."
. tools/service-common.sh
COUNT=20

service_build missing
work=$(mktemp -d /tmp/zelto-sizes.XXXXXX)
cleanup() {
    service_stop
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fleet project "$COUNT" "VRA 7H99" >"$work/project.xml"
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); service $SERVICE"
python3 bench/sizes/sizes.py list "$@" >"$work/cases"
run=0
while read -r case mib; do
    run=$((run + 1))
    service_start "$work/home-$run" -x "$work/project.xml"
    fleet refresh "$PORT" "$COUNT" >/dev/null
    [ "$run" -eq 1 ] && echo "service RSS with the project: $(awk '/^VmRSS/ { print $2 }' "/proc/$SERVICE_PID/status") KiB"
    python3 bench/sizes/sizes.py one "$PORT" "$case" "$mib" --pid "$SERVICE_PID" "$@"
    kill -0 "$SERVICE_PID" 2>/dev/null || { echo "SERVICE GONE"; exit 1; }
    service_stop
    rm -rf "$work/home-$run"
done <"$work/cases"
echo "machine: load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
