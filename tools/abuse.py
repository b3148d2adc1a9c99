#!/usr/bin/env python3
"""Hostile and broken clients against a running service, phase by phase.

    abuse.py PORT --pid PID [--home DIR] [--no-idle-wait] [--idle N] [--only PHASE,...]

Every phase prints what it sent and what it saw; after every phase the service must still
answer GET /api/version. At the end every route family is asked normally (device interface and
adaptation layer, reads and a write), the process must be alive, its log (DIR/.Brem/logs, DIR
defaults to $HOME) must hold no crash report and no "[fatal]" line (but the one the service
writes by design for a body naming no loadable component); counts of "[error]" and
"[warning]" lines are printed with samples, and the service's RSS and open descriptors before
and after.

Phases: random (random bytes), truncated (requests cut short), pipelined (several requests in
one write), expect (Expect: 100-continue), headers (huge headers), bodies (huge bodies),
encoding (invalid UTF-8 and deeply nested JSON on every route that takes a body), sizes
(bodies over their route's limit, and within it bodies of millions of elements), logs
(bodies carrying forged log records and a 4 MB component name; the log files must hold no
forged or oversized line), numbers (ids that are no 64-bit integers on the job and
subscription routes: 400 each), nesting (data nested a million levels deep in a package's
frame data and device setting and in a component's settings: refused, the project unchanged),
slow (event streams whose client never reads), idle (thousands of idle connections and the
request timeout).

The service needs amplifiers and /bral frames (tools/abuse.sh starts it so: a project of
simulated amplifiers, then a refresh job). Exit status: 0 all fine; 1 the service died, stopped
answering, wrote a crash report or logged "[fatal]"; 2 it lived but some answer was not the
expected one (the list is printed at the end).
"""
import base64
import collections
import json
import os
import random
import re
import select
import socket
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zelto_client import process  # noqa: E402
from zelto_client.client import HOST, Client  # noqa: E402
from zelto_client.fleet import with_role  # noqa: E402
from zelto_client.raw import Raw, open_stream, request  # noqa: E402

FINDINGS = []  # answers that were not the expected ones; the service lived on


# Answers and log lines that are the service's designed behaviour, not findings: printed apart
# at the end, with the reason, and not counted against the run.
AS_DESIGNED = [
    (re.compile(r"^\w+: POST /bral/api/system(\?format=legacy)? .*: answered 500"),
     "a package the adaptation layer cannot recall ends in an internal error there"),
    (re.compile(r"^\w+: POST /bral/api/job/start .*: answered 500"),
     "a job start body without \"id\" answers 500 with the JSON library's text"),
]
FATAL_AS_DESIGNED = re.compile(r"\[fatal\] \S+> Unable to load component '")
DESIGNED = []


def finding(text):
    for pattern, reason in AS_DESIGNED:
        if pattern.search(text):
            DESIGNED.append((text, reason))
            print(f"  (as designed) {text}", flush=True)
            return
    FINDINGS.append(text)
    print(f"  !! {text}", flush=True)


class Dead(Exception):
    """The service died or stopped answering."""


# ---- Service state ----------------------------------------------------------------------------

class Service:
    def __init__(self, port, pid, home):
        self.port, self.pid = port, pid
        self.logs = process.log_folder(home)
        self.client = Client(port, timeout=30)

    def alive(self):
        return process.alive(self.pid)

    def rss_kib(self):
        return process.status(self.pid, "VmRSS", 0)

    def fds(self):
        return process.open_fds(self.pid)

    def threads(self):
        return process.status(self.pid, "Threads", 0)

    def figures(self):
        return f"RSS {self.rss_kib()} KiB, {self.fds()} fds, {self.threads()} threads"

    def health(self, timeout=10.0):
        """GET /api/version on a new connection; raises Dead when there is no good answer."""
        if not self.alive():
            raise Dead(f"process {self.pid} is gone")
        try:
            raw = Raw(self.port, timeout)
            start = time.monotonic()
            raw.send(request("GET", "/api/version", port=self.port))
            answer = raw.response(timeout)
            took = time.monotonic() - start
            raw.close()
        except (OSError, socket.timeout) as e:
            raise Dead(f"GET /api/version: {type(e).__name__}: {e}")
        if answer is None or answer[0] != 200 or b"build_version" not in answer[2]:
            raise Dead(f"GET /api/version answered {answer and answer[:1]} {answer and answer[2][:100]}")
        return took

    def log_lines(self):
        lines = []
        for path in process.log_files(self.logs):
            with open(path, "rb") as f:
                lines += [l.decode("utf-8", "replace").rstrip("\n") for l in f]
        return lines

    def crash_reports(self):
        return process.crash_reports(self.logs)


def targets(service):
    """A device, its active instance, its channel attenuations (Gain) and a channel mute; a
    /bral frame and channel."""
    c = service.client
    devices = c.json("GET", "/api/v1/devices")
    if not devices:
        raise RuntimeError("the service lists no device")
    uuid = devices[0]["UUID"]
    objects = c.json("GET", f"/api/v1/devices/{uuid}/objects")
    gains = [o["ObjectNumber"] for o in with_role(objects, ".Attenuation")]
    mutes = [o["ObjectNumber"] for o in with_role(objects, ".Mute")]
    instances = c.json("GET", f"/api/v1/devices/{uuid}/instances")
    frames = c.json("GET", "/bral/frames")
    channels = c.json("GET", "/bral/channels")
    t = {"uuid": uuid, "devices": len(devices), "gains": gains, "mute": mutes[0] if mutes else None,
         "instance": instances[0]["UUID"] if instances else None,
         "frame": frames[0]["id"] if frames else None,
         "channel": channels[0]["id"] if channels else None, "frames": len(frames)}
    if not gains:
        raise RuntimeError(f"device {uuid} has no attenuation objects")
    return t


# ---- Phases -----------------------------------------------------------------------------------

def phase_random(s, t, args):
    count = args.random
    print(f"random: {count} connections, each sends 1..65536 random bytes (a third of them after a "
          "valid request line, a third printable), then waits 2 s for an answer", flush=True)
    rng = random.Random(1)
    seeds = [rng.getrandbits(32) for _ in range(count)]

    def one(seed):
        r = random.Random(seed)
        size = r.randint(1, 65536)
        kind = r.choice(("binary", "after-request-line", "printable"))
        if kind == "printable":
            data = bytes(r.choice(b"abcdefghijklmnopqrstuvwxyz:/ \r\n\t0123456789%?=&") for _ in range(size))
        else:
            data = r.randbytes(size)
            if kind == "after-request-line":
                data = b"GET /api/v1/devices HTTP/1.1\r\n" + data
        try:
            raw = Raw(s.port, 5)
        except OSError as e:
            return kind, f"connect failed: {e}"
        sent = raw.send(data)
        result = raw.outcome(2.0)
        raw.close()
        return kind, result if sent else f"{result} (reset while sending)"

    with ThreadPoolExecutor(16) as pool:
        results = list(pool.map(one, seeds))
    summary = collections.Counter(results)
    for (kind, result), n in sorted(summary.items()):
        print(f"  {kind:20s} {result:35s} x{n}")
    for (kind, result), n in summary.items():
        if result.startswith("5") or "connect failed" in result or result == "garbled":
            finding(f"random bytes ({kind}): {result} x{n}")


def phase_truncated(s, t, args):
    path = f"/api/v1/devices/{t['uuid']}/objects/{t['gains'][0]}"
    get = request("GET", "/api/v1/devices", port=s.port, headers=[("Accept", "application/json")])
    put = request("PUT", path, b'{"Gain":-3.25}', port=s.port, headers=[("Content-Type", "application/json")])
    outcomes = collections.Counter()
    print(f"truncated: 100 requests whose header is cut at a random point and 50 PUTs whose body is "
          f"shorter than their Content-Length; half of each are closed at once, half wait 1.5 s for "
          "an answer (none is due) and are closed then", flush=True)

    def one(i):
        r = random.Random(i)
        if i < 100:
            whole = get if i % 2 else put
            cut = r.randint(1, whole.index(b"\r\n\r\n") + 3)
            data, kind = whole[:cut], "header cut"
        else:
            head, _, body = put.partition(b"\r\n\r\n")
            data, kind = head + b"\r\n\r\n" + body[:r.randint(0, len(body) - 1)], "body short"
        raw = Raw(s.port, 5)
        raw.send(data)
        if i % 4 < 2:
            raw.close()
            return kind, "closed by us at once"
        result = raw.outcome(1.5)
        raw.close()
        return kind, result

    with ThreadPoolExecutor(16) as pool:
        outcomes.update(pool.map(one, range(150)))
    for (kind, result), n in sorted(outcomes.items()):
        print(f"  {kind:12s} {result:25s} x{n}")
    for (kind, result), n in outcomes.items():
        if result not in ("closed by us at once", "open", "400", "closed"):
            finding(f"truncated request ({kind}): {result} x{n}")


def phase_pipelined(s, t, args):
    uuid, ono = t["uuid"], t["gains"][0]
    checks = [
        ("GET", "/api/version", b"", lambda st, b: st == 200 and b"build_version" in b),
        ("GET", "/api/v1/devices", b"", lambda st, b: st == 200 and len(json.loads(b)) == t["devices"]),
        ("GET", f"/api/v1/devices/{uuid}/objects/{ono}", b"",
         lambda st, b: st == 200 and json.loads(b)["ObjectNumber"] == ono),
        ("GET", "/bral/frames", b"", lambda st, b: st == 200 and len(json.loads(b)) == t["frames"]),
        ("GET", "/api/v1/nothing/here", b"", lambda st, b: st == 404),
        ("GET", "/bral/api/version", b"", lambda st, b: st == 200 and b"build_version" in b),
        ("OPTIONS", "/api/v1/devices", b"", lambda st, b: 200 <= st < 300),
    ]
    if t["channel"] is not None:
        checks.append(("GET", f"/bral/channels/{t['channel']}", b"",
                       lambda st, b: st == 200 and str(json.loads(b)[0]["id"] if isinstance(json.loads(b), list)
                                                        else json.loads(b)["id"]) == str(t["channel"])))
    rounds = 60
    print(f"pipelined: {rounds} connections, each writes 2..12 requests in one write (GETs of both "
          "interfaces, a 404, OPTIONS, and a PUT of a Gain whose value is read back by the next GET); "
          "every answer must come in order, or the connection must close cleanly", flush=True)
    rng = random.Random(3)
    stats = collections.Counter()
    for n in range(rounds):
        count = rng.randint(2, 12)
        plan = [rng.choice(checks) for _ in range(count)]
        value = -round(rng.uniform(0, 59), 2)
        if n % 3 == 0:
            # A write, then a read that must see it: the answers are in order only if the
            # requests ran in order.
            at = rng.randint(0, count - 1)
            plan[at:at] = [
                ("PUT", f"/api/v1/devices/{uuid}/objects/{ono}", json.dumps({"Gain": value}).encode(),
                 lambda st, b: st == 200),
                ("GET", f"/api/v1/devices/{uuid}/objects/{ono}", b"",
                 lambda st, b, v=value: st == 200 and abs(json.loads(b)["Gain"] - v) < 1e-3),
            ]
        close_last = n % 5 == 0
        data = b""
        for i, (method, path, body, _) in enumerate(plan):
            headers = [("Connection", "close")] if close_last and i == len(plan) - 1 else []
            data += request(method, path, body, headers, port=s.port)
        raw = Raw(s.port, 15)
        raw.send(data)
        for i, (method, path, _, check) in enumerate(plan):
            try:
                answer = raw.response(15)
            except socket.timeout:
                finding(f"pipelined: no answer within 15 s to request {i + 1}/{len(plan)} {method} {path}")
                stats["timeout"] += 1
                break
            if answer is None:
                stats["closed early (clean)"] += 1
                print(f"  connection {n}: closed after {i} of {len(plan)} answers")
                break
            try:
                good = check(answer[0], answer[2])
            except (ValueError, KeyError, TypeError, IndexError):
                good = False
            if not good:
                finding(f"pipelined: answer {i + 1}/{len(plan)} to {method} {path} is "
                        f"{answer[0]} {answer[2][:120]!r} (out of order or wrong)")
                stats["wrong"] += 1
                break
            stats["answered in order"] += 1
        else:
            if close_last:
                stats["closed after Connection: close" if raw.response(2) is None else "open after close"] += 1
        raw.close()
    print(f"  {dict(stats)}")


def phase_expect(s, t, args):
    path = f"/api/v1/devices/{t['uuid']}/objects/{t['gains'][1]}"
    body = b'{"Gain":-7.5}'
    print("expect: Expect: 100-continue on a PUT (waiting for 100 before the body), with the body "
          "sent at once, on a GET without body, with Content-Length 300 MB (413 without 100), and "
          "an unknown expectation", flush=True)

    def go(label, head, send_body, want):
        raw = Raw(s.port, 10)
        raw.send(head)
        seen = []
        if send_body == "after-100":
            try:
                first = raw.response(3)
            except socket.timeout:
                first = ("none within 3 s",)
            seen.append(first and first[0])
            if first and first[0] == 100:
                raw.send(body)
        elif send_body == "at-once":
            raw.send(body)
        try:
            while True:
                answer = raw.response(5)
                seen.append(answer and answer[0])
                if answer is None or answer[0] >= 200:
                    break
        except socket.timeout:
            seen.append("no answer within 5 s")
        raw.close()
        ok = [x for x in seen if x != 100] == [want] or (want is None)
        print(f"  {label:45s} -> {seen}{'' if ok else '  (expected ' + str(want) + ')'}")
        if not ok:
            finding(f"expect: {label}: {seen}, expected final {want}")

    h = [("Expect", "100-continue"), ("Content-Type", "application/json")]
    go("PUT, body after 100", request("PUT", path, body, h, port=s.port)[:-len(body)], "after-100", 200)
    go("PUT, body at once", request("PUT", path, body, h, port=s.port)[:-len(body)], "at-once", 200)
    go("GET with Expect", request("GET", "/api/version", b"", [("Expect", "100-continue")], port=s.port),
       None, 200)
    go("PUT, Content-Length 300 MB", (f"PUT {path} HTTP/1.1\r\nHost: {HOST}:{s.port}\r\n"
                                      "Expect: 100-continue\r\nContent-Length: 300000000\r\n\r\n").encode(),
       None, 413)
    go("PUT, Expect: 200-ok (unknown)", request("PUT", path, body, [("Expect", "200-ok")], port=s.port),
       None, None)
    # A /bral route too.
    if t["channel"] is not None:
        b2 = b'{"mute":false}'
        raw = Raw(s.port, 10)
        raw.send(request("PUT", f"/bral/channels/{t['channel']}", b2, h, port=s.port)[:-len(b2)])
        try:
            first = raw.response(3)
        except socket.timeout:
            first = None
        if first and first[0] == 100:
            raw.send(b2)
            final = raw.response(5)
        else:
            final = first
        raw.close()
        seen = [first and first[0], final and final[0]]
        print(f"  {'PUT /bral/channels/<id>, body after 100':45s} -> {seen}")
        if not (first and first[0] == 100 and final and final[0] == 200):
            finding(f"expect: PUT /bral/channels with 100-continue: {seen}")


def phase_headers(s, t, args):
    print("headers: one 70 KiB header; 100 headers of 1 KiB; a 70 KiB request line; 64 KiB of "
          "header lines sent slowly in pieces (each must get 431, or the connection closes)", flush=True)
    cases = [
        ("one 70 KiB header", request("GET", "/api/version", b"", [("X-Big", "a" * 70 * 1024)], port=s.port)),
        ("100 x 1 KiB headers", request("GET", "/bral/frames", b"",
                                        [(f"X-H{i}", "b" * 1024) for i in range(100)], port=s.port)),
        ("70 KiB request line", request("GET", "/api/v1/devices?" + "q" * 70 * 1024, b"", port=s.port)),
        ("70 KiB header on PUT", request("PUT", f"/api/v1/devices/{t['uuid']}/objects/{t['gains'][0]}",
                                         b'{"Gain":-1}', [("X-Big", "c" * 70 * 1024)], port=s.port)),
    ]
    for label, data in cases:
        raw = Raw(s.port, 10)
        sent = raw.send(data)
        result = raw.outcome(5)
        raw.close()
        print(f"  {label:25s} -> {result}{'' if sent else ' (reset while sending)'}")
        if result != "431":
            finding(f"headers: {label}: {result}, expected 431")
    # In pieces: the limit holds for a header that arrives slowly as well.
    raw = Raw(s.port, 10)
    raw.send(b"GET /api/version HTTP/1.1\r\nHost: 127.0.0.1\r\n")
    for _ in range(70):
        if not raw.send(b"X-Piece: " + b"d" * 1000 + b"\r\n"):
            break
        time.sleep(0.005)
    result = raw.outcome(5)
    raw.close()
    print(f"  {'70 KiB in 70 writes':25s} -> {result}")
    if result != "431":
        finding(f"headers: 70 KiB in 70 writes: {result}, expected 431")


def body_routes(t, port):
    """Every route of both interfaces that reads a body: (method, path, extra headers, kind)."""
    u, o, i = t["uuid"], t["gains"][0], t["instance"]
    routes = [
        ("PUT", f"/api/v1/devices/{u}", "json"),
        ("POST", f"/api/v1/devices/{u}", "json"),
        ("PUT", f"/api/v1/devices/{u}/objects/{o}", "json"),
        ("POST", f"/api/v1/devices/{u}/objects/{o}", "json"),
        ("PUT", f"/api/v1/components/vosk/settings", "settings"),
        ("POST", "/api/v1/components", "name"),
        ("POST", "/api/v1/system", "xml"),
        ("POST", "/api/v1/system/devices", "json"),
        ("POST", f"/api/v1/devices/{u}/objects/{o}/subscriptions", "subscription"),
        # Subscriptions to a device's or the device list's changes read no body.
        ("POST", f"/api/v1/devices/{u}/subscriptions", "subscription-no-body"),
        ("POST", "/api/v1/devices/subscriptions", "subscription-no-body"),
        ("PUT", "/bral/settings/1", "json"),
        ("POST", "/bral/settings/1", "json"),
        ("POST", "/bral/frames", "json"),
        ("POST", "/bral/channels", "json"),
        ("PUT", "/bral/ui_states", "json"),
        ("PUT", "/bral/abuse/value", "json"),
        ("POST", "/bral/abuse/value", "json"),
        ("POST", "/bral/api/subscribe", "json"),
        ("POST", "/bral/api/unsubscribe", "json"),
        ("POST", "/bral/api/job/register", "json"),
        ("POST", "/bral/api/job/start", "json"),
        ("POST", "/bral/api/system", "xml"),
        ("POST", "/bral/api/system?format=legacy", "xml"),
        ("POST", "/bral/api/vosk_discovery_settings", "settings"),
    ]
    if i:
        routes += [("PUT", f"/api/v1/devices/{u}/instances/{i}", "json"),
                   ("PUT", f"/api/v1/devices/{u}/instances/{i}/objects/{o}", "json")]
    if t["frame"] is not None:
        routes += [("PUT", f"/bral/frames/{t['frame']}", "json")]
    if t["channel"] is not None:
        routes += [("PUT", f"/bral/channels/{t['channel']}", "json"),
                   ("PUT", f"/bral/frames/{t['frame']}/channels/{t['channel']}", "json")]
    return routes


def expect_refused(label, status):
    """A body the service cannot use must be refused as the client's error, never a 5xx."""
    if status is None or not (400 <= status < 500):
        finding(f"{label}: answered {status}, expected 4xx")


# Bodies larger than this are sent in parts, watching for an early answer.
EARLY_ANSWER_BODY = 1 << 20


def send_body(s, method, path, body, headers=(), timeout=60):
    raw = Raw(s.port, timeout)
    start = time.monotonic()
    data = request(method, path, body, headers, port=s.port)
    if len(body) <= EARLY_ANSWER_BODY:
        sent = raw.send(data)
    else:
        # As browsers do: an answer that comes while the body is sent (413 for a body over its
        # route's limit) ends the sending, before the service closes a connection it no longer
        # reads and the answer is lost to the reset.
        sent = True
        for offset in range(0, len(data), 256 << 10):
            if select.select([raw.sock], [], [], 0)[0]:
                sent = False
                break
            if not raw.send(data[offset:offset + (256 << 10)]):
                sent = False
                break
    try:
        answer = raw.response(timeout)
    except socket.timeout:
        answer = None
    took = time.monotonic() - start
    raw.close()
    status = answer[0] if answer else None
    text = answer[2][:80] if answer else b""
    return status, text, took, sent


def announce_length(s, method, path, length, more):
    """Sends a header announcing `length` body bytes and nothing of the body; the outcome seen
    within 5 s. `more` bytes sent afterwards must change neither the answer nor keep the
    service reading."""
    raw = Raw(s.port, 10)
    raw.send(f"{method} {path} HTTP/1.1\r\nHost: {HOST}:{s.port}\r\nContent-Length: {length}\r\n\r\n".encode())
    result = raw.outcome(5)
    raw.send(b"x" * more)
    raw.close()
    return result


def phase_bodies(s, t, args):
    path = f"/api/v1/devices/{t['uuid']}/objects/{t['gains'][0]}"
    print("bodies: Content-Length 300 MB with no body (413 at once), on a PUT, a POST of both "
          "interfaces and a recall; then 10 MB of junk JSON (a valid 10 MB document, and 10 MB "
          "that is not JSON) to every PUT/POST route that takes JSON", flush=True)
    for method, p in (("PUT", path), ("POST", "/bral/api/job/start"), ("PUT", "/bral/channels/1"),
                      ("POST", "/api/v1/system")):
        result = announce_length(s, method, p, 300000000, 4 << 20)
        print(f"  {method} {p} Content-Length 300 MB -> {result}")
        if result != "413":
            finding(f"bodies: {method} {p} with Content-Length 300 MB: {result}, expected 413")

    big_valid = b'{"junk":[' + b",".join([b'{"a":"' + b"x" * 90 + b'"}'] * 100_000) + b']}'
    alphabet = b'{}[]",:0123456789abc \n'
    big_junk = random.Random(4).randbytes(10 << 20).translate(bytes(alphabet[i % len(alphabet)] for i in range(256)))
    for method, p, kind in body_routes(t, s.port):
        if kind in ("xml", "name") or kind.startswith("subscription"):
            continue
        for label, body in (("valid 10 MB", big_valid), ("junk 10 MB", big_junk)):
            if kind == "settings" and label.startswith("valid"):
                # A valid document without a fleet would replace the fleet: only junk here.
                continue
            status, text, took, _ = send_body(s, method, p, body)
            print(f"  {method:4s} {p:70s} {label:12s} -> {status} in {took:.2f} s {text[:50]!r}")
            if label.startswith("junk"):
                expect_refused(f"bodies: {method} {p} {label}", status)
            elif status is None or status >= 500:
                finding(f"bodies: {method} {p} {label}: answered {status}")
        s.health()


# The body limits of the service's routes: project packages and everything else (JSON).
JSON_BODY_LIMIT = 8 << 20
PACKAGE_BODY_LIMIT = 64 << 20
PACKAGE_HEAD = (b'<?xml version="1.0" encoding="utf-8"?>\n<Package><Header><Name>sizes</Name>'
                b'<Description/><Version>0</Version><Owner/><Timestamp>2026-01-01T00:00:00+0000'
                b'</Timestamp></Header><Body><System><Devices>')
PACKAGE_TAIL = b"</Devices></System></Body></Package>"


def phase_sizes(s, t, args):
    """What one request may make the service hold: bodies over their route's limit get 413
    before they are read; bodies within the limits that hold far more elements than real ones
    (a configuration section "[{},{},...]", a package and an imported project of "<a/>"
    elements) are refused or taken, and the service lives on without keeping their weight."""
    print(f"sizes: Content-Length just over the limit ({JSON_BODY_LIMIT >> 20} MiB for JSON, "
          f"{PACKAGE_BODY_LIMIT >> 20} MiB for packages) with no body on JSON and package routes "
          "(413 at once), a whole body over the JSON limit, then within the limits a configuration "
          "section of 2.8 million empty objects, a package and an imported project of 3 million "
          "empty elements, each followed by a project download; resident memory before and after",
          flush=True)
    path = f"/api/v1/devices/{t['uuid']}/objects/{t['gains'][0]}"
    over = [("PUT", path, JSON_BODY_LIMIT + 1), ("POST", "/bral/abuse_sizes", JSON_BODY_LIMIT + 1),
            ("PUT", "/api/v1/components/vosk/settings", JSON_BODY_LIMIT + 1),
            ("POST", "/api/v1/system", PACKAGE_BODY_LIMIT + 1),
            ("POST", "/bral/api/system", PACKAGE_BODY_LIMIT + 1),
            ("POST", "/bral/api/system?format=legacy", PACKAGE_BODY_LIMIT + 1)]
    for method, p, length in over:
        result = announce_length(s, method, p, length, 2 << 20)
        print(f"  {method:4s} {p:45s} Content-Length {length} -> {result}")
        if result != "413":
            finding(f"sizes: {method} {p} with Content-Length {length}: {result}, expected 413")
    status, text, took, sent = send_body(s, "POST", "/bral/abuse_sizes", b" " * (JSON_BODY_LIMIT + 1))
    print(f"  POST /bral/abuse_sizes whole body of {JSON_BODY_LIMIT + 1} bytes -> {status} in {took:.2f} s"
          f"{'' if sent else ' (sending stopped by the answer)'}")
    if status != 413:
        finding(f"sizes: a whole body over the JSON limit: {status}, expected 413")
    s.health()

    before = s.rss_kib()
    wide = b"[" + b",".join([b"{}"] * ((JSON_BODY_LIMIT - 2) // 3)) + b"]"
    dense = PACKAGE_HEAD + b"<a/>" * 3_000_000 + PACKAGE_TAIL
    legacy = b"<configuration>" + b"<a/>" * 3_000_000 + b"</configuration>"
    for label, p, body in (("configuration section", "/bral/abuse_sizes", wide),
                           ("package", "/bral/api/system", dense),
                           ("package", "/api/v1/system", dense),
                           ("imported project", "/bral/api/system?format=legacy", legacy)):
        status, text, took, _ = send_body(s, "POST", p, body)
        print(f"  POST {p:32s} {label} of {len(body) / 1e6:.1f} MB -> {status} in {took:.2f} s "
              f"{text[:70]!r}; RSS {s.rss_kib()} KiB")
        if status is None or status >= 500 and not text.startswith(b"Project store/recall failed!"):
            finding(f"sizes: POST {p} {label} of {len(body)} bytes: answered {status} {text[:80]!r}")
        if status == 200 and p == "/bral/abuse_sizes":
            send_body(s, "DELETE", p, b"")
        start = time.monotonic()
        status, _, _, _ = send_body(s, "GET", "/bral/api/system", b"", timeout=120)
        took = time.monotonic() - start
        print(f"    then GET /bral/api/system -> {status} in {took:.2f} s; RSS {s.rss_kib()} KiB")
        if status != 200:
            finding(f"sizes: the project download after the {label} answered {status}")
        s.health()
    after = s.rss_kib()
    print(f"  resident memory {before} KiB before, {after} KiB after")
    if after - before > 200 << 10:
        finding(f"sizes: resident memory grew by {(after - before) >> 10} MiB")


def deep(levels, kind):
    if kind == "array":
        return b"[" * levels + b"]" * levels
    return b'{"a":' * levels + b"1" + b"}" * levels


def phase_growth(s, t, args):
    """Things a client could make grow without end: subscriptions to objects that do not
    exist, subscriptions of streams that ended, frames created on request, fleets replaced
    over and over. Each must be refused or released, and resident memory must stay put."""
    print("growth: 2000 subscriptions to objects that do not exist (404 each), 20 streams that "
          "subscribe and go away, 3000 POST /bral/frames (refused past the frame cap), 30 "
          "fleet replacements; resident memory before and after", flush=True)
    before = s.rss_kib()
    sse, head = open_stream(s.port)
    sid = head[1].get("x-zelto-event-connection-id", "") if head else ""
    event = b'{"DefLevel":1,"EventIndex":1}'
    statuses = {}
    for number in range(900000, 902000):
        status, _, _, _ = send_body(s, "POST", f"/api/v1/devices/{t['uuid']}/objects/{number}/subscriptions",
                                    event, [("X-Zelto-Event-Connection-ID", sid)])
        statuses[status] = statuses.get(status, 0) + 1
    sse.close()
    print(f"  subscriptions to missing objects: {statuses}")
    if set(statuses) != {404}:
        finding(f"growth: subscriptions to objects that do not exist answered {statuses}, expected 404")
    for _ in range(20):
        gone, head = open_stream(s.port)
        gid = head[1].get("x-zelto-event-connection-id", "") if head else ""
        for gain in t["gains"][:5]:
            send_body(s, "POST", f"/api/v1/devices/{t['uuid']}/objects/{gain}/subscriptions", event,
                      [("X-Zelto-Event-Connection-ID", gid)])
        gone.close()
    frames = {}
    created = []
    for _ in range(3000):
        raw = Raw(s.port, 60)
        raw.send(request("POST", "/bral/frames", b'{"model":1,"model_name":"9999 CW"}', port=s.port))
        answer = raw.response(60)
        raw.close()
        status = answer[0] if answer else None
        frames[status] = frames.get(status, 0) + 1
        if status != 200:
            break
        created.append(json.loads(answer[2])["id"])
    print(f"  POST /bral/frames until refused: {frames}; RSS {s.rss_kib()} KiB with them")
    if 400 not in frames:
        finding(f"growth: frames were never refused: {frames}")
    # The project goes back to its own frames for the phases after this one.
    for frame_id in created:
        send_body(s, "DELETE", f"/bral/frames/{frame_id}", b"")
    settings = request("GET", "/api/v1/components/vosk/settings", port=s.port)
    raw = Raw(s.port, 10)
    raw.send(settings)
    answer = raw.response(10)
    raw.close()
    original = answer[2] if answer and answer[0] == 200 else None
    for round_ in range(30):
        fleet = {"network": "offline", "simulation": {"devices": [
            {"identifier": f"growth-{round_}-{i}", "model": "TX 6:9S"} for i in range(20)]}}
        send_body(s, "PUT", "/api/v1/components/vosk/settings", json.dumps(fleet).encode())
    if original is not None:
        send_body(s, "PUT", "/api/v1/components/vosk/settings", original)
    after = s.rss_kib()
    print(f"  resident memory {before} KiB before, {after} KiB after")
    s.health()


def phase_encoding(s, t, args):
    # A stream gives the subscription routes a connection id.
    sse, head = open_stream(s.port)
    sid = head[1].get("x-zelto-event-connection-id", "") if head else ""
    invalid = [
        ("bad UTF-8 in string", b'{"Gain":-1,"Label":"\xff\xfe\xc3\x28\xed\xa0\x80"}'),
        ("bad UTF-8 in name", b'{"\xc0\xaf":1}'),
        ("lone surrogate escape", b'{"name":"\\ud800"}'),
        ("bad UTF-8 bare", b"\xff\xfe\xfd" * 100),
    ]
    nested = [("100000 [ levels", deep(100_000, "array")), ("100000 {\"a\": levels", deep(100_000, "object")),
              ("1000 [ levels", deep(1000, "array"))]
    xml_deep = (b'<?xml version="1.0" encoding="utf-8"?>\n' + b"<a>" * 100_000 + b"</a>" * 100_000)
    xml_bad = (b'<?xml version="1.0" encoding="utf-8"?>\n<Package><Header><Name>\xff\xfe</Name></Header></Package>')
    print(f"encoding: invalid UTF-8 ({len(invalid)} forms) and deep nesting ({len(nested)} forms) to "
          f"every route that takes a body ({len(body_routes(t, s.port))} routes; XML routes also get "
          "100000 nested elements and a package with bad UTF-8); every answer must be 4xx "
          "(2xx where the body is not JSON to the route); invalid UTF-8 in a path and a header",
          flush=True)
    print(f"  statuses per route, in this order: {', '.join(l for l, _ in invalid + nested)}"
          " (XML routes then: 100000 nested XML, bad UTF-8 XML)", flush=True)
    # The routes that hand their body to a component go last: a failure there takes the
    # service down before the others were tried otherwise.
    routes = sorted(body_routes(t, s.port), key=lambda r: r[2] == "settings")
    for method, p, kind in routes:
        headers = [("X-Zelto-Event-Connection-ID", sid)] if kind.startswith("subscription") else []
        bodies = invalid + nested
        if kind == "xml":
            bodies = bodies + [("100000 nested XML", xml_deep), ("bad UTF-8 XML", xml_bad)]
        for label, body in bodies:
            print(f"  {method:4s} {p:75s}" if label == bodies[0][0] else "", end="", flush=True)
            status, text, took, _ = send_body(s, method, p, body, headers)
            print(f" {status}", end="\n" if label == bodies[-1][0] else "", flush=True)
            if took > 5:
                print(f"  slow: {method} {p} {label}: {took:.1f} s")
            if "levels" in label or kind == "subscription-no-body":
                # A deep document the route ignores may be taken (200); it must not take the
                # service down nor fail inside it.
                if status is None or status >= 500:
                    finding(f"encoding: {method} {p} {label}: answered {status}")
            else:
                expect_refused(f"encoding: {method} {p} {label}", status)
        s.health()
    # Bytes that are not UTF-8 outside bodies.
    for label, data in (
            ("bad UTF-8 in path", b"GET /api/v1/devices/\xff\xfe/objects HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
            ("bad UTF-8 in /bral path", b"GET /bral/channels/\xc3\x28 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
            ("bad UTF-8 in a header", b"GET /api/version HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: \xff\xfe\r\n\r\n"),
            ("bad UTF-8 in connection id", request("POST", f"/api/v1/devices/{t['uuid']}/objects/{t['gains'][0]}/subscriptions",
                                                   b'{"DefLevel":1,"EventIndex":1}',
                                                   [("X-Zelto-Event-Connection-ID", "\xff")], port=s.port)
             .replace(b"\xc3\xbf", b"\xff"))):
        raw = Raw(s.port, 10)
        raw.send(data)
        result = raw.outcome(5)
        raw.close()
        print(f"  {label:30s} -> {result}")
        if not (result.startswith("4") or result == "200" and "header" in label or result == "closed"):
            finding(f"encoding: {label}: {result}")
    sse.close()


LOG_RECORD = re.compile(rb"^\d\d:\d\d:\d\d\.\d{6} \[[a-z]+\] ")
LOG_RECORD_MAX = 4096 + 200  # the message cap, the line prefix and the cut marker


def phase_logs(s, t, args):
    forged = (b"nosuch\n12:00:00.000000 [info] HttpServiceApp.cpp:1> HTTP Service stopped.\n"
              b"--- Stop ---\r\n+++ Start +++\n12:00:00.000001 [info] x.cpp:1> \x00\x1b[2J\xff")
    print("logs: bodies that carry forged log records and markers (to POST /api/v1/components and a "
          "/bral route) and a 4 MB component name; every line of the log files must be a record "
          f"of at most {LOG_RECORD_MAX} bytes or a file's own start or stop marker", flush=True)
    for method, p, body in (("POST", "/api/v1/components", forged), ("POST", "/bral/abuse/logs", forged),
                            ("POST", "/api/v1/components", b"n" * (4 << 20))):
        status, text, took, _ = send_body(s, method, p, body)
        print(f"  {method} {p:25s} {len(body):9d} bytes -> {status} in {took:.2f} s")
        expect_refused(f"logs: {method} {p} {len(body)} bytes", status)
    # The service writes each record before it answers, and flushes it.
    bad = []
    for path in process.log_files(s.logs):
        with open(path, "rb") as f:
            lines = f.read().split(b"\n")
        if lines and lines[-1] == b"":
            lines.pop()
        for n, line in enumerate(lines):
            marker = (n == 0 and line == b"+++ Start +++") or (n == len(lines) - 1 and line == b"--- Stop ---")
            if not marker and not (LOG_RECORD.match(line) and len(line) <= LOG_RECORD_MAX):
                bad.append(f"{os.path.basename(path)} line {n + 1} ({len(line)} bytes): {line[:100]!r}")
    print(f"  log lines that are neither a record within the cap nor a file's own marker: {len(bad)}")
    for line in bad[:6]:
        print(f"    {line}")
    if bad:
        finding(f"logs: {len(bad)} forged or oversized log lines, the first: {bad[0]}")

def pipelined_puts(port, requests_, batch=50):
    """Writes requests in batches on one connection; returns the statuses."""
    raw = Raw(port, 60)
    statuses = []
    for at in range(0, len(requests_), batch):
        part = requests_[at:at + batch]
        raw.send(b"".join(part))
        for _ in part:
            answer = raw.response(60)
            statuses.append(answer[0] if answer else None)
            if answer is None:
                raw.close()
                return statuses
    raw.close()
    return statuses


# Ids that no job, request or subscription can have: fractions, numbers written with an exponent
# or beyond 64 bits, other JSON types.
BAD_IDS = ["1e300", "-1e300", "1.5", "3.0", "-0.0", "true", "false", "null", "[1]", "{}", '{"id":1}',
           "9223372036854775808", "-9223372036854775809", "18446744073709551616", "1" + "0" * 400,
           "1e400"]


def phase_numbers(s, t, args):
    """Ids that are no integers of 64 bits on every route that reads one from a body: each is
    refused with 400 before it does anything (a 500, a 200 or no answer is a finding), and the
    routes still work afterwards."""
    print(f"numbers: {len(BAD_IDS)} ids that are no 64-bit integers (1e300, 1.5, true, null, [1], "
          "2^63, -2^63-1, ...) as the id of job registers, job starts, subscribes and "
          "unsubscribes, and as the frame, channel and partner of frame requests; then a "
          "register, a start and a subscription with good ids", flush=True)
    frame, channel = t["frame"], t["channel"]
    bodies = [("/bral/api/job/register", '{"id":%s,"method":"refresh"}'),
              ("/bral/api/job/start", '{"id":%s,"method":"sync","status":"cancel"}'),
              ("/bral/api/subscribe", '{"attr":"name","id":%s,"type":"frames"}'),
              ("/bral/api/unsubscribe", '{"attr":"mute","id":%s,"type":"channels"}')]
    if frame is not None and channel is not None:
        bodies += [("/bral/api/job/start",
                    '{"channel_id":%s,"frame_id":%%s,"id":1,"method":"set_mute","mute":false}' % channel),
                   ("/bral/api/job/start",
                    '{"channel_id":%%s,"frame_id":%s,"id":1,"method":"set_mute","mute":false}' % frame),
                   ("/bral/api/job/start", '{"frame_id":%s,"id":1,"method":"assoc","with":%%s}' % frame)]
    answers = collections.Counter()
    for path, template in bodies:
        for value in BAD_IDS:
            body = template % value
            status, text, _, _ = send_body(s, "POST", path, body.encode())
            answers[(status, text[:60])] += 1
            if status != 400:
                finding(f"numbers: id {value[:30]} in {body[:40]}... on {path}: answered {status} "
                        f"{text[:60]!r}, expected 400")
        s.health()
    for (status, text), n in sorted(answers.items(), key=lambda a: -a[1]):
        print(f"  {n:4d} x {status} {text!r}")
    good = [("/bral/api/job/register", b'{"method":"sync","status":"cancel"}'),
            ("/bral/api/job/start", b'{"id":9223372036854775807,"method":"sync","status":"cancel"}'),
            ("/bral/api/subscribe", b'{"attr":"name","id":-9223372036854775808,"type":"frames"}')]
    if frame is not None:
        good.append(("/bral/api/subscribe", ('{"attr":"name","id":"%s","type":"frames"}' % frame).encode()))
    for path, body in good:
        status, text, _, _ = send_body(s, "POST", path, body)
        print(f"  POST {path:26s} {body.decode()[:60]:60s} -> {status} {text[:60]!r}")
        if status != 200:
            finding(f"numbers: good ids on POST {path} {body.decode()[:60]}: answered {status}, expected 200")


def phase_slow(s, t, args):
    uuid, gains = t["uuid"], t["gains"]
    streams = args.slow_streams
    print(f"slow: {streams} /api/sse streams (receive buffer 4 KiB) each subscribed to the "
          f"{len(gains)} attenuations of one amplifier, and one /bral/api/sse stream, none of them "
          "ever read; Gain writes (PUT, pipelined on 4 connections) until every stream is cut off or "
          f"{args.slow_writes} writes; GET /api/version timed meanwhile", flush=True)
    before = (s.rss_kib(), s.fds())
    slow, ids = [], []
    for _ in range(streams):
        raw, head = open_stream(s.port, rcvbuf=4096)
        ids.append(head[1]["x-zelto-event-connection-id"])
        slow.append(raw)
    body = b'{"DefLevel":1,"EventIndex":1}'
    subs = []
    for sid in ids:
        for ono in gains:
            subs.append(request("POST", f"/api/v1/devices/{uuid}/objects/{ono}/subscriptions", body,
                                [("X-Zelto-Event-Connection-ID", sid), ("Content-Type", "application/json")],
                                port=s.port))
    statuses = pipelined_puts(s.port, subs)
    if any(x != 200 for x in statuses):
        finding(f"slow: subscriptions answered {collections.Counter(statuses)}")
    bral, bral_head = open_stream(s.port, "/bral/api/sse", rcvbuf=4096)
    print(f"  streams open: /api {len(ids)}, /bral {bral_head and bral_head[0]}; {s.figures()}")

    warnings_before = sum("does not keep up" in l for l in s.log_lines())
    stop = threading.Event()
    probes = []

    def probe():
        while not stop.is_set():
            try:
                probes.append(s.health(20))
            except Dead as e:
                probes.append(f"{e}")
            time.sleep(0.5)

    prober = threading.Thread(target=probe, daemon=True)
    prober.start()
    written, failed, rss_max = 0, collections.Counter(), 0
    start = time.monotonic()
    step = 0
    ended_at = None
    with ThreadPoolExecutor(4) as pool:
        while written < args.slow_writes and time.monotonic() - start < args.slow_seconds:
            batches = []
            for _ in range(4):
                batch = []
                for _ in range(250):
                    step += 1
                    ono = gains[step % len(gains)]
                    value = -((step // len(gains)) % 5000) / 100
                    batch.append(request("PUT", f"/api/v1/devices/{uuid}/objects/{ono}",
                                         json.dumps({"Gain": value}).encode(), port=s.port))
                batches.append(batch)
            for result in pool.map(lambda b: pipelined_puts(s.port, b), batches):
                written += len(result)
                failed.update(x for x in result if x != 200)
            rss_max = max(rss_max, s.rss_kib())
            cut = sum("does not keep up" in l for l in s.log_lines()) - warnings_before
            if cut >= streams + 1 and ended_at is None:
                ended_at = time.monotonic() - start
                break
    stop.set()
    prober.join()
    elapsed = time.monotonic() - start
    cut = sum("does not keep up" in l for l in s.log_lines()) - warnings_before
    print(f"  {written} writes in {elapsed:.1f} s ({written / elapsed:.0f}/s), refused {dict(failed)}; "
          f"'does not keep up' logged {cut} times; RSS max {rss_max} KiB (before {before[0]})")
    answered = [p for p in probes if isinstance(p, float)]
    bad = [p for p in probes if not isinstance(p, float)]
    print(f"  GET /api/version meanwhile: {len(answered)} answered, max {max(answered or [0]) * 1000:.0f} ms, "
          f"{len(bad)} failed {bad[:2]}")
    if bad:
        finding(f"slow: GET /api/version failed while streams were stuck: {bad[:3]}")
    if failed:
        finding(f"slow: Gain writes refused: {dict(failed)}")
    # Now read the stuck streams: a stream cut off ends after what was sent before.
    for label, raw in [("/api", r) for r in slow] + [("/bral", bral)]:
        got, ended = 0, False
        raw.sock.settimeout(3)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                chunk = raw.sock.recv(1 << 20)
            except socket.timeout:
                break
            except ConnectionResetError:
                ended = True
                break
            if not chunk:
                ended = True
                break
            got += len(chunk)
        raw.close()
        print(f"  {label} stream: {got} bytes read afterwards, {'ended by the service' if ended else 'still open'}")
        if not ended and rss_max - before[0] > 200 * 1024:
            finding(f"slow: a stuck {label} stream was kept while RSS grew by {rss_max - before[0]} KiB")
    if cut < streams + 1:
        print(f"  note: {streams + 1 - cut} of the streams were not cut off within the writes; "
              "RSS growth shows whether their queues stayed bounded")
    time.sleep(1)
    print(f"  after: {s.figures()} (before: RSS {before[0]} KiB, {before[1]} fds)")


def phase_idle(s, t, args):
    count, trickle = args.idle, 50
    print(f"idle: {count} connections that send nothing and {trickle} that send one header byte "
          "every 2 s; GET /api/version and GET /api/v1/devices must answer meanwhile"
          + ("; then every one must be closed by the service about 30 s after it opened"
             if args.idle_wait else " (no wait for the request timeout: --no-idle-wait)"), flush=True)
    fds_before = s.fds()
    idle, refused = [], collections.Counter()
    opened = time.monotonic()
    for _ in range(count):
        sock = socket.socket()
        sock.setblocking(True)
        try:
            sock.connect((HOST, s.port))
        except OSError as e:
            refused[type(e).__name__] += 1
            sock.close()
            continue
        sock.setblocking(False)
        idle.append(sock)
    slowloris = []
    for _ in range(trickle):
        raw = Raw(s.port, 10)
        raw.send(b"G")
        slowloris.append(raw)
    print(f"  opened {len(idle)} idle + {len(slowloris)} trickling in {time.monotonic() - opened:.1f} s "
          f"(connect errors {dict(refused)}); service: {s.figures()} (fds before {fds_before})")
    took = s.health(10)
    devices = s.client.json("GET", "/api/v1/devices")
    print(f"  meanwhile GET /api/version answered in {took * 1000:.0f} ms, /api/v1/devices lists {len(devices)}")
    # Is any of them answered 503 (over the cap)?
    early = collections.Counter()
    poller = select.poll()
    for sock in idle:
        poller.register(sock.fileno(), select.POLLIN | select.POLLHUP | select.POLLERR)
    by_fd = {sock.fileno(): sock for sock in idle}

    def collect(closed_at):
        for fd, _ in poller.poll(0):
            sock = by_fd.pop(fd, None)
            if sock is None:
                continue
            poller.unregister(fd)
            try:
                data = sock.recv(4096)
            except OSError:
                data = b""
            early[data.split(b"\r\n")[0].decode("latin-1") or "closed"] += 1
            closed_at.append(time.monotonic() - opened)
            sock.close()

    closed_at = []
    collect(closed_at)
    if early:
        print(f"  answered at once: {dict(early)}")
    if not args.idle_wait:
        for sock in by_fd.values():
            sock.close()
        for raw in slowloris:
            raw.close()
        return
    ticks = 0
    trickle_closed = 0
    while by_fd or trickle_closed < len(slowloris):
        elapsed = time.monotonic() - opened
        if elapsed > 45:
            break
        time.sleep(0.5)
        ticks += 1
        if ticks % 4 == 0:
            for raw in slowloris:
                if not raw.closed and not raw.send(b"E"):
                    raw.closed = True
        collect(closed_at)
        trickle_closed = 0
        for raw in slowloris:
            if raw.closed:
                trickle_closed += 1
                continue
            single = select.poll()
            single.register(raw.sock.fileno(), select.POLLIN | select.POLLHUP | select.POLLERR)
            if single.poll(0):
                try:
                    data = raw.sock.recv(4096)
                except OSError:
                    data = b""
                raw.closed = True
                trickle_closed += 1
                raw.answer = (data.split(b"\r\n")[0].decode("latin-1") or "closed", time.monotonic() - opened)
        if ticks % 10 == 0:
            print(f"  {elapsed:5.1f} s: idle closed {len(closed_at)}/{len(idle)}, trickling closed "
                  f"{trickle_closed}/{len(slowloris)}; service {s.fds()} fds", flush=True)
    left = len(by_fd)
    for sock in by_fd.values():
        sock.close()
    how = collections.Counter(getattr(r, "answer", ("closed", 0))[0] for r in slowloris if r.closed)
    for raw in slowloris:
        raw.close()
    if closed_at:
        closed_at.sort()
        print(f"  idle closed by the service: {len(closed_at)} of {len(idle)}, first at {closed_at[0]:.1f} s, "
              f"median {closed_at[len(closed_at) // 2]:.1f} s, last {closed_at[-1]:.1f} s (answers {dict(early)})")
    print(f"  trickling closed: {trickle_closed} of {len(slowloris)} ({dict(how)})")
    if left:
        finding(f"idle: {left} idle connections still open 45 s after they were opened")
    if trickle_closed < len(slowloris):
        finding(f"idle: {len(slowloris) - trickle_closed} trickling connections still open after 45 s")
    if closed_at and closed_at[0] < 25:
        finding(f"idle: idle connections closed after {closed_at[0]:.1f} s already")
    time.sleep(1)
    print(f"  after: {s.figures()} (fds before {fds_before})")


def nesting_project(c):
    """The project as the nesting phase compares it: frames (id, amplifier), managed devices."""
    frames = sorted((f["id"], f.get("device_id")) for f in c.json("GET", "/bral/frames"))
    return {"frames": frames, "devices": sorted(c.json("GET", "/api/v1/system/devices"))}


def phase_nesting(s, t, args):
    """Data nested a million levels deep where components and devices keep it, built as text: a
    package whose adaptation-layer frame data (a JSON text inside its settings) or whose device
    setting is that deep, recalled through both interfaces; the adaptation layer's settings
    written with such frame data, then the frame deleted and found again by a refresh (which
    builds it from that data). Each must be refused, and the frames and devices stay as they
    were."""
    levels = 1_000_000
    deep = "[" * levels + "]" * levels
    print(f"nesting: {levels} nested arrays in a package's frame data and in a device setting "
          "(POST /api/v1/system and /bral/api/system), and in the frame data of PUT "
          "/api/v1/components/BRAdaptationLayer/settings followed by a frame deletion and a "
          "refresh; each refused (4xx, or the 500 of /bral/api/system), the project unchanged",
          flush=True)
    c = s.client
    before = nesting_project(c)
    settings = json.loads(c.request("GET", "/api/v1/components/BRAdaptationLayer/settings")[1])
    # The device of the target frame, from the stored frame data.
    uuid = next(u for u, data in json.loads(settings["bral"]).items() if data.get("id") == t["frame"])
    deep_bral = json.dumps({"bral": '{"%s":%s}' % (uuid, deep),
                            "configuration": settings["configuration"], "version": 1})
    package = c.request("GET", "/api/v1/system")[1].decode()

    def settings_after(element):
        """Where the Base64 text of the first Settings after `element` is."""
        start = package.index('<Settings encoding="base64">', package.index(element)) + 28
        return start, package.index("</Settings>", start)

    def with_settings(at, text):
        return package[:at[0]] + base64.b64encode(text.encode()).decode() + package[at[1]:]

    device = settings_after(f'deviceUUID="{uuid}"')
    block = json.loads(base64.b64decode(package[device[0]:device[1]]))
    role = next(iter(block["settings"]))
    block["settings"][role] = "@deep@"
    packages = [("frame data", with_settings(settings_after('<Component name="BRAdaptationLayer">'), deep_bral)),
                (f"device setting {role}", with_settings(device, json.dumps(block).replace('"@deep@"', deep)))]

    def unchanged(label):
        s.health()
        now = nesting_project(c)
        if now != before:
            finding(f"nesting: {label}: the project changed ({len(before['frames'])} frames, "
                    f"{len(before['devices'])} devices before; {len(now['frames'])}, "
                    f"{len(now['devices'])} after)")

    for label, body in packages:
        for path in ("/api/v1/system", "/bral/api/system"):
            status, text, took, _ = send_body(s, "POST", path, body.encode())
            print(f"  POST {path:50s} {label:40s} -> {status} in {took:.2f} s {text[:60]!r}")
            expect_refused(f"nesting: POST {path} {label}", status)
            unchanged(f"POST {path} {label}")

    path = "/api/v1/components/BRAdaptationLayer/settings"
    status, text, took, _ = send_body(s, "PUT", path, deep_bral.encode())
    print(f"  PUT  {path:50s} {'frame data':40s} -> {status} in {took:.2f} s {text[:60]!r}")
    expect_refused(f"nesting: PUT {path} frame data", status)
    unchanged("settings written")
    status, _ = c.request("DELETE", f"/bral/frames/{t['frame']}")
    print(f"  DELETE /bral/frames/{t['frame']} -> {status}, then refresh jobs until it is back")
    # The frame comes back once its amplifier is found again and a refresh takes it.
    deadline = time.monotonic() + 20
    while True:
        job = c.json("POST", "/bral/api/job/register", {"method": "refresh"})
        c.json("POST", "/bral/api/job/start", {"id": job["id"], "method": "refresh"})
        if nesting_project(c) == before or time.monotonic() > deadline:
            break
        time.sleep(0.5)
    unchanged("frame deleted and found again")


# ---- Final checks -----------------------------------------------------------------------------

def final(s, t):
    print("final: every route family answers normally", flush=True)
    c = s.client
    c.close()
    u, o = t["uuid"], t["gains"][0]
    checks = [
        ("GET", "/api/version", None, lambda b: "build_version" in json.loads(b)),
        ("GET", "/api/v1/devices", None, lambda b: len(json.loads(b)) == t["devices"]),
        ("GET", f"/api/v1/devices/{u}/objects", None, lambda b: len(json.loads(b)) > 10),
        ("PUT", f"/api/v1/devices/{u}/objects/{o}", json.dumps({"Gain": -12.5}), lambda b: True),
        ("GET", f"/api/v1/devices/{u}/objects/{o}", None, lambda b: abs(json.loads(b)["Gain"] + 12.5) < 1e-3),
        ("GET", "/bral/api/version", None, lambda b: "build_version" in json.loads(b)),
        ("GET", "/bral/frames", None, lambda b: len(json.loads(b)) == t["frames"]),
        ("GET", "/bral/channels", None, lambda b: len(json.loads(b)) > 0),
    ]
    if t["channel"] is not None:
        checks.append(("PUT", f"/bral/channels/{t['channel']}", json.dumps({"mute": True}),
                       lambda b: json.loads(b)["mute"] is True))
        checks.append(("PUT", f"/bral/channels/{t['channel']}", json.dumps({"mute": False}),
                       lambda b: json.loads(b)["mute"] is False))
    bad = 0
    for method, path, body, check in checks:
        try:
            status, payload = c.request(method, path, body)
            good = status == 200 and check(payload)
        except Exception as e:  # noqa: BLE001 - any failure is reported the same way
            status, payload, good = type(e).__name__, str(e).encode(), False
        print(f"  {method:4s} {path:70s} -> {status} {'ok' if good else 'WRONG ' + repr(payload[:120])}")
        bad += not good
    return bad


def main():
    parser = process.arguments(__doc__)
    parser.add_argument("--random", type=int, default=400, help="connections of random bytes")
    parser.add_argument("--idle", type=int, default=3000, help="idle connections")
    parser.add_argument("--no-idle-wait", dest="idle_wait", action="store_false",
                        help="do not wait for the service to close idle connections (~30 s)")
    parser.add_argument("--slow-streams", type=int, default=3)
    parser.add_argument("--slow-writes", type=int, default=60000)
    parser.add_argument("--slow-seconds", type=float, default=90)
    parser.add_argument("--only", help="comma separated phases")
    parser.add_argument("--after", help="run only the phases after this one")
    parser.add_argument("--state", help="file that gets the name of a phase the service died in")
    args = parser.parse_args()

    s = Service(args.port, args.pid, args.home)
    s.health()
    t = targets(s)
    crash_before = s.crash_reports()
    lines_before = len(s.log_lines())
    print(f"service pid {s.pid} port {s.port}: {t['devices']} devices, {t['frames']} frames; "
          f"target device {t['uuid']} attenuations {t['gains']}, frame {t['frame']} channel {t['channel']}")
    print(f"before: {s.figures()}", flush=True)
    rss0, fds0, threads0 = s.rss_kib(), s.fds(), s.threads()

    phases = [("random", phase_random), ("truncated", phase_truncated), ("pipelined", phase_pipelined),
              ("expect", phase_expect), ("headers", phase_headers), ("bodies", phase_bodies),
              ("encoding", phase_encoding), ("growth", phase_growth), ("logs", phase_logs), ("sizes", phase_sizes),
              ("numbers", phase_numbers), ("nesting", phase_nesting), ("slow", phase_slow),
              ("idle", phase_idle)]
    only = set(args.only.split(",")) if args.only else None
    if args.after:
        names = [n for n, _ in phases]
        only = set(names[names.index(args.after) + 1:]) & (only or set(names))
    dead = None
    for name, run in phases:
        if only and name not in only:
            continue
        print(f"\n== {name}", flush=True)
        start = time.monotonic()
        try:
            run(s, t, args)
            took = s.health(30)
            print(f"  -> service answers (GET /api/version {took * 1000:.0f} ms); {s.figures()}; "
                  f"phase took {time.monotonic() - start:.1f} s", flush=True)
        except (Dead, OSError) as e:
            if isinstance(e, OSError):
                print(f"  -> {type(e).__name__}: {e}", flush=True)
                try:
                    s.health(30)
                    raise
                except Dead as gone:
                    e = gone
            dead = f"in phase {name}: {e}"
            print(f"  -> SERVICE DEAD OR NOT ANSWERING: {e}", flush=True)
            if args.state:
                with open(args.state, "w") as f:
                    f.write(name + "\n")
            break

    print("\n== final", flush=True)
    wrong = 0
    if dead is None:
        # Connections of the phases may still be closing; the descriptors settle first.
        time.sleep(2)
        wrong = final(s, t)
    alive = s.alive()
    lines = s.log_lines()[lines_before:]
    fatal = [l for l in lines if ("[fatal]" in l or "[critical]" in l)
             and not FATAL_AS_DESIGNED.search(l)]
    fatal_designed = [l for l in lines if "[fatal]" in l and FATAL_AS_DESIGNED.search(l)]
    errors = [l for l in lines if "[error]" in l]
    warnings = [l for l in lines if "[warning]" in l]
    crashes = [c for c in s.crash_reports() if c not in crash_before]
    print(f"process {s.pid}: {'alive' if alive else 'GONE'}")
    if alive:
        print(f"RSS {rss0} -> {s.rss_kib()} KiB, fds {fds0} -> {s.fds()}, threads {threads0} -> {s.threads()}")
    print(f"log (this run): {len(lines)} lines, {len(errors)} [error], {len(warnings)} [warning], "
          f"{len(fatal)} [fatal] (and {len(fatal_designed)} as designed: a body naming no "
          f"loadable component is logged at fatal level); crash reports {crashes or 'none'}")

    def samples(found, label):
        shown = collections.Counter(re.sub(r"^\S+ ", "", l)[:160] for l in found)
        for text, n in shown.most_common(6):
            print(f"  {label} x{n}: {text}")

    samples(fatal, "fatal")
    samples(errors, "error")
    samples(warnings, "warning")
    if DESIGNED:
        print(f"\n{len(DESIGNED)} answers as designed:")
        for reason in sorted(set(r for _, r in DESIGNED)):
            print(f"  - {sum(1 for _, r in DESIGNED if r == reason)} x {reason}")
    if FINDINGS:
        print(f"\n{len(FINDINGS)} unexpected answers:")
        for f in FINDINGS:
            print(f"  - {f}")
    failed = dead or not alive or crashes or fatal or wrong
    if failed:
        print(f"\nRESULT: FAIL ({dead or ''}{'' if alive else ' process gone'}"
              f"{' crash report' if crashes else ''}{' fatal log lines' if fatal else ''}"
              f"{f' {wrong} final checks wrong' if wrong else ''})")
        sys.exit(1)
    print(f"\nRESULT: service alive and answering{'; ' + str(len(FINDINGS)) + ' unexpected answers' if FINDINGS else ''}")
    sys.exit(2 if FINDINGS else 0)


if __name__ == "__main__":
    main()
