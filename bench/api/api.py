#!/usr/bin/env python3
"""Small blocking client of the service's HTTP API for the API benchmarks.

    api.py fleet PORT COUNT [MODEL]      replace the simulated fleet, wait until every device is
                                         listed, print one UUID a line
    api.py roles PORT UUID SUFFIX        print the object numbers whose role ends with SUFFIX
    api.py project PORT RUNS             manage every listed device, then time project store and
                                         recall; prints one line of key=value figures
"""
import http.client
import json
import statistics
import sys
import time


class Client:
    """One keep-alive connection to the service."""

    def __init__(self, port, host="127.0.0.1", timeout=60):
        self.host, self.port, self.timeout = host, port, timeout
        self.conn = None

    def request(self, method, path, body=None, headers=None):
        for attempt in (0, 1):
            if self.conn is None:
                self.conn = http.client.HTTPConnection(self.host, self.port, timeout=self.timeout)
            try:
                data = None if body is None else (body if isinstance(body, bytes) else body.encode())
                self.conn.request(method, path, body=data, headers=headers or {})
                response = self.conn.getresponse()
                payload = response.read()
                if response.getheader("Connection", "").lower() == "close":
                    self.close()
                return response.status, payload
            except (ConnectionError, http.client.RemoteDisconnected, http.client.BadStatusLine):
                # A connection the service closed after its previous answer; one retry.
                self.close()
                if attempt:
                    raise
        raise AssertionError("unreachable")

    def json(self, method, path, body=None):
        status, payload = self.request(method, path, None if body is None else json.dumps(body))
        if status != 200:
            raise RuntimeError(f"{method} {path} answered {status}: {payload[:200]!r}")
        return json.loads(payload) if payload else None

    def close(self):
        if self.conn is not None:
            self.conn.close()
            self.conn = None


def set_fleet(client, count, model="VRA 7H99", timeout=60.0):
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
    listing = client.json("GET", f"/api/v1/devices/{uuid}/objects")
    found = [o for o in listing if str(o.get("Role", "")).endswith(suffix)]
    return sorted(found, key=lambda o: o["ObjectNumber"])


def states(client):
    counts = {}
    for d in client.json("GET", "/api/v1/devices"):
        counts[d["State"]] = counts.get(d["State"], 0) + 1
    return counts


def wait_states(client, state, count, timeout):
    """Seconds until `count` devices are in `state`, or None after `timeout`."""
    start = time.monotonic()
    while time.monotonic() - start < timeout:
        if states(client).get(state, 0) == count:
            return time.monotonic() - start
        time.sleep(0.02)
    return None


def project(port, runs):
    client = Client(port)
    uuids = [d["UUID"] for d in client.json("GET", "/api/v1/devices")]
    start = time.monotonic()
    for uuid in uuids:
        client.json("POST", "/api/v1/system/devices", {"id": uuid})
    manage = time.monotonic() - start
    settle = wait_states(client, "insync", len(uuids), 30.0)
    if settle is None:
        raise RuntimeError(f"managed devices not in sync: {states(client)}")

    stores, recalls, resyncs, sizes = [], [], [], set()
    for _ in range(runs):
        start = time.perf_counter()
        status, package = client.request("GET", "/api/v1/system")
        stores.append(time.perf_counter() - start)
        if status != 200:
            raise RuntimeError(f"GET /api/v1/system answered {status}: {package[:200]!r}")
        sizes.add(len(package))

        start = time.perf_counter()
        status, answer = client.request("POST", "/api/v1/system", package,
                                        {"Content-Type": "application/xml"})
        recalls.append(time.perf_counter() - start)
        if status != 200:
            raise RuntimeError(f"POST /api/v1/system answered {status}: {answer[:200]!r}")
        # The recalled devices start virtual and come back in sync as the hardware is found again.
        resync = wait_states(client, "insync", len(uuids), 30.0)
        if resync is None:
            raise RuntimeError(f"recalled devices not back in sync after 30 s: {states(client)}")
        resyncs.append(recalls[-1] + resync)

    ms = lambda values: f"{statistics.median(values) * 1000:.1f}"
    print(f"devices={len(uuids)} manage_ms={manage * 1000:.1f} store_ms={ms(stores)} "
          f"store_max_ms={max(stores) * 1000:.1f} recall_ms={ms(recalls)} "
          f"recall_max_ms={max(recalls) * 1000:.1f} insync_ms={ms(resyncs)} "
          f"bytes={max(sizes)} sizes={len(sizes)} runs={runs}")


def main(argv):
    if len(argv) >= 3 and argv[0] == "fleet":
        client = Client(int(argv[1]))
        model = argv[3] if len(argv) > 3 else "VRA 7H99"
        print("\n".join(set_fleet(client, int(argv[2]), model)))
    elif len(argv) == 4 and argv[0] == "roles":
        client = Client(int(argv[1]))
        print("\n".join(str(o["ObjectNumber"]) for o in objects_with_role(client, argv[2], argv[3])))
    elif len(argv) == 3 and argv[0] == "project":
        project(int(argv[1]), int(argv[2]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
