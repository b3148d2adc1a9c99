#!/usr/bin/env python3
"""Client side of bench/sizes/run.sh: what one request of a given size costs the service.

    sizes.py list [--max-json-mib 8] [--max-package-mib 64] [--only KIND,...]
                                          the requests to measure, one a line: CASE MIB
    sizes.py one PORT CASE MIB --pid PID  sends that request and prints one line

bench/sizes/run.sh starts a fresh service for every request, so that memory the allocator kept
from an earlier one does not hide what the next one takes. For each request one line: the
answer, the
growth of the service's peak RSS while it was served (the kernel's high-water mark, reset
before every request through /proc/PID/clear_refs), what the service still holds afterwards,
and that growth as a multiple of the body beside the bound the service keeps to (see BOUNDS).

Requests (each kind at growing sizes up to its route's body limit, and one just over it):
  config dense     POST /bral/bench_sizes with "[{},{},...]": three bytes per value, the densest
                   JSON a client can send; accepted ones are followed by a project store
                   (GET /bral/api/system: its time and peak RSS growth)
  config sweeps    POST /bral/bench_sizes with impedance sweep entries (~1.7 KB each), the bulk
                   of real configurations; followed by a store like the dense ones
  package dense    POST /bral/api/system: a package whose body is "<a/>" repeated
  package sweeps   POST /bral/api/system: the adaptation layer's settings with a configuration of
                   impedance sweeps, the bulk of a large real package
  legacy dense     POST /bral/api/system?format=legacy: "<configuration>" of "<a/>" repeated
The header of each request goes first; an answer that comes before the body is sent (a 413 of a
body over its route's limit) is read without sending the body.
"""
import argparse
import base64
import json
import os
import select
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from zelto_client.client import HOST  # noqa: E402
from zelto_client.process import status as status_file  # noqa: E402
from zelto_client.raw import Raw  # noqa: E402

MIB = 1 << 20
NAMESPACE = "http://schemas.zelto.com/backend/project-package"

# Peak RSS growth the service keeps to, per request kind: a multiple of the body for the copies
# it goes through, plus an allowance for what its element or value count may cost. The printed
# "bound" is the whole as a multiple of the body.
#   config: the body is held twice (request, parsed text) and its parsed form at most as much
#           again; its values, at most the store's 250 000, take some 100 bytes each.
#   package, legacy: the body passes through the request, the reader's buffer and its tree, the
#           decoded settings, the adaptation layer's settings with their configuration text and
#           its XML tree, and the stored baseline of the recalled project: some 12 copies of the
#           bulk of it; the readers' elements (at most 50 000 and 250 000) some 300 bytes each.
BOUNDS = {
    "config": (4, 25),  # x body + MB
    "package": (16, 32),
    "legacy": (16, 80),
}


def reset_peak(pid):
    # Writing 5 sets the high-water mark of the resident set to the current resident set.
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")


def send(port, method, path, body=b"", timeout=600.0):
    """Sends the header, then the body unless an answer came first. Returns (status, answer
    body, seconds, whether the body was sent)."""
    raw = Raw(port, timeout)
    start = time.monotonic()
    head = (f"{method} {path} HTTP/1.1\r\nHost: {HOST}:{port}\r\n"
            f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n").encode()
    raw.send(head)
    sent = True
    if body:
        early, _, _ = select.select([raw.sock], [], [], 0.2)
        sent = not early and raw.send(body)
    answer = raw.response(timeout)
    took = time.monotonic() - start
    raw.close()
    if answer is None:
        return None, b"", took, sent
    return answer[0], answer[2], took, sent


# ---- Bodies -----------------------------------------------------------------------------------

def dense_json(size):
    count = max(1, (size - 1) // 3)
    return b"[" + b",".join([b"{}"] * count) + b"]"


def sweep_entry(i):
    resistances = " ".join(f"{8 + (k % 17) * 0.1:.1f}" for k in range(148))
    phases = " ".join(f"{-45 + (k % 90):.1f}" for k in range(148))
    return {"channel_id": str(10 + i % 800), "phases": phases, "resistances": resistances,
            "timestamp": str(1700000000 + i)}


def sweeps_json(size):
    one = json.dumps(sweep_entry(0), separators=(",", ":")).encode()
    count = max(1, size // (len(one) + 1))
    return json.dumps([sweep_entry(i) for i in range(count)], separators=(",", ":")).encode()


def package(components, body_xml):
    header = ("<Header><Name>bench-sizes</Name><Description>sizes</Description><Version>0.0.0"
              "</Version><Owner>Unset</Owner><Timestamp>2026-01-01T00:00:00+0000</Timestamp>"
              "</Header>")
    parts = "".join(f'<Component name="{name}"><Settings encoding="base64">'
                    f"{base64.b64encode(value).decode()}</Settings></Component>"
                    for name, value in components)
    return ('<?xml version="1.0" encoding="utf-8"?>\n'
            f'<Package xmlns="{NAMESPACE}">{header}<Dependencies><Components>{parts}'
            f"</Components></Dependencies><Body><System><Devices>").encode() + body_xml + \
        b"</Devices></System></Body></Package>"


def dense_package(size):
    count = max(1, (size - 400) // 4)
    return package([], b"<a/>" * count)


def sweep_xml(i):
    e = sweep_entry(i)
    return (f"<entry><channel_id>{e['channel_id']}</channel_id><phases>{e['phases']}</phases>"
            f"<resistances>{e['resistances']}</resistances><timestamp>{e['timestamp']}"
            "</timestamp></entry>")


def sweeps_package(size):
    one = len(sweep_xml(0))
    # Base64 makes 4 bytes of 3, the JSON around the XML adds a little.
    count = max(1, int(size * 3 / 4) // (one + 2))
    configuration = ('<?xml version="1.0" encoding="utf-8"?>\n<configuration><impedance_sweeps>' +
                     "".join(sweep_xml(i) for i in range(count)) +
                     "</impedance_sweeps></configuration>")
    settings = json.dumps({"bral": "{}", "configuration": configuration, "version": 1},
                          separators=(",", ":")).encode()
    vosk = json.dumps({"network": "127.0.0.1", "simulation": {"devices": []}}).encode()
    return package([("BRAdaptationLayer", settings), ("vosk", vosk)], b"")


def dense_legacy(size):
    count = max(1, (size - 60) // 4)
    return b'<?xml version="1.0" encoding="utf-8"?>\n<configuration>' + b"<a/>" * count + \
        b"</configuration>"


# ---- Measuring --------------------------------------------------------------------------------

def sizes_up_to(limit_mib, start_mib):
    sizes, size = [], start_mib
    while size < limit_mib:
        sizes.append(size)
        size *= 2
    return sizes + [limit_mib - 0.01, limit_mib + 0.5]


def row(kind, label, body, answer, peak_kib, kept_kib, took, sent, extra=""):
    per, allowance = BOUNDS[kind]
    mb = len(body) / 1e6
    peak = peak_kib * 1024 / 1e6
    bound = per * mb + allowance
    times = peak / mb if mb else 0
    verdict = "within" if peak <= bound else "OVER"
    print(f"{label:15s} {mb:7.2f} MB -> {answer!s:4s} in {took:6.2f} s"
          f"{'' if sent else ' (body not sent)'}: RSS {peak:7.1f} MB for a {mb:.1f} MB body "
          f"({times:5.1f}x), kept {kept_kib * 1024 / 1e6:6.1f} MB; bound {bound / mb:5.1f}x "
          f"({per}x + {allowance} MB) {verdict}{extra}", flush=True)


def measure(port, pid, method, path, body):
    time.sleep(0.3)
    before = status_file(pid, "VmRSS")
    reset_peak(pid)
    status, answer, took, sent = send(port, method, path, body)
    peak = status_file(pid, "VmHWM") - before
    kept = status_file(pid, "VmRSS") - before
    return status, answer, took, sent, peak, kept


def store(port, pid):
    """A project store right after: its time and peak RSS growth."""
    before = status_file(pid, "VmRSS")
    reset_peak(pid)
    status, answer, took, _ = send(port, "GET", "/bral/api/system")
    peak = status_file(pid, "VmHWM") - before
    return f"; then store {status} in {took:.2f} s, {len(answer) / 1e6:.1f} MB, " \
           f"RSS +{peak * 1024 / 1e6:.1f} MB"


CASES = [
    ("config", "config dense", dense_json, "/bral/bench_sizes", "json", 0.25),
    ("config", "config sweeps", sweeps_json, "/bral/bench_sizes", "json", 0.25),
    ("package", "package dense", dense_package, "/bral/api/system", "package", 1),
    ("package", "package sweeps", sweeps_package, "/bral/api/system", "package", 1),
    ("legacy", "legacy dense", dense_legacy, "/bral/api/system?format=legacy", "package", 1),
]


def case_list(args):
    """Every request to measure, one a line: case number and size in MiB."""
    limits = {"json": args.max_json_mib, "package": args.max_package_mib}
    for number, (_, label, _, _, limit, start) in enumerate(CASES):
        if args.only and not any(label.startswith(kind) for kind in args.only.split(",")):
            continue
        for mib in sizes_up_to(limits[limit], start):
            print(f"{number} {mib:g}")


def one(args):
    kind, label, make, path, _, _ = CASES[args.case]
    body = make(int(args.mib * MIB))
    status, answer, took, sent, peak, kept = measure(args.port, args.pid, "POST", path, body)
    extra = ""
    if status != 200:
        extra = f"; {answer[:90].decode('utf-8', 'replace')!r}"
    elif kind == "config":
        extra = store(args.port, args.pid)
    row(kind, label, body, status, peak, kept, took, sent, extra)
    if status is None:
        print("the service gave no answer", file=sys.stderr)
        sys.exit(1)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    listing = commands.add_parser("list")
    single = commands.add_parser("one")
    single.add_argument("port", type=int)
    single.add_argument("case", type=int)
    single.add_argument("mib", type=float)
    single.add_argument("--pid", type=int, required=True)
    for command in (listing, single):
        command.add_argument("--max-json-mib", type=float, default=8)
        command.add_argument("--max-package-mib", type=float, default=64)
        command.add_argument("--only", help="comma separated kinds: config, package, legacy, "
                                            "or whole labels such as \"package dense\"")
    args = parser.parse_args()
    if args.command == "list":
        case_list(args)
    else:
        one(args)


if __name__ == "__main__":
    main()
