#!/usr/bin/env bash
# Checks the Debian package on this machine from installation to purge:
#   tools/package-check.sh [build/zelto-backend_<version>_<arch>.deb]
# Without a package it makes one (./dev.sh package). Then, as root (through sudo otherwise):
# installs it with apt, checks its files, the system user, the home and the unit
# (systemd-analyze), starts the service on a free port set in /etc/default/zelto-backend and asks
# it for its version, upgrades to the same package with a higher version, removes and purges it,
# checking at each step what must be kept and what must go.
#
# Where PID 1 is systemd the service runs under systemctl. Elsewhere (a container, a chroot) the
# script starts the installed binary as the installed unit would: the unit's user and group,
# HOME, working directory, umask and file limit, the environment file, and the ExecStart line
# with its ${VAR} and $VAR references expanded as systemd expands them.
#
# The machine is left as found: the package must not be installed when the check starts, and
# on a failure the service is stopped and the package purged (with its user and data).
set -euo pipefail
cd "$(dirname "$0")/.."

NAME=zelto-backend
UNIT=zelto-backend.service
UNIT_FILE=/lib/systemd/system/$UNIT
ENV_FILE=/etc/default/zelto-backend
HOME_DIR=/var/lib/zelto-backend
LOG_DIR=$HOME_DIR/.Brem/logs
BUILD_SERVICE=build/BackendService/ZeltoBackendService
# How long the service may take to answer after its start, and to end after /stop, in seconds.
START_WAIT=30
STOP_WAIT=20

declare -a PASSED=()

fail() {
    echo "package-check: FAILED: $*" >&2
    exit 1
}
step() { printf '\n==== package-check: %s\n' "$*"; }
ok() {
    echo "  ok: $*"
    PASSED+=("$*")
}

# ---- a. The package -----------------------------------------------------------------------------

if [ $# -gt 1 ]; then
    echo "usage: $0 [package.deb]" >&2
    exit 2
fi
if [ $# -eq 1 ]; then
    DEB=$1
else
    step "a. build the package (./dev.sh package)"
    ./dev.sh package
    debs=(build/"$NAME"_*.deb)
    DEB=${debs[0]}
fi
[ -f "$DEB" ] || fail "no package '$DEB'"
DEB=$(realpath "$DEB")

# The rest installs and removes packages: as root. The package is built before, as the caller,
# so that build/ does not get files owned by root.
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || fail "not root and no sudo: run the check as root"
    echo "package-check: not root, continuing with sudo"
    exec sudo -- "$(pwd)/tools/package-check.sh" "$DEB"
fi

export DEBIAN_FRONTEND=noninteractive
APT_OPTIONS=(-y -q --no-install-recommends -o Dpkg::Use-Pty=0)

SYSTEMD=false
[ -d /run/systemd/system ] && SYSTEMD=true
WORK=$(mktemp -d)
SERVICE_PID=""
CHECK_DONE=false
OWN=false

package_state() { dpkg-query -W -f='${db:Status-Status}' "$NAME" 2>/dev/null || true; }

# Stops a service left running and purges the package (its postrm removes the user and the data)
# when the check did not get to the end.
cleanup() {
    local rc=$?
    if [ -n "$SERVICE_PID" ] && kill -0 "$SERVICE_PID" 2>/dev/null; then
        echo "package-check: cleanup: stopping the service (pid $SERVICE_PID)" >&2
        kill "$SERVICE_PID" 2>/dev/null || true
        wait "$SERVICE_PID" 2>/dev/null || true
    fi
    # Only what the check made: past the test that the machine had neither package nor user.
    if [ "$CHECK_DONE" != true ] && [ "$OWN" = true ]; then
        if [ "$SYSTEMD" = true ]; then systemctl stop "$UNIT" 2>/dev/null || true; fi
        if [ -n "$(package_state)" ] && [ "$(package_state)" != not-installed ]; then
            echo "package-check: cleanup: purging $NAME" >&2
            apt-get purge "${APT_OPTIONS[@]}" "$NAME" >/dev/null 2>&1 ||
                dpkg --purge "$NAME" >/dev/null 2>&1 || true
        fi
        if getent passwd "$NAME" >/dev/null; then deluser --system --quiet "$NAME" 2>/dev/null || true; fi
        if getent group "$NAME" >/dev/null; then delgroup --system --quiet "$NAME" 2>/dev/null || true; fi
        rm -rf "$HOME_DIR"
        # The unit's enablement, should the package's postrm have left it.
        rm -f "/etc/systemd/system/multi-user.target.wants/$UNIT" "/etc/systemd/system/$UNIT" \
            "/var/lib/systemd/deb-systemd-helper-enabled/$UNIT.dsh-also" \
            "/var/lib/systemd/deb-systemd-helper-enabled/multi-user.target.wants/$UNIT" \
            "/var/lib/systemd/deb-systemd-helper-masked/$UNIT"
        echo "package-check: FAILED (exit $rc); the service, package, user and data are removed" >&2
    fi
    rm -rf "$WORK"
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# What the check uses besides the package: curl, systemd-analyze (package systemd), setpriv.
need=()
command -v curl >/dev/null || need+=(curl)
command -v systemd-analyze >/dev/null || need+=(systemd)
command -v setpriv >/dev/null || need+=(util-linux)
if [ ${#need[@]} -gt 0 ]; then
    echo "package-check: installing ${need[*]}"
    apt-get update -qq
    apt-get install "${APT_OPTIONS[@]}" "${need[@]}" >/dev/null
fi

# A machine where the package or its user are there already is not one to check it on: the
# check would remove them at its end.
state=$(package_state)
if [ -n "$state" ] && [ "$state" != not-installed ]; then
    fail "$NAME is on this machine already (dpkg state '$state'); purge it first (apt-get purge $NAME)"
fi
getent passwd "$NAME" >/dev/null && fail "user $NAME exists already; the check creates it through the package"
getent group "$NAME" >/dev/null && fail "group $NAME exists already; the check creates it through the package"
[ -e "$HOME_DIR" ] && fail "$HOME_DIR exists already"
OWN=true

step "a. the package: $DEB"
dpkg-deb --info "$DEB"
dpkg-deb --contents "$DEB"
BUILD_VERSION=$("$BUILD_SERVICE" -v | tr -d '\r\n')
[[ "$BUILD_VERSION" =~ ^v([0-9]+\.[0-9]+\.[0-9]+)-([0-9]+)-g([0-9a-f]+)$ ]] ||
    fail "the build reports version '$BUILD_VERSION', not v<x.y.z>-<n>-g<hash>"
EXPECTED_VERSION="${BASH_REMATCH[1]}+${BASH_REMATCH[2]}.g${BASH_REMATCH[3]}"
VERSION=$(dpkg-deb -f "$DEB" Version)
[ "$VERSION" = "$EXPECTED_VERSION" ] ||
    fail "package version '$VERSION', expected '$EXPECTED_VERSION' from the build's $BUILD_VERSION"
ok "package version $VERSION from the build's $BUILD_VERSION"
depends=$(dpkg-deb -f "$DEB" Depends)
for dep in adduser libc6 libstdc++6 libboost-log1.74.0; do
    [[ ", $depends," == *", $dep "* || ", $depends," == *", $dep,"* ]] || fail "Depends lacks $dep: $depends"
done
ok "Depends: adduser and the libraries (dpkg-shlibdeps)"
contents=$(dpkg-deb --contents "$DEB" | awk '{print $NF}' | sed 's|^\./|/|')
unexpected=$(grep -v -E '/$|^/usr/bin/Zelto(BackendService|AmpEmulator)$|^/usr/share/zelto-backend/projects/[^/]+\.xml$|^/usr/share/zelto-backend/openapi\.yaml$|^/lib/systemd/system/zelto-backend\.service$|^/etc/default/zelto-backend$|^/usr/share/doc/zelto-backend/' <<<"$contents" || true)
[ -z "$unexpected" ] || fail "the package holds files it should not (libraries, tests?):
$unexpected"
ok "the package holds only the programs, projects, unit, environment file and documentation"

# ---- b. Installation ----------------------------------------------------------------------------

# apt resolves the dependencies of a local package file since apt 1.1; an older apt gets it
# through dpkg, then installs what is missing.
install_package() {
    local deb=$1 apt_version
    apt_version=$(dpkg-query -W -f='${Version}' apt 2>/dev/null || echo 0)
    if dpkg --compare-versions "$apt_version" ge 1.1; then
        apt-get install "${APT_OPTIONS[@]}" "$deb" || fail "apt-get install $deb failed"
    else
        dpkg -i "$deb" || apt-get -f install "${APT_OPTIONS[@]}" || fail "dpkg -i $deb failed"
    fi
}

step "b. install with apt ($([ "$SYSTEMD" = true ] && echo "systemd is PID 1" || echo "PID 1 is not systemd: $(cat /proc/1/comm)"))"
install_package "$DEB"
[ "$(package_state)" = installed ] || fail "$NAME is not installed after apt-get install (state '$(package_state)')"
[ "$(dpkg-query -W -f='${Version}' "$NAME")" = "$VERSION" ] || fail "installed version is not $VERSION"
ok "installed $NAME $VERSION"

# ---- c. Files, user, home, unit -----------------------------------------------------------------

step "c. files, user, home and unit"
listed=$(dpkg -L "$NAME")
for f in /usr/bin/ZeltoBackendService /usr/bin/ZeltoAmpEmulator "$UNIT_FILE" "$ENV_FILE" \
    /usr/share/zelto-backend/projects/default-project.xml \
    /usr/share/zelto-backend/projects/network-project.xml \
    /usr/share/zelto-backend/projects/legacy-project-1.3.xml \
    /usr/share/zelto-backend/openapi.yaml; do
    grep -qxF "$f" <<<"$listed" || fail "dpkg -L $NAME does not list $f"
    [ -f "$f" ] || fail "$f is listed but not on disk"
done
ok "dpkg -L lists the programs, the unit, the environment file, the three projects and the OpenAPI description"
dpkg-query -W -f='${Conffiles}\n' "$NAME" | grep -q "^ $ENV_FILE " || fail "$ENV_FILE is not a conffile"
ok "$ENV_FILE is a conffile"
for b in /usr/bin/ZeltoBackendService /usr/bin/ZeltoAmpEmulator; do
    [ -x "$b" ] || fail "$b is not executable"
    if command -v file >/dev/null; then
        file -b "$b" | grep -q ', stripped' || fail "$b is not stripped: $(file -b "$b")"
    fi
done
installed_version=$(/usr/bin/ZeltoBackendService -v | tr -d '\r\n')
[ "$installed_version" = "$BUILD_VERSION" ] ||
    fail "installed service reports '$installed_version', the build '$BUILD_VERSION'"
ok "the installed programs are stripped; the service reports $installed_version"

IFS=: read -r _ _ USER_UID USER_GID _ user_home user_shell < <(getent passwd "$NAME") ||
    fail "no user $NAME after the installation"
[ "$user_home" = "$HOME_DIR" ] || fail "home of $NAME is '$user_home', not $HOME_DIR"
[ "$user_shell" = /usr/sbin/nologin ] || fail "shell of $NAME is '$user_shell', not /usr/sbin/nologin"
# A system uid: below the first uid adduser gives to people (FIRST_UID, 1000 by default).
first_uid=$(sed -n 's/^FIRST_UID=\([0-9]*\).*/\1/p' /etc/adduser.conf 2>/dev/null || true)
{ [ "$USER_UID" -gt 0 ] && [ "$USER_UID" -lt "${first_uid:-1000}" ]; } ||
    fail "uid $USER_UID of $NAME is not a system uid"
[ "$(getent group "$NAME" | cut -d: -f3)" = "$USER_GID" ] ||
    fail "the primary group of $NAME is not the group $NAME"
ok "system user $NAME (uid $USER_UID, group $NAME), home $HOME_DIR, shell nologin"
[ -d "$HOME_DIR" ] || fail "$HOME_DIR was not created"
[ "$(stat -c '%U:%G %a' "$HOME_DIR")" = "$NAME:$NAME 750" ] ||
    fail "$HOME_DIR is $(stat -c '%U:%G %a' "$HOME_DIR"), not $NAME:$NAME 750"
ok "$HOME_DIR is $NAME:$NAME 0750"

# systemd-analyze verify loads the unit and what it refers to, in a manager of its own (no PID 1
# systemd needed), and checks that the binaries it runs exist. It exits with 0 on keys it does
# not know, so every line it prints about our unit fails the check too; lines about other units
# of this machine (which it loads for the dependencies, such as multi-user.target) are shown
# but are not this package's fault.
verify_out=$(systemd-analyze verify "$UNIT_FILE" 2>&1) || {
    echo "$verify_out" >&2
    fail "systemd-analyze verify $UNIT_FILE failed"
}
ours=$(grep -E "$UNIT|$UNIT_FILE|ZeltoBackendService" <<<"$verify_out" || true)
[ -z "$ours" ] || fail "systemd-analyze verify reports on the unit:
$ours"
others=$(grep -v '^$' <<<"$verify_out" || true)
[ -z "$others" ] || printf '  systemd-analyze verify, about other units (not checked):\n%s\n' "$others"
ok "systemd-analyze verify: the unit is clean"
# The hardening, scored offline by systemd itself. With its options the unit scores 3.2 of 10
# on bookworm's systemd 252 (without them 9.6); dropping any one of CapabilityBoundingSet=,
# RestrictNamespaces=, RestrictAddressFamilies=, PrivateDevices=, ProtectSystem=, ProtectHome=,
# PrivateTmp=, NoNewPrivileges= or the Protect*Kernel* options raises it by 0.2 or more.
security_out=$(systemd-analyze security --offline=true --threshold=32 "$UNIT_FILE" 2>&1) || {
    echo "$security_out" >&2
    fail "systemd-analyze security: the unit's exposure is above 3.2 (hardening dropped?)"
}
ok "systemd-analyze security: $(grep -o 'Overall exposure level.*' <<<"$security_out" | sed 's/\x1b\[[0-9;]*m//g')"
if [ "$SYSTEMD" = true ]; then
    [ "$(systemctl is-enabled "$UNIT")" = enabled ] || fail "$UNIT is not enabled after the installation"
else
    [ -L /etc/systemd/system/multi-user.target.wants/$UNIT ] ||
        fail "$UNIT is not enabled (no link in multi-user.target.wants)"
fi
ok "$UNIT is enabled"

# ---- d. Start -----------------------------------------------------------------------------------

# A TCP port nothing on this host answers on at the loopback address.
free_port() {
    local port
    for _ in $(seq 50); do
        port=$((20000 + RANDOM % 40000))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "$port"
            return 0
        fi
    done
    fail "no free TCP port found"
}

# The value of key $1 in the [Service] section of the installed unit (the last one set).
unit_value() {
    sed -n "/^\[Service\]/,/^\[/s/^$1=//p" "$UNIT_FILE" | tail -n 1
}

# Reads the environment file as systemd does for EnvironmentFile=: KEY=VALUE lines, # and ;
# comments, a value in double or single quotes taken without them. Fills ENV (name -> value).
declare -A ENV=()
read_environment_file() {
    local line key value
    ENV=()
    while IFS= read -r line || [ -n "$line" ]; do
        line="${line#"${line%%[![:space:]]*}"}"
        line="${line%"${line##*[![:space:]]}"}"
        [ -z "$line" ] && continue
        case "$line" in '#'* | ';'*) continue ;; esac
        [[ "$line" =~ ^([A-Za-z_][A-Za-z0-9_]*)=(.*)$ ]] || fail "$1: line '$line' is no assignment"
        key=${BASH_REMATCH[1]}
        value=${BASH_REMATCH[2]}
        if [[ "$value" =~ ^\"(.*)\"$ || "$value" =~ ^\'(.*)\'$ ]]; then value=${BASH_REMATCH[1]}; fi
        ENV[$key]=$value
    done <"$1"
}

# ExecStart of the installed unit as argv (ARGV), expanded as systemd does: a word that is
# exactly $NAME becomes the value's words (none for an empty value), ${NAME} inside a word is
# replaced by the value, the word staying one. A variable the line uses that the environment
# does not set is a fault of the unit or the environment file.
declare -a ARGV=()
expand_exec_start() {
    local line=$1 word name
    local -a words value
    ARGV=()
    [[ "$line" == *[\"\'\\]* ]] && fail "ExecStart uses quoting, which this check does not emulate: $line"
    [[ "$line" =~ ^[-@:+!] ]] && fail "ExecStart has a prefix this check does not emulate: $line"
    read -r -a words <<<"$line"
    for word in "${words[@]}"; do
        if [[ "$word" =~ ^\$([A-Za-z_][A-Za-z0-9_]*)$ ]]; then
            name=${BASH_REMATCH[1]}
            [ -n "${ENV[$name]+set}" ] || fail "ExecStart uses \$$name, which $ENV_FILE does not set"
            read -r -a value <<<"${ENV[$name]}"
            ARGV+=("${value[@]}")
            continue
        fi
        while [[ "$word" =~ \$\{([A-Za-z_][A-Za-z0-9_]*)\} ]]; do
            name=${BASH_REMATCH[1]}
            [ -n "${ENV[$name]+set}" ] || fail "ExecStart uses \${$name}, which $ENV_FILE does not set"
            word=${word//"\${$name}"/"${ENV[$name]}"}
        done
        [[ "$word" == *'$'* ]] && fail "ExecStart word '$word' holds a \$ this check cannot expand"
        ARGV+=("$word")
    done
}

# Starts the service. Under systemd: systemctl restart (the installation started it already, on
# the port of the shipped file). Elsewhere: as the unit would, in the background.
start_service() {
    if [ "$SYSTEMD" = true ]; then
        systemctl restart "$UNIT" || {
            systemctl status "$UNIT" --no-pager >&2 || true
            fail "systemctl restart $UNIT failed"
        }
        SERVICE_MAIN_PID=$(systemctl show -p MainPID --value "$UNIT")
        return 0
    fi
    local user group workdir umask_value nofile env_file exec_start key
    local -a unit_environment
    user=$(unit_value User)
    group=$(unit_value Group)
    workdir=$(unit_value WorkingDirectory)
    umask_value=$(unit_value UMask)
    nofile=$(unit_value LimitNOFILE)
    env_file=$(unit_value EnvironmentFile)
    exec_start=$(unit_value ExecStart)
    { [ -n "$user" ] && [ -n "$group" ]; } || fail "the unit sets no User= or Group="
    [ "$env_file" = "$ENV_FILE" ] || fail "the unit's EnvironmentFile is '$env_file', not $ENV_FILE"
    [ -n "$exec_start" ] || fail "the unit has no ExecStart="
    read_environment_file "$env_file"
    # Environment= of the unit (HOME), then the file, as systemd orders them.
    local -a env_args=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
        "USER=$user" "LOGNAME=$user" "HOME=$(getent passwd "$user" | cut -d: -f6)")
    read -r -a unit_environment <<<"$(unit_value Environment)"
    env_args+=("${unit_environment[@]}")
    for key in "${!ENV[@]}"; do env_args+=("$key=${ENV[$key]}"); done
    expand_exec_start "$exec_start"
    # As root the check raises the hard limit as systemd does, unless this machine's sandbox
    # forbids that: then the service runs with the limit it is given.
    if [ -n "$nofile" ] && ! (ulimit -n "$nofile") 2>/dev/null; then
        echo "  note: LimitNOFILE=$nofile cannot be set here; the open-file limit stays $(ulimit -Hn)"
        nofile=""
    fi
    echo "  starting as $user:$group in ${workdir:-/}: ${ARGV[*]}"
    (
        cd "${workdir:-/}"
        [ -z "$umask_value" ] || umask "$umask_value"
        [ -z "$nofile" ] || ulimit -n "$nofile"
        exec setpriv --reuid="$user" --regid="$group" --init-groups \
            env -i "${env_args[@]}" "${ARGV[@]}"
    ) >"$WORK/service.out" 2>&1 </dev/null &
    SERVICE_PID=$!
    SERVICE_MAIN_PID=$SERVICE_PID
}

step "d. start the service on a free port set in $ENV_FILE"
PORT=$(free_port)
sed -i "s/^ZELTO_HTTP_PORT=.*/ZELTO_HTTP_PORT=$PORT/" "$ENV_FILE"
grep -qx "ZELTO_HTTP_PORT=$PORT" "$ENV_FILE" || fail "could not set the port in $ENV_FILE"
ADDRESS=$(sed -n 's/^ZELTO_HTTP_ADDRESS=//p' "$ENV_FILE")
[ "$ADDRESS" = 127.0.0.1 ] || fail "the shipped $ENV_FILE serves '$ADDRESS', not the loopback address"
start_service
ok "service started ($([ "$SYSTEMD" = true ] && echo systemctl || echo "as the unit would")), port $PORT"

# ---- e. Ask it ----------------------------------------------------------------------------------

service_output() {
    if [ "$SYSTEMD" = true ]; then
        journalctl -u "$UNIT" --no-pager -n 50 2>/dev/null || true
    else
        cat "$WORK/service.out" 2>/dev/null || true
    fi
}

service_running() {
    if [ "$SYSTEMD" = true ]; then
        systemctl is-active --quiet "$UNIT"
    else
        kill -0 "$SERVICE_PID" 2>/dev/null
    fi
}

# GET $1 until the service answers (at most START_WAIT s); the body lands in $WORK/body, the
# status is printed.
wait_for_answer() {
    local url=$1 code
    for _ in $(seq $((START_WAIT * 10))); do
        if code=$(curl -s -o "$WORK/body" -w '%{http_code}' --max-time 5 "$url"); then
            echo "$code"
            return 0
        fi
        if [ "$SYSTEMD" != true ] && ! service_running; then
            service_output >&2
            fail "the service ended before it answered"
        fi
        sleep 0.1
    done
    service_output >&2
    fail "no answer from $url within $START_WAIT s"
}

# The version the running service reports, compared with the build's.
check_version() {
    local base=http://$ADDRESS:$PORT code
    code=$(wait_for_answer "$base/api/version")
    [ "$code" = 200 ] || fail "GET /api/version answered $code: $(cat "$WORK/body")"
    [ "$(cat "$WORK/body")" = "{\"build_version\":\"$BUILD_VERSION\"}" ] ||
        fail "GET /api/version answered '$(cat "$WORK/body")', expected {\"build_version\":\"$BUILD_VERSION\"}"
    # The template project of the environment file names the adaptation layer: /bral is served
    # only when the service recalled it (405 without).
    code=$(curl -s -o "$WORK/body" -w '%{http_code}' --max-time 5 "$base/bral/api/version")
    [ "$code" = 200 ] || fail "GET /bral/api/version answered $code: the template project was not recalled"
}

# Processes of the user $NAME, one pid a line.
user_processes() {
    local p
    for p in /proc/[0-9]*; do
        [ "$(stat -c %U "$p" 2>/dev/null)" = "$NAME" ] && echo "${p#/proc/}"
    done
    return 0
}

step "e. ask the running service"
check_version
ok "GET /api/version: 200 {\"build_version\":\"$BUILD_VERSION\"}; /bral served (template project recalled)"
[ "$(stat -c %U "/proc/$SERVICE_MAIN_PID")" = "$NAME" ] ||
    fail "the service (pid $SERVICE_MAIN_PID) runs as $(stat -c %U "/proc/$SERVICE_MAIN_PID"), not $NAME"
ok "the service runs as $NAME (pid $SERVICE_MAIN_PID)"
[ -d "$LOG_DIR" ] || fail "no log folder $LOG_DIR"
logs=$(find "$LOG_DIR" -type f -name '*.log' -user "$NAME")
[ -n "$logs" ] || fail "no log file owned by $NAME in $LOG_DIR: $(ls -la "$LOG_DIR")"
foreign=$(find "$HOME_DIR" ! -user "$NAME")
[ -z "$foreign" ] || fail "files in $HOME_DIR not owned by $NAME: $foreign"
# UMask=0027: what the service writes is not for other users.
readable=$(find "$HOME_DIR" -perm /o=rwx)
[ -z "$readable" ] || fail "files in $HOME_DIR that others may read (umask): $readable"
ok "log file $(basename "$(head -n 1 <<<"$logs")") in $LOG_DIR, owned by $NAME, not world-readable"

stop_service() {
    if [ "$SYSTEMD" = true ]; then
        systemctl stop "$UNIT" || fail "systemctl stop $UNIT failed"
        ! systemctl is-active --quiet "$UNIT" || fail "$UNIT still active after systemctl stop"
        return 0
    fi
    local rc=0
    # /stop has no answer: the service closes the connection (curl: empty reply, 52).
    curl -s -o /dev/null --max-time 10 "http://$ADDRESS:$PORT/stop" || rc=$?
    [ "$rc" -eq 0 ] || [ "$rc" -eq 52 ] || fail "GET /stop failed (curl exit $rc)"
    rc=0
    for _ in $(seq $((STOP_WAIT * 10))); do
        service_running || break
        sleep 0.1
    done
    service_running && fail "the service did not end within $STOP_WAIT s of GET /stop"
    wait "$SERVICE_PID" || rc=$?
    SERVICE_PID=""
    [ "$rc" -eq 0 ] || {
        service_output >&2
        fail "the service ended with $rc after GET /stop"
    }
}
stop_service
[ -z "$(user_processes)" ] || fail "processes of $NAME left after the stop: $(user_processes)"
ok "service stopped, no process of $NAME left"

# ---- f. Upgrade ---------------------------------------------------------------------------------

step "f. upgrade to the same package with a higher version"
NEW_VERSION="$VERSION+check1"
dpkg --compare-versions "$NEW_VERSION" gt "$VERSION" || fail "$NEW_VERSION does not sort above $VERSION"
dpkg-deb -R "$DEB" "$WORK/pkg"
sed -i "s/^Version: .*/Version: $NEW_VERSION/" "$WORK/pkg/DEBIAN/control"
NEW_DEB="$WORK/${NAME}_${NEW_VERSION}_$(dpkg-deb -f "$DEB" Architecture).deb"
dpkg-deb -b "$WORK/pkg" "$NEW_DEB" >/dev/null
# The user's data: the logs of the first run and a file of the administrator's.
echo "kept across upgrades" >"$HOME_DIR/upgrade-marker"
chown "$NAME:$NAME" "$HOME_DIR/upgrade-marker"
logs_before=$(find "$LOG_DIR" -type f | sort)
install_package "$NEW_DEB"
[ "$(dpkg-query -W -f='${Version}' "$NAME")" = "$NEW_VERSION" ] || fail "the upgrade did not install $NEW_VERSION"
ok "upgraded to $NEW_VERSION with apt"
[ "$(getent passwd "$NAME" | cut -d: -f3,4,6)" = "$USER_UID:$USER_GID:$HOME_DIR" ] ||
    fail "the upgrade changed the user: $(getent passwd "$NAME")"
ok "user $NAME kept (uid $USER_UID)"
[ -f "$HOME_DIR/upgrade-marker" ] || fail "the upgrade removed $HOME_DIR/upgrade-marker"
[ -z "$(comm -23 <(echo "$logs_before") <(find "$LOG_DIR" -type f | sort))" ] ||
    fail "the upgrade removed logs"
[ "$(stat -c '%U:%G %a' "$HOME_DIR")" = "$NAME:$NAME 750" ] || fail "the upgrade changed $HOME_DIR's owner or mode"
ok "data in $HOME_DIR kept"
grep -qx "ZELTO_HTTP_PORT=$PORT" "$ENV_FILE" || fail "the upgrade did not keep the port set in $ENV_FILE"
ok "the administrator's port $PORT in $ENV_FILE kept"
if [ "$SYSTEMD" = true ]; then
    # The postinst of an upgrade restarts the (enabled) service with the new binary.
    check_version
    SERVICE_MAIN_PID=$(systemctl show -p MainPID --value "$UNIT")
    ok "the upgrade restarted the service; it answers on port $PORT"
fi

# ---- g. Remove, purge ---------------------------------------------------------------------------

step "g. remove, then purge"
apt-get remove "${APT_OPTIONS[@]}" "$NAME" || fail "apt-get remove $NAME failed"
[ "$(package_state)" = config-files ] || fail "after remove the state is '$(package_state)', not config-files"
for f in /usr/bin/ZeltoBackendService /usr/bin/ZeltoAmpEmulator "$UNIT_FILE" /usr/share/zelto-backend; do
    [ ! -e "$f" ] || fail "$f is still there after remove"
done
ok "remove: programs, unit and projects gone"
[ -z "$(user_processes)" ] || fail "processes of $NAME left after remove: $(user_processes)"
getent passwd "$NAME" >/dev/null || fail "remove deleted the user $NAME"
{ [ -f "$HOME_DIR/upgrade-marker" ] && [ -n "$(find "$LOG_DIR" -type f -name '*.log')" ]; } ||
    fail "remove deleted data in $HOME_DIR"
[ -f "$ENV_FILE" ] || fail "remove deleted the conffile $ENV_FILE"
ok "remove: $HOME_DIR with its logs, the user and $ENV_FILE kept"

apt-get purge "${APT_OPTIONS[@]}" "$NAME" || fail "apt-get purge $NAME failed"
state=$(package_state)
[ -z "$state" ] || [ "$state" = not-installed ] || fail "after purge the state is '$state'"
for f in "$HOME_DIR" "$ENV_FILE" /etc/systemd/system/$UNIT \
    /etc/systemd/system/multi-user.target.wants/$UNIT \
    /var/lib/systemd/deb-systemd-helper-enabled/$UNIT.dsh-also \
    /var/lib/systemd/deb-systemd-helper-enabled/multi-user.target.wants/$UNIT \
    /var/lib/systemd/deb-systemd-helper-masked/$UNIT; do
    { [ ! -e "$f" ] && [ ! -L "$f" ]; } || fail "$f is still there after purge"
done
getent passwd "$NAME" >/dev/null && fail "the user $NAME is still there after purge"
getent group "$NAME" >/dev/null && fail "the group $NAME is still there after purge"
ok "purge: $HOME_DIR, $ENV_FILE, the unit's links, the user and the group gone"
CHECK_DONE=true

# ---- h. Summary ---------------------------------------------------------------------------------

step "h. summary: ${#PASSED[@]} checks passed ($([ "$SYSTEMD" = true ] && echo "under systemd" || echo "PID 1 not systemd: started as the unit would"))"
printf '  %s\n' "${PASSED[@]}"
