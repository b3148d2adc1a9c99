#!/usr/bin/env python3
"""Client of the service's application interface (/bral) for bench/bral/run.sh.

    bral.py project COUNT [MODEL] [--first MODEL]
                                          print a project package in the form of the default
                                          project with COUNT simulated amplifiers (sensor drift
                                          off); --first: the first of them is of this model
    bral.py refresh PORT COUNT            wait until COUNT devices are listed, run a refresh job
                                          (its status read from the event stream) and wait until
                                          COUNT frames exist and are in sync; prints one line of
                                          key=value figures with a frame id and a channel id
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

The event stream is read by a second process, as in bench/api/events.py; times of both processes
come from the same monotonic clock.
"""
import argparse
import asyncio
import base64
import json
import multiprocessing
import os
import select
import socket
import statistics
import sys
import time
from xml.sax.saxutils import escape

# The clients of bench/api are shared; their modules are read without leaving bytecode there.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "api"))
from api import Client, states  # noqa: E402
from events import HOST, Connection, cpu_seconds, now, percentile  # noqa: E402

STREAM = "/bral/api/sse"
JSON_HEADERS = [("Content-Type", "application/json")]
NAMESPACE = "http://schemas.zelto.com/backend/project-package"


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


# ---- Event stream -----------------------------------------------------------------------------

def open_stream(port):
    """Opens the application's event stream; returns its socket and what followed its header."""
    sock = socket.create_connection((HOST, port))
    sock.sendall(f"GET {STREAM} HTTP/1.1\r\nHost: {HOST}:{port}\r\n"
                 "Accept: text/event-stream\r\n\r\n".encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = sock.recv(4096)
        if not chunk:
            raise RuntimeError(f"event stream closed before its header: {head[:100]!r}")
        head += chunk
    head, _, rest = head.partition(b"\r\n\r\n")
    if not head.startswith(b"HTTP/1.1 200"):
        raise RuntimeError(f"event stream refused: {head[:100]!r}")
    return sock, rest


def counted(message):
    """Whether a message is one a job waits for: a request status or a mute change."""
    return b'"type":"requests"' in message or b'"mute":' in message


def reader(port, control):
    """Process that holds the stream and timestamps its messages. Requests on `control`:
    ("seen", needle, seconds): answers (time, message) of the first message holding `needle`
    (None after `seconds`), then forgets every message so far; ("until", count, seconds): reads
    until `count` counted messages have come or `seconds` have passed, then answers everything
    read since the last "seen", whether the stream ended, and the reader's CPU time."""
    sock, buffer = open_stream(port)
    sock.setblocking(False)
    control.send("open")
    poll = select.epoll()
    poll.register(sock.fileno(), select.EPOLLIN)
    poll.register(control.fileno(), select.EPOLLIN)
    received, total, ended = [], 0, False
    seen = until = None
    cpu = time.process_time()
    while True:
        if control.poll():
            message = control.recv()
            if message[0] == "seen":
                seen = (message[1], now() + message[2])
            elif message[0] == "until":
                until = (message[1], now() + message[2])
        if seen is not None:
            found = next(((at, m) for at, m in received if seen[0] in m), None)
            if found or now() >= seen[1]:
                control.send(found)
                received, total, seen = [], 0, None
                cpu = time.process_time()
        if until is not None and (total >= until[0] or now() >= until[1] or ended):
            break
        for fd, _ in poll.poll(0.02):
            if fd != sock.fileno():
                continue
            try:
                chunk = sock.recv(262144)
            except BlockingIOError:
                continue
            at = now()
            if not chunk:
                poll.unregister(fd)
                ended = True
                continue
            *messages, buffer = (buffer + chunk).split(b"\n\n")
            # Messages are parsed after the run; here they are only timed and counted.
            for message in messages:
                if message.startswith(b"event:"):
                    received.append((at, message))
                    total += counted(message)
    control.send((received, ended, time.process_time() - cpu))
    sock.close()


def event_body(message):
    """The JSON of an application/json event, or None."""
    _, _, data = message.partition(b"\ndata:")
    if not data.startswith(b"application/json"):
        return None
    return json.loads(data[len(b"application/json"):])


def status_of(job):
    """What the status event of a job holds (its members are in name order)."""
    return f'"id":"{job["id"]}","status":'.encode()


class Stream:
    """The event stream, read by its own process."""

    def __init__(self, port):
        self.port = port
        self.control, theirs = multiprocessing.Pipe()
        self.process = multiprocessing.Process(target=reader, args=(port, theirs), daemon=True)
        self.process.start()
        if not self.control.poll(30) or self.control.recv() != "open":
            raise RuntimeError("the event stream did not open within 30 s")

    def seen(self, needle, seconds):
        self.control.send(("seen", needle, seconds))
        if not self.control.poll(seconds + 30):
            raise RuntimeError("the stream reader did not answer")
        return self.control.recv()

    def until(self, count, seconds):
        self.control.send(("until", count, seconds))
        if not self.control.poll(seconds + 30):
            raise RuntimeError("the stream reader did not answer")
        received, ended, cpu = self.control.recv()
        self.process.join()
        return received, ended, cpu

    def listening(self, client, attempts=50):
        """Waits until the stream gets the adaptation layer's events (it becomes the listener
        just after its greeting): sends jobs that only answer with their status until one's
        status is read."""
        for _ in range(attempts):
            job = client.json("POST", "/bral/api/job/register", {"method": "sync"})
            job["status"] = "cancel"
            client.json("POST", "/bral/api/job/start", job)
            if self.seen(status_of(job), 0.2):
                return
        raise RuntimeError("the event stream did not get the adaptation layer's events")


# ---- Refresh ----------------------------------------------------------------------------------

def wait_for(condition, timeout, interval=0.05):
    """Seconds until condition() holds, or None after `timeout`."""
    start = time.monotonic()
    while time.monotonic() - start < timeout:
        if condition():
            return time.monotonic() - start
        time.sleep(interval)
    return None


def refresh(port, count):
    client = Client(port, timeout=120)
    found = wait_for(lambda: sum(n for s, n in states(client).items() if s != "offline") == count,
                     120.0, 0.1)
    if found is None:
        raise RuntimeError(f"not {count} devices listed after 120 s: {states(client)}")
    stream = Stream(port)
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
    stream = Stream(args.port)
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
        start = time.perf_counter()
        status, package = client.request("GET", "/bral/api/system")
        stores.append(time.perf_counter() - start)
        if status != 200:
            raise RuntimeError(f"GET /bral/api/system answered {status}: {package[:200]!r}")
        sizes.add(len(package))

        start = time.perf_counter()
        status, answer = client.request("POST", "/bral/api/system", package,
                                        {"Content-Type": "application/xml"})
        recalls.append(time.perf_counter() - start)
        if status != 200:
            raise RuntimeError(f"POST /bral/api/system answered {status}: {answer[:200]!r}")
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
    if len(argv) >= 2 and argv[0] == "project":
        parser = argparse.ArgumentParser(prog="bral.py project")
        parser.add_argument("count", type=int)
        parser.add_argument("model", nargs="?", default="VRA 7H99")
        parser.add_argument("--first", help="model of the first amplifier")
        args = parser.parse_args(argv[1:])
        print(package(args.count, args.model, args.first))
    elif len(argv) == 3 and argv[0] == "refresh":
        refresh(int(argv[1]), int(argv[2]))
    elif len(argv) >= 2 and argv[0] == "mute":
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
