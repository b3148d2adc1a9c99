#!/usr/bin/env python3
"""Client of the service's application interface (/bral) for bench/bral/run.sh.

    bral.py mute PORT --rate R --seconds S [--pid PID]
                                          set_mute jobs (register, then start) at R jobs/s, or back
                                          to back on 4 connections (--rate 0); the latency of a job
                                          is the time from its start request being sent until its
                                          status event and its channel's mute event have both
                                          been read from /bral/api/sse; prints one line of
                                          key=value figures
    bral.py system PORT RUNS              project store (GET /bral/api/system) and recall (POST)
                                          with the frames there are, until the frames are in sync
                                          again (after a sync job where devices came back out of
                                          sync); prints one line of key=value figures

The project of simulated amplifiers and its frames come from tools/zelto_client/fleet.py
(`fleet project`, `fleet refresh`). The event stream is read by a second process, as in
bench/api/events.py; times of both processes come from the same monotonic clock.
"""
import argparse
import asyncio
import json
import os
import statistics
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from zelto_client.client import Client, Connection  # noqa: E402
from zelto_client.figures import now, percentile  # noqa: E402
from zelto_client.fleet import recall, states, store, wait_for  # noqa: E402
from zelto_client.process import cpu_seconds  # noqa: E402
from zelto_client.streams import BralStream, event_body  # noqa: E402

JSON_HEADERS = [("Content-Type", "application/json")]


# ---- set_mute jobs ----------------------------------------------------------------------------

class Jobs:
    """Runs set_mute jobs over a pool of keep-alive connections. The channels take their turn
    one after the other and every job turns its channel's mute over, so that every job changes
    its channel."""

    def __init__(self, port, channels, connections=4):
        self.pool = asyncio.Queue()
        for _ in range(connections):
            self.pool.put_nowait(Connection(port))
        self.channels = channels  # [frame id, channel id, mute]
        self.turn = 0
        self.jobs = []  # {"id", "channel", "mute", "sent"}
        self.round_trips, self.failures, self.late = [], [], 0

    def next_job(self):
        channel = self.channels[self.turn % len(self.channels)]
        self.turn += 1
        channel[2] = not channel[2]
        return {"frame_id": channel[0], "channel_id": channel[1], "mute": int(channel[2])}

    async def job(self, request):
        connection = await self.pool.get()
        try:
            status, payload = await connection.request(
                "POST", "/bral/api/job/register",
                json.dumps({"method": "set_mute", **request}).encode(), JSON_HEADERS)
            if status != 200:
                self.failures.append(("register", status, payload[:200]))
                return
            job = json.loads(payload)
            # Stamped before the request is written: the connection is open, so the write follows
            # without a pause (a stamp after the write can come later than the job's events).
            record = {"id": str(job["id"]), "channel": str(request["channel_id"]),
                      "mute": bool(request["mute"]), "sent": now()}
            status, payload = await connection.request(
                "POST", "/bral/api/job/start", json.dumps(job).encode(), JSON_HEADERS)
            self.round_trips.append(now() - record["sent"])
            if status != 200:
                self.failures.append(("start", status, payload[:200]))
                return
            self.jobs.append(record)
        finally:
            self.pool.put_nowait(connection)

    async def run(self, rate, seconds):
        if rate <= 0:
            return await self.run_closed(seconds)
        tasks = []
        start = now()
        for i in range(int(rate * seconds)):
            delay = start + i / rate - now()
            if delay > 0:
                await asyncio.sleep(delay)
            elif delay < -0.010:
                self.late += 1
            tasks.append(asyncio.create_task(self.job(self.next_job())))
        await asyncio.gather(*tasks)
        return start, now()

    async def run_closed(self, seconds):
        """Jobs back to back on every connection of the pool for `seconds`."""
        start = now()

        async def loop():
            while now() - start < seconds:
                await self.job(self.next_job())

        await asyncio.gather(*(loop() for _ in range(self.pool.qsize())))
        return start, now()

    def close(self):
        while not self.pool.empty():
            self.pool.get_nowait().close()


def match(jobs, received):
    """Arrival times of every job's status event and of its channel's mute event. A channel's
    mute events come in the order of its jobs; each is matched to the earliest job of its
    channel not matched yet that set that value and was sent before it arrived."""
    statuses, changes, unmatched, failed = {}, {}, 0, 0
    for at, message in received:
        body = event_body(message)
        if body is None:
            continue
        for event in body.get("events", []):
            path, obj = event.get("path", {}), event.get("obj", {})
            if path.get("type") == "requests":
                if obj.get("status") != "done":
                    failed += 1
                statuses.setdefault(str(obj.get("id")), at)
            elif path.get("type") == "channels" and "mute" in obj:
                changes.setdefault(str(path.get("id")), []).append((at, bool(obj["mute"])))
    waiting = {}
    for job in jobs:
        waiting.setdefault(job["channel"], []).append(job)
    for channel, events in changes.items():
        queue = waiting.get(channel, [])
        for at, value in events:
            found = next((j for j in queue if "changed" not in j and j["mute"] == value
                          and j["sent"] <= at), None)
            if found is None:
                unmatched += 1
            else:
                found["changed"] = at
    for job in jobs:
        job["status"] = statuses.get(job["id"])
    return unmatched, failed


async def mute(args):
    client = Client(args.port, timeout=60)
    channels = [[int(c["frame_id"]), int(c["id"]), bool(c.get("mute"))]
                for c in client.json("GET", "/bral/channels")]
    channels.sort(key=lambda c: (c[0], c[1]))
    stream = BralStream(args.port)
    stream.listening(client)
    client.close()

    jobs = Jobs(args.port, channels)
    service_cpu, client_cpu = cpu_seconds(args.pid), time.process_time()
    start, end = await jobs.run(args.rate, args.seconds)
    received, ended, reader_cpu = await asyncio.get_running_loop().run_in_executor(
        None, stream.until, 2 * len(jobs.jobs), args.drain)
    service_cpu = cpu_seconds(args.pid) - service_cpu
    client_cpu = time.process_time() - client_cpu + reader_cpu
    jobs.close()

    unmatched, failed = match(jobs.jobs, received)
    both = [max(j["status"], j["changed"]) - j["sent"] for j in jobs.jobs
            if j["status"] is not None and "changed" in j]
    status_only = [j["status"] - j["sent"] for j in jobs.jobs if j["status"] is not None]
    last = max([start] + [max(j["status"], j["changed"]) for j in jobs.jobs
                          if j["status"] is not None and "changed" in j])
    elapsed = max(last, end) - start
    ms = lambda v: f"{v * 1000:.2f}"
    print(f"jobs={len(jobs.jobs)} job_rate={len(jobs.jobs) / (end - start):.1f} "
          f"jobs_per_s={len(both) / elapsed:.1f} failures={len(jobs.failures)} "
          f"late={jobs.late} failed={failed} "
          f"lost_status={sum(j['status'] is None for j in jobs.jobs)} "
          f"lost_change={sum('changed' not in j for j in jobs.jobs)} unmatched={unmatched} "
          f"stream_ended={int(ended)} start_p50_ms={ms(percentile(jobs.round_trips, 0.5))} "
          f"status_p50_ms={ms(percentile(status_only, 0.5))} "
          f"p50_ms={ms(percentile(both, 0.5))} p99_ms={ms(percentile(both, 0.99))} "
          f"max_ms={ms(max(both) if both else float('nan'))} "
          f"service_cpu_s={service_cpu:.2f} client_cpu_s={client_cpu:.2f} seconds={elapsed:.2f}",
          flush=True)
    if jobs.failures:
        print(f"# first refused request: {jobs.failures[0]}", flush=True)


# ---- Project store and recall -----------------------------------------------------------------

def system(port, runs):
    client = Client(port, timeout=300)
    frame_ids = lambda: sorted(f["id"] for f in client.json("GET", "/bral/frames"))
    before = frame_ids()
    synced = lambda: client.json("GET", "/bral/api/all_frames_are_synced")["all_frames_are_synced"]

    def found():
        counts = states(client)
        return counts.get("insync", 0) + counts.get("outofsync", 0) == len(before)

    stores, recalls, listed, back, insync, sizes = [], [], [], [], [], set()
    kept = resolved = 0
    for _ in range(runs):
        package, took = store(client, "/bral/api/system")
        stores.append(took)
        sizes.add(len(package))

        start, took = recall(client, "/bral/api/system", package)
        recalls.append(took)
        took = wait_for(lambda: len(frame_ids()) == len(before), 60.0, 0.02)
        if took is None:
            raise RuntimeError(f"{len(frame_ids())} of {len(before)} frames 60 s after a recall")
        listed.append(time.perf_counter() - start)
        kept += frame_ids() == before
        # The recalled devices start virtual; as their units are found again they come back in
        # sync, or out of sync when a unit's settings differ from the project's.
        if wait_for(found, 60.0, 0.02) is None:
            raise RuntimeError(f"recalled devices not found again after 60 s: {states(client)}")
        back.append(time.perf_counter() - start)
        if states(client).get("outofsync"):
            # As the application does: a sync job gives the units the project's settings.
            resolved += 1
            job = client.json("POST", "/bral/api/job/register", {"method": "sync"})
            job["status"] = "udic"
            client.json("POST", "/bral/api/job/start", job)
        if wait_for(synced, 60.0, 0.02) is None:
            raise RuntimeError(f"recalled frames not in sync after 60 s: {states(client)}")
        insync.append(time.perf_counter() - start)

    ms = lambda values: f"{statistics.median(values) * 1000:.1f}"
    print(f"frames={len(before)} store_ms={ms(stores)} store_max_ms={max(stores) * 1000:.1f} "
          f"recall_ms={ms(recalls)} recall_max_ms={max(recalls) * 1000:.1f} "
          f"frames_ms={ms(listed)} found_ms={ms(back)} insync_ms={ms(insync)} "
          f"outofsync={resolved} bytes={max(sizes)} sizes={len(sizes)} ids_kept={kept} "
          f"runs={runs}")


def main(argv):
    if len(argv) >= 2 and argv[0] == "mute":
        parser = argparse.ArgumentParser(prog="bral.py mute")
        parser.add_argument("port", type=int)
        parser.add_argument("--rate", type=float, default=100.0,
                            help="jobs per second; 0: back to back on 4 connections")
        parser.add_argument("--seconds", type=float, default=4.0)
        parser.add_argument("--drain", type=float, default=5.0,
                            help="seconds to wait for the last events")
        parser.add_argument("--pid", type=int, default=0, help="service process, for its CPU time")
        asyncio.run(mute(parser.parse_args(argv[1:])))
    elif len(argv) == 3 and argv[0] == "system":
        system(int(argv[1]), int(argv[2]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
