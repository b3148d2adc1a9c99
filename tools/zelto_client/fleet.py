"""The simulated fleet through the service's HTTP interface: a project package of simulated
amplifiers to start the service with, replacing the fleet of a running service, the states of
its devices, a refresh job that makes the /bral frames, and project store and recall.

    python3 -m zelto_client.fleet project COUNT [MODEL] [--first MODEL]
                                          print a project package in the form of the default
                                          project with COUNT simulated amplifiers (sensor drift
                                          off); --first: the first of them is of this model
    python3 -m zelto_client.fleet refresh PORT COUNT
                                          wait until COUNT devices are listed, run a refresh job
                                          (its status read from the event stream) and wait until
                                          COUNT frames exist and are in sync; prints one line of
                                          key=value figures with a frame id and a channel id
    python3 -m zelto_client.fleet set PORT COUNT [MODEL]
                                          replace the simulated fleet, wait until every device is
                                          listed, print one UUID a line
    python3 -m zelto_client.fleet roles PORT UUID SUFFIX
                                          print the object numbers whose role ends with SUFFIX

(with tools/ on PYTHONPATH; tools/service-common.sh runs it as `fleet ...`)
"""
import argparse
import base64
import json
import sys
import time
from xml.sax.saxutils import escape

from .client import Client
from .figures import now
from .streams import BralStream, event_body, status_of

NAMESPACE = "http://schemas.zelto.com/backend/project-package"
MODEL = "VRA 7H99"


# ---- Project package --------------------------------------------------------------------------

def settings(value):
    """Component settings as the package holds them: compact JSON in base64."""
    text = json.dumps(value, separators=(",", ":"), sort_keys=True)
    return base64.b64encode(text.encode()).decode()


def package(count, model, first=None):
    """A project package like BackendService/projects/default-project.xml, with `count`
    simulated amplifiers of `model` (the first of them of `first` when given) and the sensors'
    drift stopped."""
    devices = [{"identifier": f"bench-{i + 1:04d}", "model": first if i == 0 and first else model,
                "name": f"Bench {i + 1}", "serial": f"BENCH-{i + 1:04d}"} for i in range(count)]
    components = {
        "BRAdaptationLayer": {
            "bral": "{}",
            "configuration": '<?xml version="1.0" encoding="utf-8"?>\n<configuration/>',
            "version": 1,
        },
        "vosk": {"network": "127.0.0.1", "simulation": {"drift_ms": 0, "devices": devices}},
    }
    header = (f"<Header><Name>bral-bench</Name><Description>{escape(f'{count} simulated {model}')}"
              "</Description><Version>0.0.0</Version><Owner>Unset</Owner>"
              "<Timestamp>2026-01-01T00:00:00+0000</Timestamp></Header>")
    body = "".join(f'<Component name="{name}"><Settings encoding="base64">{settings(value)}'
                   "</Settings></Component>" for name, value in components.items())
    return ('<?xml version="1.0" encoding="utf-8"?>\n'
            f'<Package xmlns="{NAMESPACE}" '
            'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
            f'xsi:schemaLocation="{NAMESPACE}/PackageV1.0.xsd">'
            f"{header}<Dependencies><Components>{body}</Components></Dependencies>"
            "<Body><System><Devices/></System></Body></Package>")


# ---- Devices ----------------------------------------------------------------------------------

def set_fleet(client, count, model=MODEL, timeout=60.0):
    """Replaces the simulated fleet with `count` amplifiers and returns their UUIDs once listed."""
    devices = [{"identifier": f"bench-{i + 1:04d}", "model": model} for i in range(count)]
    client.json("PUT", "/api/v1/components/vosk/settings",
                {"network": "127.0.0.1", "simulation": {"drift_ms": 2000, "devices": devices}})
    deadline = time.monotonic() + timeout
    while True:
        listed = client.json("GET", "/api/v1/devices")
        if len(listed) == count and all(d["State"] != "offline" for d in listed):
            return [d["UUID"] for d in listed]
        if time.monotonic() > deadline:
            raise RuntimeError(f"{len(listed)} of {count} devices listed after {timeout:.0f} s")
        time.sleep(0.1)


def objects_with_role(client, uuid, suffix):
    """The objects of a device whose role ends with `suffix`, by object number."""
    listing = client.json("GET", f"/api/v1/devices/{uuid}/objects")
    return with_role(listing, suffix)


def with_role(listing, suffix):
    found = [o for o in listing if str(o.get("Role", "")).endswith(suffix)]
    return sorted(found, key=lambda o: o["ObjectNumber"])


def states(client):
    """How many devices are listed in each state."""
    counts = {}
    for d in client.json("GET", "/api/v1/devices"):
        counts[d["State"]] = counts.get(d["State"], 0) + 1
    return counts


def wait_for(condition, timeout, interval=0.05):
    """Seconds until condition() holds, or None after `timeout`."""
    start = time.monotonic()
    while time.monotonic() - start < timeout:
        if condition():
            return time.monotonic() - start
        time.sleep(interval)
    return None


def wait_states(client, state, count, timeout):
    """Seconds until `count` devices are in `state`, or None after `timeout`."""
    return wait_for(lambda: states(client).get(state, 0) == count, timeout, 0.02)


# ---- Project store and recall -----------------------------------------------------------------

def store(client, path):
    """The project package GET `path` (/api/v1/system, /bral/api/system) answers, and the
    seconds that took."""
    start = time.perf_counter()
    status, package = client.request("GET", path)
    took = time.perf_counter() - start
    if status != 200:
        raise RuntimeError(f"GET {path} answered {status}: {package[:200]!r}")
    return package, took


def recall(client, path, package):
    """Recalls a package (POST `path`); returns when it was sent and the seconds until the
    answer (time.perf_counter)."""
    start = time.perf_counter()
    status, answer = client.request("POST", path, package, {"Content-Type": "application/xml"})
    took = time.perf_counter() - start
    if status != 200:
        raise RuntimeError(f"POST {path} answered {status}: {answer[:200]!r}")
    return start, took


# ---- Frames -----------------------------------------------------------------------------------

def refresh(port, count):
    """Waits for `count` devices, makes their frames with a refresh job and waits until they
    are in sync; prints one line of key=value figures."""
    client = Client(port, timeout=120)
    found = wait_for(lambda: sum(n for s, n in states(client).items() if s != "offline") == count,
                     120.0, 0.1)
    if found is None:
        raise RuntimeError(f"not {count} devices listed after 120 s: {states(client)}")
    stream = BralStream(port)
    stream.listening(client)

    job = client.json("POST", "/bral/api/job/register", {"method": "refresh"})
    sent = now()
    client.json("POST", "/bral/api/job/start", job)
    answered = now()
    status = stream.seen(status_of(job), 120.0)
    stream.until(0, 0)
    if status is None:
        raise RuntimeError("no status event of the refresh job within 120 s")
    report = event_body(status[1])["events"][0]["obj"]
    frames = lambda: client.json("GET", "/bral/frames")
    listed = wait_for(lambda: len(frames()) == count, 60.0, 0.2)
    if listed is None:
        raise RuntimeError(f"{len(frames())} of {count} frames after 60 s")
    synced = wait_for(lambda: client.json("GET", "/bral/api/all_frames_are_synced")
                      ["all_frames_are_synced"], 60.0)
    if synced is None:
        raise RuntimeError("frames not in sync after 60 s")
    frame = sorted(frames(), key=lambda f: int(f["id"]))[0]
    channel = sorted(client.json("GET", f"/bral/frames/{frame['id']}/channels"),
                     key=lambda c: int(c["id"]))[0]
    discovery = report.get("discovery_report", {})
    print(f"devices={count} found_s={found:.1f} refresh_ms={(answered - sent) * 1000:.1f} "
          f"refresh_event_ms={(status[0] - sent) * 1000:.1f} status={report.get('status')} "
          f"added={discovery.get('added_frames')} errors={discovery.get('error_frames')} "
          f"frames_ms={(listed + status[0] - sent) * 1000:.0f} synced_ms={synced * 1000:.0f} "
          f"frame={frame['id']} channel={channel['id']}")


def main(argv):
    if len(argv) >= 2 and argv[0] == "project":
        parser = argparse.ArgumentParser(prog="fleet project")
        parser.add_argument("count", type=int)
        parser.add_argument("model", nargs="?", default=MODEL)
        parser.add_argument("--first", help="model of the first amplifier")
        args = parser.parse_args(argv[1:])
        print(package(args.count, args.model, args.first))
    elif len(argv) == 3 and argv[0] == "refresh":
        refresh(int(argv[1]), int(argv[2]))
    elif len(argv) in (3, 4) and argv[0] == "set":
        client = Client(int(argv[1]))
        print("\n".join(set_fleet(client, int(argv[2]), argv[3] if len(argv) > 3 else MODEL)))
    elif len(argv) == 4 and argv[0] == "roles":
        client = Client(int(argv[1]))
        found = objects_with_role(client, argv[2], argv[3])
        print("\n".join(str(o["ObjectNumber"]) for o in found))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
