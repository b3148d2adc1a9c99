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
service_scratch /tmp/zelto-sizes.XXXXXX

fleet project "$COUNT" "VRA 7H99" >"$WORK/project.xml"
echo "machine: $(nproc) cores, load average $(loadavg); service $SERVICE"
python3 bench/sizes/sizes.py list "$@" >"$WORK/cases"
run=0
while read -r case mib; do
    run=$((run + 1))
    service_start "$WORK/home-$run" -x "$WORK/project.xml"
    fleet refresh "$PORT" "$COUNT" >/dev/null
    [ "$run" -eq 1 ] && echo "service RSS with the project: $(service_rss_kib) KiB"
    python3 bench/sizes/sizes.py one "$PORT" "$case" "$mib" --pid "$SERVICE_PID" "$@"
    kill -0 "$SERVICE_PID" 2>/dev/null || { echo "SERVICE GONE"; exit 1; }
    service_stop
    rm -rf "$WORK/home-$run"
done <"$WORK/cases"
echo "machine: load average $(loadavg) at the end"
