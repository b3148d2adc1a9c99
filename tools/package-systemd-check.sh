#!/usr/bin/env bash
# Checks the Debian package under a real systemd, with the unit's sandbox in force:
#   tools/package-systemd-check.sh [build/zelto-backend_<version>_<arch>.deb]
# A Debian bookworm root file system (debootstrap) is booted with systemd-nspawn, which works
# also where this machine's PID 1 is not systemd (--register=no --keep-unit), with a private
# network (only lo), so nothing the service serves or sends leaves the container. Inside it the
# package is installed with apt and the service checked: active and enabled, answering on
# 127.0.0.1:8080 with the default project (a refresh job makes the frames), the host's interface
# names read over netlink, no privileges (no new privileges, a seccomp filter, no capabilities),
# restarted by systemctl and, after a crash, by Restart=on-failure with a crash report in its
# logs; removal stops it and keeps data, user and settings; purge removes them.
#
# As root (through sudo otherwise). Where the container cannot be made here (no Debian mirror
# reachable, a kernel or sandbox that does not let systemd-nspawn boot), the check says so and
# ends with 0 as skipped: it tests the package, not the machine. Every failure after the boot is
# a failure. The container is powered off and deleted in every case.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
    exec sudo "$0" "$@"
fi

if [ $# -eq 1 ]; then
    DEB=$1
else
    debs=(build/zelto-backend_*.deb)
    DEB=${debs[0]}
fi
[ -f "$DEB" ] || { echo "package-systemd-check: no package '$DEB' (./dev.sh package)" >&2; exit 1; }
DEB=$(realpath "$DEB")

ROOT=$(mktemp -d /tmp/zelto-systemd-check.XXXXXX)
MIRROR=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
B=http://127.0.0.1:8080
NSPAWN_PID=
LEADER=
t0=$(date +%s)

fail() {
    echo "package-systemd-check: FAILED: $*" >&2
    exit 1
}
skip() {
    echo "package-systemd-check: SKIPPED: $*"
    exit 0
}
ok() { echo "  ok: $*"; }
inside() { nsenter -t "$LEADER" -a "$@"; }
cleanup() {
    if [ -n "$NSPAWN_PID" ] && kill -0 "$NSPAWN_PID" 2>/dev/null; then
        inside systemctl poweroff >/dev/null 2>&1 || true
        for _ in $(seq 30); do
            kill -0 "$NSPAWN_PID" 2>/dev/null || break
            sleep 1
        done
        kill "$NSPAWN_PID" 2>/dev/null || true
    fi
    rm -rf --one-file-system "$ROOT"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
journal() { inside journalctl -u zelto-backend --no-pager | tail -30 >&2 || true; }

missing=()
command -v debootstrap >/dev/null || missing+=(debootstrap)
command -v systemd-nspawn >/dev/null || missing+=(systemd-container)
if [ ${#missing[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# ---- The container: a minimal bookworm with systemd and the package's dependencies ----------

echo "==== package-systemd-check: $(basename "$DEB") under systemd in a container"
if ! debootstrap --variant=minbase --include=systemd,systemd-sysv,dbus,curl,procps,iproute2 \
    bookworm "$ROOT/fs" "$MIRROR" >"$ROOT/debootstrap.log" 2>&1; then
    tail -5 "$ROOT/debootstrap.log"
    skip "debootstrap could not make a bookworm root file system from $MIRROR"
fi
FS=$ROOT/fs
cp "$DEB" "$FS/root/"
# The dependencies come in before the boot, over the host's network.
if ! systemd-nspawn -q -D "$FS" --register=no --keep-unit --pipe \
    apt-get satisfy -y -q --no-install-recommends "$(dpkg-deb -f "$DEB" Depends)" \
    >"$ROOT/deps.log" 2>&1; then
    tail -5 "$ROOT/deps.log"
    skip "systemd-nspawn cannot run the container here, or its packages are not reachable"
fi
echo zelto-systemd-check >"$FS/etc/hostname"
rm -f "$FS/etc/machine-id"
# Only lo in the container: network-online.target would wait two minutes for systemd-networkd.
ln -sf /dev/null "$FS/etc/systemd/system/systemd-networkd-wait-online.service"
ok "root file system ready after $(($(date +%s) - t0)) s"

setsid systemd-nspawn -q -b -D "$FS" --register=no --keep-unit --private-network \
    --console=passive -M zelto-systemd-check >"$ROOT/nspawn.log" 2>&1 &
NSPAWN_PID=$!
for _ in $(seq 50); do
    LEADER=$(pgrep -P "$NSPAWN_PID" | head -1 || true)
    [ -n "$LEADER" ] && break
    sleep 0.2
done
[ -n "$LEADER" ] || skip "the container did not boot: $(tail -3 "$ROOT/nspawn.log")"
state=$(inside timeout 60 systemctl is-system-running --wait || true)
case "$state" in
    running | degraded) ok "container booted: systemd $state" ;;
    *) skip "systemd in the container did not come up ($state)" ;;
esac

# ---- Install and use it ---------------------------------------------------------------------

inside env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "/root/$(basename "$DEB")" \
    >"$ROOT/install.log" 2>&1 || { tail "$ROOT/install.log"; fail "apt-get install in the container"; }
for _ in $(seq 30); do
    inside curl -sf "$B/api/version" >/dev/null 2>&1 && break
    sleep 0.5
done
inside systemctl is-active --quiet zelto-backend || { journal; fail "the service is not active after the installation"; }
[ "$(inside systemctl is-enabled zelto-backend)" = enabled ] || fail "the unit is not enabled"
ok "installed: the unit is enabled and active"
inside curl -sf "$B/api/version" | grep -q '"build_version"' || { journal; fail "GET /api/version"; }
[ "$(inside curl -sf "$B/bral/frames")" = "[]" ] || fail "frames before the first refresh"
inside curl -sf -X POST -d '{"method":"refresh"}' "$B/bral/api/job/register" >/dev/null ||
    fail "registering the refresh job"
inside curl -sf -X POST -d '{"id":0,"method":"refresh"}' "$B/bral/api/job/start" |
    grep -q '"status":"done"' || fail "the refresh job"
inside curl -sf "$B/bral/frames" | grep -q '"name":"Stage left"' || fail "the frames after the refresh"
ok "serves 127.0.0.1:8080 with the default project: version, refresh job, frames"
inside curl -sf "$B/bral/api/vosk_discovery_settings" | grep -q '"127.0.0.1":"lo"' ||
    fail "the interface names (netlink) are not readable in the sandbox"
ok "the host's interfaces are read in the sandbox"
pid=$(inside systemctl show -p MainPID --value zelto-backend)
status=$(inside cat "/proc/$pid/status")
grep -q '^NoNewPrivs:[[:space:]]*1' <<<"$status" || fail "the service may gain privileges"
grep -q '^Seccomp:[[:space:]]*2' <<<"$status" || fail "no seccomp filter on the service"
grep -q '^CapBnd:[[:space:]]*0000000000000000' <<<"$status" || fail "the service has capabilities"
[ "$(inside stat -c %U "/proc/$pid")" = zelto-backend ] || fail "the service does not run as zelto-backend"
ok "runs as zelto-backend without privileges: no new privileges, seccomp, no capabilities"

# ---- Restart, crash ---------------------------------------------------------------------------

inside systemctl restart zelto-backend
for _ in $(seq 30); do
    inside curl -sf "$B/api/version" >/dev/null 2>&1 && break
    sleep 0.5
done
inside curl -sf "$B/api/version" >/dev/null || { journal; fail "no answer after systemctl restart"; }
ok "systemctl restart"
pid=$(inside systemctl show -p MainPID --value zelto-backend)
inside kill -SEGV "$pid"
for _ in $(seq 30); do
    new=$(inside systemctl show -p MainPID --value zelto-backend)
    [ "$new" != 0 ] && [ "$new" != "$pid" ] && inside curl -sf "$B/api/version" >/dev/null 2>&1 && break
    sleep 0.5
done
[ "$(inside systemctl show -p NRestarts --value zelto-backend)" = 1 ] || { journal; fail "no restart after a crash"; }
compgen -G "$FS/var/lib/zelto-backend/.Brem/logs/BremCrashReport-*.dmp" >/dev/null ||
    fail "no crash report in /var/lib/zelto-backend/.Brem/logs"
ok "a crash (SIGSEGV) is reported in the logs and the service restarted"

# ---- Remove, purge ------------------------------------------------------------------------------

inside env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q zelto-backend >/dev/null 2>&1
! inside pgrep -u zelto-backend >/dev/null || fail "the service still runs after the removal"
if [ ! -e "$FS/etc/default/zelto-backend" ] || [ ! -d "$FS/var/lib/zelto-backend/.Brem/logs" ] ||
    ! inside getent passwd zelto-backend >/dev/null; then
    fail "the removal took settings, logs or the user"
fi
ok "remove: stopped; settings, logs and user kept"
inside env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q zelto-backend >/dev/null 2>&1
if [ -e "$FS/etc/default/zelto-backend" ] || [ -e "$FS/var/lib/zelto-backend" ] ||
    inside getent passwd zelto-backend >/dev/null || inside getent group zelto-backend >/dev/null; then
    fail "the purge left settings, data or the user"
fi
[ -z "$(find "$FS/etc/systemd/system" -name 'zelto-backend*')" ] || fail "the purge left unit links"
ok "purge: settings, data, user, group and unit links gone"

echo "==== package-systemd-check: passed in $(($(date +%s) - t0)) s"
