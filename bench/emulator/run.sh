#!/usr/bin/env bash
# Memory and CPU of the amplifier emulator with 200 devices: idle, then with 200 controllers, one
# per device, each subscribed to every property of its device while the sensors drift, and the
# same 200 controllers all on the first device.
#   bench/emulator/run.sh [devices, default 200] [seconds per phase, default 10]
set -euo pipefail
cd "$(dirname "$0")/../.."
devices=${1:-200}
seconds=${2:-10}

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELTO_BENCH=ON >/dev/null
cmake --build build-bench --target ZeltoAmpEmulator >/dev/null

out=$(mktemp)
./build-bench/AmpEmulator/ZeltoAmpEmulator --count "$devices" --first-address 127.0.0.1 \
    --port 52000 --port-per-device > "$out" < /dev/null &
pid=$!
trap 'kill $pid 2>/dev/null; rm -f "$out"' EXIT
for _ in $(seq 100); do
    [ "$(grep -c '^device ' "$out")" -ge "$devices" ] && break
    sleep 0.1
done
mapfile -t endpoints < <(awk '/^device /{print $NF}' "$out")
# Let start-up settle before the idle figure.
sleep 2
python3 bench/emulator/load.py "$pid" "${endpoints[@]}" --seconds "$seconds"
# The same controllers all on one device: its sessions, subscriptions and notifications at once.
python3 bench/emulator/load.py "$pid" "${endpoints[@]}" --seconds "$seconds" --all-on-first | tail -1
