# What the scripts that run the service against a load share (bench/*/run.sh, tools/abuse.sh,
# tools/soak.sh); sourced, not run, from the repository's root.
#   SERVICE       the service binary (default: the Release build in build-bench)
#   SERVICE_PID   the running service, empty when none; PORT its port; SERVICE_HOME its HOME
#   SERVICE_LOG_SUMMARY  when set, stopping the service adds a line to LOG_NOTES
#   LOG_NOTES     one line per stopped service: how many warnings and errors it logged
#   WORK          the scratch folder of service_scratch; NGINX_PORT nginx's port there
#   fleet ...     the fleet set-up of tools/zelto_client/fleet.py: project, refresh, set, roles

SERVICE=${SERVICE:-./build-bench/BackendService/ZeltoBackendService}
SERVICE_PID=""
SERVICE_HOME=""
PORT=""
WORK=""
NGINX_PORT=""
declare -a LOG_NOTES=()

# ---- The service --------------------------------------------------------------------------------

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
# output to $1/service.out) and the further arguments; returns once it has said its port and had
# 0.3 s more to settle. Ends the script when it does not start within 30 s.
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
    sleep 0.3
}

# Stops the running service: asks it through /stop, waits up to 10 s, then kills it. With
# SERVICE_LOG_SUMMARY set, sums up what it logged (service_log_summary).
service_stop() {
    [ -n "$SERVICE_PID" ] || return 0
    { exec 3<>"/dev/tcp/127.0.0.1/$PORT" && printf 'GET /stop HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n' >&3 && exec 3>&-; } 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$SERVICE_PID" 2>/dev/null || break; sleep 0.1; done
    kill "$SERVICE_PID" 2>/dev/null || true
    wait "$SERVICE_PID" 2>/dev/null || true
    SERVICE_PID=""
    [ -z "${SERVICE_LOG_SUMMARY:-}" ] || service_log_summary
}

# Adds to LOG_NOTES how many lines beyond debug and info the service of $SERVICE_HOME logged, and
# shows the first kinds of them on stderr.
service_log_summary() {
    local logs=("$SERVICE_HOME"/.Brem/logs/*)
    [ -e "${logs[0]}" ] || { LOG_NOTES+=("$(basename "$SERVICE_HOME"): no log file"); return 0; }
    LOG_NOTES+=("$(basename "$SERVICE_HOME"): $(cat "${logs[@]}" | grep -cE '\[(warning|error|fatal|critical)\]' || true) warnings/errors logged")
    cat "${logs[@]}" | grep -E '\[(warning|error|fatal|critical)\]' | cut -c1-160 | sort -k2 | uniq -c -f2 | head -5 >&2 || true
}

# Makes the scratch folder WORK (further arguments go to mktemp, e.g. a template) for the
# services' homes and nginx. On exit the service and nginx stop and WORK goes; with KEEP set it
# stays, and "$SCRATCH_KEPT $WORK" says where.
SCRATCH_KEPT="service homes kept in"
service_scratch() {
    WORK=$(mktemp -d "$@")
    trap service_cleanup EXIT
    trap 'exit 130' INT TERM
}
service_cleanup() {
    service_stop
    nginx_stop
    [ -n "$WORK" ] || return 0
    if [ -n "${KEEP:-}" ]; then echo "$SCRATCH_KEPT $WORK"; else rm -rf "$WORK"; fi
}

# The simulated fleet through the service's HTTP interface (tools/zelto_client/fleet.py):
#   fleet project COUNT [MODEL] [--first MODEL] > project.xml    a project to start the service with
#   fleet refresh PORT COUNT       the frames of the project's amplifiers, by a refresh job
#   fleet set PORT COUNT [MODEL]   replaces the simulated fleet of a running service
#   fleet roles PORT UUID SUFFIX   object numbers of a device by the end of their role
fleet() {
    PYTHONPATH="$PWD/tools${PYTHONPATH:+:$PYTHONPATH}" python3 -B -m zelto_client.fleet "$@"
}

# key=value figures of a line into variables with a prefix: with prefix ev_, "x=1 y=2%" gives
# ev_x=1 ev_y=2. Other words of the line are left out.
figures() {
    eval "$(tr ' ' '\n' <<<"$2" | grep -E '^[a-z_0-9]+=[-0-9.a-z,%]+$' | tr -d '%' | sed "s/^/$1/")"
}

# ---- Figures of the service process and the machine ----------------------------------------------

service_rss_kib() { awk '/^VmRSS/ { print $2 }' "/proc/$SERVICE_PID/status"; }
service_rss_mb() { awk '/^VmRSS/ { printf "%.0f", $2 / 1024 }' "/proc/$SERVICE_PID/status"; }
service_cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$SERVICE_PID/stat"; }
loadavg() { cut -d' ' -f1-3 /proc/loadavg; }

# Waits until the service is idle (under 10% of a core over half a second, 60 s at most): when
# wrk stops, the service still makes the answers of the requests it left, and they would fall on
# the next load (nginx's too).
service_settle() {
    local before after ticks
    ticks=$(getconf CLK_TCK)
    for _ in $(seq 120); do
        before=$(service_cpu_ticks); sleep 0.5; after=$(service_cpu_ticks)
        [ $(( (after - before) * 200 )) -le $(( 10 * ticks )) ] && return 0
    done
    echo "# the service was still busy 60 s after a load" >&2
}

# ---- Loads: wrk, and nginx beside the service -----------------------------------------------------

# Installs the named load tools (wrk, nginx) that are missing.
load_tools() {
    local missing=() tool sudo=""
    for tool in "$@"; do
        command -v "$tool" >/dev/null || missing+=("$([ "$tool" = nginx ] && echo nginx-light || echo "$tool")")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# Runs wrk on URL $1 with $2 connections (2 threads, 1 for a single connection) for $3 seconds
# and the further wrk arguments; prints its figures in one line: requests/s, p50, p90 and p99
# latency in ms (0 without --latency), non-2xx/3xx answers, socket errors. Latencies are printed
# in full, so that a caller's own rounding of them is that of the original values.
wrk_load() {
    local url=$1 conns=$2 seconds=$3
    shift 3
    wrk -t $(( conns < 2 ? 1 : 2 )) -c "$conns" -d "${seconds}s" "$@" "$url" 2>&1 | awk '
        function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
        /^ +50%/ { p50 = ms($2) } /^ +90%/ { p90 = ms($2) } /^ +99%/ { p99 = ms($2) }
        /^Requests\/sec/ { rps = $2 }
        /Non-2xx or 3xx responses/ { non2xx += $NF }
        /Socket errors/ { gsub(/,/, ""); sock += $4 + $6 + $8 + $10 }
        END { printf "%s %.17g %.17g %.17g %d %d\n", (rps == "" ? 0 : rps), p50, p90, p99, non2xx, sock }'
}

# A wrk script that sends OPTIONS instead of GET; prints its path.
wrk_options() {
    echo 'wrk.method = "OPTIONS"' >"$WORK/options.lua"
    echo "$WORK/options.lua"
}

# Starts nginx with one worker on 127.0.0.1:NGINX_PORT (a free port) serving $WORK/www; $1: more
# lines of its http block, $2: of its server block. Its pid, log and temporary files go to WORK.
nginx_start() {
    NGINX_PORT=$(free_port)
    cat >"$WORK/nginx.conf" <<CONF
worker_processes 1;
pid $WORK/nginx.pid;
error_log $WORK/nginx-error.log;
events { worker_connections 1024; }
http {
    access_log off;
    client_body_temp_path $WORK;
$1
    server {
        listen 127.0.0.1:$NGINX_PORT;
        root $WORK/www;
$2
    }
}
CONF
    nginx -p "$WORK" -e "$WORK/nginx-error.log" -c "$WORK/nginx.conf"
}

nginx_stop() {
    [ -n "$WORK" ] && [ -f "$WORK/nginx.pid" ] && kill "$(cat "$WORK/nginx.pid")" 2>/dev/null || true
    for _ in $(seq 50); do [ -n "$WORK" ] && [ -f "$WORK/nginx.pid" ] || break; sleep 0.1; done
}

# nginx serving the bytes the service answers, side by side with it. mirror NAME METHOD URL SHOWN
# keeps the service's answer to METHOD URL as $WORK/www/NAME and its head as $WORK/NAME.head;
# nginx answers GET /NAME with those bytes, the service's content type and its CORS headers, so
# that the heads differ only in what nginx adds of its own (Server, Date, Last-Modified,
# Accept-Ranges). mirror_start starts nginx and checks that it serves every one of them (SHOWN
# names the request in the message when not).
MIRROR_LOCATIONS=""
declare -a MIRRORED=()
mirror() {
    local name=$1 method=$2 url=$3 shown=$4 content_type cors
    mkdir -p "$WORK/www"
    curl -sf -X "$method" -D "$WORK/$name.head" -o "$WORK/www/$name" "$url"
    content_type=$(tr -d '\r' <"$WORK/$name.head" | sed -n 's/^Content-Type: *//Ip')
    cors=$(tr -d '\r' <"$WORK/$name.head" | grep -i '^Access-Control-' |
        sed -E 's/^([^:]*): *(.*)$/            add_header \1 "\2" always;/' || true)
    MIRROR_LOCATIONS+="        location = /$name {
            default_type \"${content_type:-application/octet-stream}\";
$cors
        }
"
    MIRRORED+=("$name|$shown")
}
mirror_start() {
    local entry name shown
    # nginx's worker may run as another user than its master: it reads the bodies from here.
    chmod 755 "$WORK" "$WORK/www"; chmod 644 "$WORK/www"/*
    nginx_start "    types { }
    etag off;" "$MIRROR_LOCATIONS"
    for entry in "${MIRRORED[@]}"; do
        IFS='|' read -r name shown <<<"$entry"
        curl -sf "http://127.0.0.1:$NGINX_PORT/$name" | cmp -s - "$WORK/www/$name" ||
            { echo "nginx does not serve the bytes of $shown" >&2; exit 1; }
    done
}
