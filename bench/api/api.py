#!/usr/bin/env python3
"""Project store and recall of the service's HTTP API for the API benchmarks.

    api.py project PORT RUNS             manage every listed device, then time project store and
                                         recall; prints one line of key=value figures

The fleet is set up by tools/zelto_client/fleet.py (`fleet set`, `fleet roles`).
"""
import os
import statistics
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from zelto_client.client import Client  # noqa: E402
from zelto_client.fleet import recall, states, store, wait_states  # noqa: E402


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
        package, took = store(client, "/api/v1/system")
        stores.append(took)
        sizes.add(len(package))

        _, took = recall(client, "/api/v1/system", package)
        recalls.append(took)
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
    if len(argv) == 3 and argv[0] == "project":
        project(int(argv[1]), int(argv[2]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
