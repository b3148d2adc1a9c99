#!/usr/bin/env bash
# Amplifiers over OCP.1 beside simulated ones: the same figures, in one run, for COUNT amplifiers
# of ZeltoAmpEmulator reached in network mode (the extension's "ocp1" settings, one address per
# device, DNS-SD off, no simulated amplifier) and for COUNT simulated amplifiers of the same model
# (`fleet project`), the sensors' drift off in both; ratio = network / simulated:
#   1. discovery: seconds from starting the service (with the project, -x) until GET
#      /api/v1/devices lists all COUNT, then until a refresh job has made COUNT frames and they
#      are in sync (network.py discovery);
#   2. a Gain write (PUT of the first device's "Dev.Channels.0.Attenuation"), 200 one after the
#      other: from the PUT being sent until the device holds the value (network: OCP.1 GetGain at
#      the device's own address; simulated: GET of the object), until its event is read from an
#      /api/sse stream subscribed to it, and until the PUT's answer: p50 and p99 (network.py
#      latency);
#   3. events per second on 10 /api/sse streams, each subscribed to the channel 1 attenuation of
#      every device, while those change back to back for a few seconds: changed at the devices
#      (network: `set` lines to the emulator's standard input; simulated, which has no front
#      panel: PUT), first RATE changes/s (default 2000), then as fast as the emulator takes
#      them, then by PUT over 4 connections in both, with a Gain PUT every 20 ms to another
#      object during each load (network.py events);
#   4. the service's RSS with COUNT amplifiers and their frames less its RSS with none (a
#      project of either mode without amplifiers), per amplifier; the emulator's RSS.
#   bench/network/run.sh [amplifiers, default 200] [seconds per event load, default 5]
# Needs: the Release service and emulator in build-bench (built through the shared build lock)
# and python3. The machine is shared: the load average is printed at start and end.
set -euo pipefail
cd "$(dirname "$0")/../.."
COUNT=${1:-200}
DURATION=${2:-5}
HERE=bench/network
. tools/service-common.sh
MODEL="TX 6:9S"
WRITES=200
STREAMS=10
# Changes per second of the paced load at the devices (10 streams: ten times the events).
RATE=${RATE:-2000}
EMULATOR=${EMULATOR:-./build-bench/AmpEmulator/ZeltoAmpEmulator}
# Below the ephemeral ports, so that no connection of the machine holds one of them.
EMULATOR_PORT=${EMULATOR_PORT:-29000}
EMULATOR_PID=""

service_build
flock /tmp/zelto-build.lock cmake --build build-bench --target ZeltoAmpEmulator
# What the services logged beyond debug and info goes with the figures.
SERVICE_LOG_SUMMARY=1
service_scratch
trap 'emulator_stop; service_cleanup' EXIT
net() { python3 "$HERE/network.py" "$@"; }

emulator_stop() {
    [ -n "$EMULATOR_PID" ] || return 0
    kill "$EMULATOR_PID" 2>/dev/null || true
    wait "$EMULATOR_PID" 2>/dev/null || true
    EMULATOR_PID=""
}
emulator_rss_kib() { awk '/^VmRSS/ { print $2 }' "/proc/$EMULATOR_PID/status"; }

echo "machine: $(nproc) cores, load average $(loadavg) at start"

# --- memory with no amplifier, in either mode ---------------------------------------------------
declare -A EMPTY
fleet project 0 "$MODEL" >"$WORK/empty-simulated.xml"
net project "$MODEL" >"$WORK/empty-network.xml"
for mode in simulated network; do
    service_start "$WORK/home-empty-$mode" -x "$WORK/empty-$mode.xml"
    sleep 1
    EMPTY[$mode]=$(service_rss_kib)
    service_stop
done

# --- one mode: discovery, writes, events, memory -------------------------------------------------
# run_mode MODE PROJECT [network.py options that reach the devices]: sets the figures with the
# prefix MODE_ (e.g. simulated_listed_s) and RSS[MODE].
declare -A RSS
run_mode() {
    local mode=$1 project=$2 since port discovery_pid line
    shift 2
    port=$(free_port)
    # The client waits for the service's port from before its start.
    since=$(date +%s.%N)
    net discovery "$port" "$COUNT" --since "$since" >"$WORK/$mode.discovery" &
    discovery_pid=$!
    service_start "$WORK/home-$mode" "$port" -x "$project"
    wait "$discovery_pid" || { cat "$WORK/$mode.discovery" >&2; echo "$mode: discovery failed" >&2; exit 1; }
    line=$(cat "$WORK/$mode.discovery")
    echo "$mode discovery: $line"
    figures "${mode}_" "$line"
    sleep 1
    RSS[$mode]=$(service_rss_kib)
    line=$(net latency "$PORT" --writes "$WRITES" "$@")
    echo "$mode writes: $line"
    figures "${mode}_" "$line"
    # Network mode also changes the values at the devices, through the emulator's control lines.
    local at_devices=()
    [ "$mode" = network ] && at_devices=(--control "$WORK/control")
    net events "$PORT" --streams "$STREAMS" --seconds "$DURATION" --pid "$SERVICE_PID" "$@" \
        --rate "$RATE" "${at_devices[@]}" >"$WORK/$mode.events"
    sed "s/^/$mode events: /" "$WORK/$mode.events"
    # Changes at the devices, paced and flat out (simulated, which has no front panel: the
    # PUT figures stand for both), and by PUT.
    local at_rate="source=put " flat_out="source=put "
    [ "$mode" = network ] && at_rate="source=set-paced " && flat_out="source=set "
    figures "${mode}_paced_" "$(grep "^$at_rate" "$WORK/$mode.events")"
    figures "${mode}_dev_" "$(grep "^$flat_out" "$WORK/$mode.events")"
    figures "${mode}_put_" "$(grep "^source=put " "$WORK/$mode.events")"
    service_stop
}

# --- simulated ----------------------------------------------------------------------------------
fleet project "$COUNT" "$MODEL" >"$WORK/simulated.xml"
echo "$COUNT simulated $MODEL (load $(loadavg)):"
run_mode simulated "$WORK/simulated.xml"

# --- over OCP.1, from the emulator --------------------------------------------------------------
net fleet "$COUNT" "$MODEL" >"$WORK/fleet.json"
mkfifo "$WORK/control"
# Read and write: the emulator holds its standard input open itself, so that it never ends when
# a writer closes it.
"$EMULATOR" --fleet "$WORK/fleet.json" --first-address 127.0.0.1 --port "$EMULATOR_PORT" \
    --port-per-device --no-dns-sd <>"$WORK/control" >"$WORK/emulator.out" 2>&1 &
EMULATOR_PID=$!
for _ in $(seq 600); do
    [ "$(grep -c '^device ' "$WORK/emulator.out")" -ge "$COUNT" ] && break
    kill -0 "$EMULATOR_PID" 2>/dev/null || { cat "$WORK/emulator.out" >&2; exit 1; }
    sleep 0.1
done
[ "$(grep -c '^device ' "$WORK/emulator.out")" -ge "$COUNT" ] ||
    { echo "the emulator did not list $COUNT devices within 60 s" >&2; exit 1; }
sleep 1
emulator_idle=$(emulator_rss_kib)
net project "$MODEL" $(awk '/^device / { print $NF }' "$WORK/emulator.out") >"$WORK/network.xml"
echo "$COUNT $MODEL over OCP.1 (load $(loadavg)):"
run_mode network "$WORK/network.xml" --endpoints-of "$WORK/emulator.out"
emulator_after=$(emulator_rss_kib)
emulator_errors=$(grep -c '^error' "$WORK/emulator.out" || true)
emulator_stop

# --- table --------------------------------------------------------------------------------------
row() {
    local label=$1 simulated=$2 network=$3
    printf '%-52s %12s %12s %8s\n' "$label" "$simulated" "$network" \
        "$(awk -v n="$network" -v s="$simulated" 'BEGIN { if (s + 0 > 0 && n != "-") printf "%.2f", n / s; else print "-" }')"
}
per_amp() { awk -v a="$1" -v b="$2" -v n="$COUNT" 'BEGIN { printf "%.1f", (a - b) / n }'; }
echo
echo "== $COUNT amplifiers ($MODEL): simulated in the service beside reached over OCP.1 (emulator)"
printf '%-52s %12s %12s %8s\n' figure simulated "over OCP.1" ratio
echo "1. discovery (s from starting the service)"
row "   all $COUNT listed by GET /api/v1/devices" "$simulated_listed_s" "$network_listed_s"
row "   $COUNT frames by a refresh job" "$simulated_frames_s" "$network_frames_s"
row "   frames in sync" "$simulated_synced_s" "$network_synced_s"
echo "2. Gain write, $WRITES PUTs one after the other (ms from sending)"
row "   device holds it, p50" "$simulated_device_p50_ms" "$network_device_p50_ms"
row "   device holds it, p99" "$simulated_device_p99_ms" "$network_device_p99_ms"
row "   event read from the stream, p50" "$simulated_event_p50_ms" "$network_event_p50_ms"
row "   event read from the stream, p99" "$simulated_event_p99_ms" "$network_event_p99_ms"
row "   PUT answered, p50" "$simulated_put_p50_ms" "$network_put_p50_ms"
row "   PUT answered, p99" "$simulated_put_p99_ms" "$network_put_p99_ms"
echo "3. events/s on $STREAMS streams, each subscribed to the attenuation of all $COUNT"
load_rows() {
    local label=$1 s=$2 n=$3 name
    row "$label" "$(eval echo "\$${s}events_per_s")" "$(eval echo "\$${n}events_per_s")"
    for name in changes_per_s lost stale probe_p50_ms probe_p99_ms probe_max_ms probe_failed; do
        row "     $name" "$(eval echo "\$${s}$name")" "$(eval echo "\$${n}$name")"
    done
}
echo "   (lost: events that did not reach the streams, which includes changes replaced by a later"
echo "   value of the same property before they were told; stale: objects not showing their last"
echo "   value afterwards; probe: a Gain PUT every 20 ms to an object no stream listens to)"
load_rows "   changed at the devices, $RATE/s (simulated: by PUT)" simulated_paced_ network_paced_
load_rows "   changed at the devices, flat out (simulated: by PUT)" simulated_dev_ network_dev_
load_rows "   changed by PUT (4 connections, back to back)" simulated_put_ network_put_
echo "4. memory (RSS, KiB)"
row "   service with no amplifier" "${EMPTY[simulated]}" "${EMPTY[network]}"
row "   service with $COUNT amplifiers and their frames" "${RSS[simulated]}" "${RSS[network]}"
row "   per amplifier" "$(per_amp "${RSS[simulated]}" "${EMPTY[simulated]}")" \
    "$(per_amp "${RSS[network]}" "${EMPTY[network]}")"
echo "   emulator with $COUNT devices: $emulator_idle KiB idle, $emulator_after KiB after the loads" \
    "($(awk -v a="$emulator_idle" -v n="$COUNT" 'BEGIN { printf "%.0f", a / n }') KiB per device);" \
    "$emulator_errors control lines refused"
echo "(write failures: simulated $simulated_failures, network $network_failures; writes without both" \
    "the device's value and the event within 10 s: simulated $simulated_lost, network $network_lost)"
printf 'service log, %s\n' "${LOG_NOTES[@]}"
echo "machine: $(nproc) cores, load average $(loadavg) at the end"
