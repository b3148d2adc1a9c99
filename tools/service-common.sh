# What the scripts that run the Release service against a load share (bench/*/run.sh,
# tools/abuse.sh, tools/soak.sh); sourced, not run, from the repository's root.
#   SERVICE       the service binary (default: the Release build in build-bench)
#   SERVICE_PID   the running service, empty when none; PORT its port; SERVICE_HOME its HOME
#   LOG_NOTES     one line per stopped service: how many warnings and errors it logged
#   fleet ...     the fleet set-up of tools/zelto_client/fleet.py: project, refresh, set, roles

SERVICE=${SERVICE:-./build-bench/BackendService/ZeltoBackendService}
SERVICE_PID=""
SERVICE_HOME=""
PORT=""
declare -a LOG_NOTES=()

# Builds the Release service in build-bench through the shared build lock; with `missing`, only
# when $SERVICE is not there yet.
service_build() {
    local lock=/tmp/zelto-build.lock
    if [ "${1:-}" = missing ] && [ -x "$SERVICE" ]; then return 0; fi
    [ -f build-bench/build.ninja ] ||
        flock "$lock" cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELTO_BENCH=ON >/dev/null
    flock "$lock" cmake --build build-bench --target ZeltoBackendService
}

# Starts the service on 127.0.0.1 and a free port with HOME $1 (its logs go to $1/.Brem/logs, its
# output to $1/service.out) and the further arguments; returns once it has said its port. Ends
# the script when it does not start within 30 s.
service_start() {
    local home=$1
    shift
    mkdir -p "$home"
    SERVICE_HOME=$home
    HOME="$home" "$SERVICE" 127.0.0.1 "$@" >"$home/service.out" 2>&1 &
    SERVICE_PID=$!
    PORT=""
    for _ in $(seq 300); do
        PORT=$(sed -n "s/.*HTTP Service started at 'http:\/\/127.0.0.1:\([0-9]*\)'.*/\1/p" "$home/service.out")
        [ -n "$PORT" ] && break
        sleep 0.1
    done
    [ -n "$PORT" ] || { cat "$home/service.out" >&2; echo "service did not start" >&2; exit 1; }
}

# Stops the running service: asks it through /stop, waits up to 10 s, then kills it.
service_stop() {
    [ -n "$SERVICE_PID" ] || return 0
    { exec 3<>"/dev/tcp/127.0.0.1/$PORT" && printf 'GET /stop HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n' >&3 && exec 3>&-; } 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$SERVICE_PID" 2>/dev/null || break; sleep 0.1; done
    kill "$SERVICE_PID" 2>/dev/null || true
    wait "$SERVICE_PID" 2>/dev/null || true
    SERVICE_PID=""
}

# Adds to LOG_NOTES how many lines beyond debug and info the service of $SERVICE_HOME logged, and
# shows the first kinds of them on stderr.
service_log_summary() {
    local logs=("$SERVICE_HOME"/.Brem/logs/*)
    [ -e "${logs[0]}" ] || { LOG_NOTES+=("$(basename "$SERVICE_HOME"): no log file"); return 0; }
    LOG_NOTES+=("$(basename "$SERVICE_HOME"): $(cat "${logs[@]}" | grep -cE '\[(warning|error|fatal|critical)\]' || true) warnings/errors logged")
    cat "${logs[@]}" | grep -E '\[(warning|error|fatal|critical)\]' | cut -c1-160 | sort -k2 | uniq -c -f2 | head -5 >&2 || true
}

# The simulated fleet through the service's HTTP interface (tools/zelto_client/fleet.py):
#   fleet project COUNT [MODEL] [--first MODEL] > project.xml    a project to start the service with
#   fleet refresh PORT COUNT       the frames of the project's amplifiers, by a refresh job
#   fleet set PORT COUNT [MODEL]   replaces the simulated fleet of a running service
#   fleet roles PORT UUID SUFFIX   object numbers of a device by the end of their role
fleet() {
    PYTHONPATH="$PWD/tools${PYTHONPATH:+:$PYTHONPATH}" python3 -B -m zelto_client.fleet "$@"
}
