#!/usr/bin/env python3
"""Mixed load for a long time against a running service with many amplifiers and /bral frames.

    soak.py PORT --pid PID [--home DIR] [--minutes 30] [--csv FILE] [--recall-every 60]

Runs at once, until the time is up:
  - listings of both interfaces (devices, an amplifier's objects, frames, channels);
  - Gain writes (PUT) to the attenuations of two amplifiers that kept event streams watch, each
    with a value not written before, and Mute writes (PUT) to other amplifiers;
  - set_mute jobs on /bral (register, then start) on random channels;
  - event stream churn: /api/sse streams opened, subscribed, read for a moment and closed, and
    /bral/api/sse streams opened, read and closed;
  - three /api/sse streams kept open for the whole run, subscribed to the attenuations of those
    two amplifiers (one to the first, one to both, one to the second): every answered write to
    an object a kept stream watches must come as exactly one event on it. A recall gives the
    amplifiers new instances, so the kept streams subscribe again once the devices are back;
    writes between a recall and that are not checked (counted apart);
  - a project recall (POST /api/v1/system with the package stored at start) every minute;
  - the service's RSS, open descriptors and threads every 10 s into a CSV.

While a recall runs the adaptation layer answers reads of frames and channels with 500 ("Frame
no longer exist", "Invalid frame while reading device manager.", "This property does not
exist.") and logs an "[error]" line for each: that is designed. So all /bral traffic pauses for
a recall: the recall is sent once the /bral requests under way are answered, and /bral requests
go on when every device is back and GET /bral/frames answers 200 with the frames of the start
(the recall's own probes of /bral/frames are counted apart). A /bral answer naming a gone frame
or property that still comes is counted and fails the run. /api answers 404/500 between the
recall and the kept streams' new subscriptions (devices between instances) are counted apart
from other non-2xx answers.

Pass: every request answered (no connection error, no timeout), every recall answered and its
devices and frames back within 120 s (a recall cut off by the end of the run is not judged), no
/bral answer naming a gone frame or property, no event lost or doubled on the kept streams, no
growth (judged on the samples taken away from recalls: the maximum of RSS over the last third
of the run within 10 % of that over the second third, descriptors at most 10 more (the streams
the churn keeps open at a sample vary by a few) and threads at most 2 more), no "[error]" line
in the service's log (every distinct error and warning text is printed with its count). Exit
status 1 otherwise.
"""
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

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zelto_client import process  # noqa: E402
from zelto_client.client import HOST, Client  # noqa: E402
from zelto_client.fleet import states, store, with_role  # noqa: E402
from zelto_client.streams import CONNECTION_ID, SUBSCRIPTION, gain_events, open_stream  # noqa: E402

RECALL_TEXTS = ("Invalid frame while reading device manager.", "This property does not exist.",
                "Frame no longer exist")
RECALL_LIMIT = 120   # seconds for the devices and frames to come back after a recall
QUIET_AFTER = 5      # seconds after a recall before samples count for growth again
UUID = re.compile(r"[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}")


class Stats:
    def __init__(self):
        self.lock = threading.Lock()
        self.requests = collections.Counter()      # family -> answered
        self.non2xx = collections.Counter()        # (family, status, text) -> n
        self.window = collections.Counter()        # /api answers between instances
        self.gone = collections.Counter()          # /bral answers naming a gone frame or property
        self.probes = collections.Counter()        # the recall's own /bral/frames probes
        self.errors = collections.Counter()        # (family, exception) -> n
        self.samples = []

    def answered(self, family, status, payload, in_window):
        with self.lock:
            self.requests[family] += 1
            if 200 <= status < 300:
                return
            text = payload[:80].decode("utf-8", "replace")
            if family.startswith("GET /bral frames (recall"):
                self.probes[(family, status, text)] += 1
            elif any(t in text for t in RECALL_TEXTS):
                self.gone[(family, status, text, in_window)] += 1
            elif in_window and status in (404, 500) and "/api" in family:
                self.window[(family, status, text)] += 1
            else:
                self.non2xx[(family, status, text)] += 1

    def failed(self, family, error):
        with self.lock:
            self.errors[(family, f"{type(error).__name__}: {error}"[:120])] += 1


class Gate:
    """Lets /bral requests through unless a recall closed it; closing waits for those under way."""

    def __init__(self, stop):
        self.cond = threading.Condition()
        self.stop = stop
        self.closed = False
        self.busy = 0
        self.held = 0      # requests that waited for a recall

    def enter(self):
        """False when the run ended while the gate was closed: the request is not sent."""
        with self.cond:
            if self.closed:
                self.held += 1
            while self.closed:
                if self.stop.is_set():
                    return False
                self.cond.wait(0.2)
            self.busy += 1
            return True

    def leave(self):
        with self.cond:
            self.busy -= 1
            self.cond.notify_all()

    def close(self):
        with self.cond:
            self.closed = True
            while self.busy:
                self.cond.wait(0.2)

    def open(self):
        with self.cond:
            self.closed = False
            self.cond.notify_all()


class Soak:
    def __init__(self, args):
        self.args = args
        self.port = args.port
        self.stats = Stats()
        self.stop = threading.Event()
        # Set while a recall runs and until the kept streams subscribed again.
        self.recalling = threading.Event()
        self.window_end = 0.0
        self.bral = Gate(self.stop)
        self.quiet_from = 0.0   # samples before this are taken near a recall
        self.recalls = []
        self.logs = process.log_folder(args.home)

    def in_window(self):
        return self.recalling.is_set() or time.monotonic() < self.window_end

    def call(self, client, family, method, path, body=None, headers=None):
        if path.startswith("/bral"):
            if not self.bral.enter():
                return None, b""
            try:
                return self._call(client, family, method, path, body, headers)
            finally:
                self.bral.leave()
        return self._call(client, family, method, path, body, headers)

    def _call(self, client, family, method, path, body, headers):
        window = self.in_window()
        try:
            status, payload = client.request(method, path, body, headers)
        except Exception as e:  # noqa: BLE001 - every failure to get an answer counts
            self.stats.failed(family, e)
            client.close()
            return None, b""
        self.stats.answered(family, status, payload, window or self.in_window())
        return status, payload

    # ---- setup ----

    def setup(self):
        c = Client(self.port, timeout=120)
        self.devices = [d["UUID"] for d in c.json("GET", "/api/v1/devices")]
        self.watched = self.devices[:2]
        objects = c.json("GET", f"/api/v1/devices/{self.watched[0]}/objects")
        self.gains = [o["ObjectNumber"] for o in with_role(objects, ".Attenuation")]
        self.mutes = [o["ObjectNumber"] for o in with_role(objects, ".Mute")]
        self.frames = [f["id"] for f in c.json("GET", "/bral/frames")]
        self.channels = [(ch["frame_id"], ch["id"]) for ch in c.json("GET", "/bral/channels")]
        self.package, _ = store(c, "/api/v1/system")
        c.close()
        print(f"{len(self.devices)} devices, {len(self.frames)} frames, {len(self.channels)} channels; "
              f"package {len(self.package)} bytes; kept streams watch the attenuations {self.gains} of "
              f"{self.watched}", flush=True)
        # Kept streams: 0 watches the first amplifier, 1 both, 2 the second.
        self.kept = []
        for watch in ([0], [0, 1], [1]):
            sock, sid, rest = open_stream(self.port)
            sock.setblocking(False)
            self.kept.append({"sock": sock, "id": sid, "watch": watch, "buffer": rest, "events": [],
                              "ended": False})
        self.subscribe_kept()
        # Writes: (device index, ono, hundredths) -> (answered writes, none in a recall window)
        self.written = {}
        self.step = 0

    def subscribe_kept(self):
        c = Client(self.port, timeout=60)
        for stream in self.kept:
            for index in stream["watch"]:
                for ono in self.gains:
                    status, payload = self.call(
                        c, "subscribe", "POST", f"/api/v1/devices/{self.watched[index]}/objects/{ono}/subscriptions",
                        SUBSCRIPTION, {CONNECTION_ID: stream["id"], "Content-Type": "application/json"})
                    if status != 200:
                        print(f"  kept stream subscription answered {status} {payload[:80]!r}", flush=True)
        c.close()

    # ---- workers ----

    def listings(self):
        c = Client(self.port, timeout=60)
        r = random.Random(1)
        while not self.stop.is_set():
            choice = r.randrange(6)
            if choice == 0:
                self.call(c, "GET /api devices", "GET", "/api/v1/devices")
            elif choice == 1:
                self.call(c, "GET /api objects", "GET", f"/api/v1/devices/{r.choice(self.devices)}/objects")
            elif choice == 2:
                self.call(c, "GET /bral frames", "GET", "/bral/frames")
            elif choice == 3:
                self.call(c, "GET /bral channels", "GET", "/bral/channels")
            elif choice == 4:
                self.call(c, "GET /bral frame channels", "GET", f"/bral/frames/{r.choice(self.frames)}/channels")
            else:
                self.call(c, "GET /api version", "GET", "/api/version")
            time.sleep(0.05)
        c.close()

    def writes(self):
        c = Client(self.port, timeout=60)
        r = random.Random(2)
        rate = self.args.write_rate
        next_at = time.monotonic()
        while not self.stop.is_set():
            next_at += 1 / rate
            delay = next_at - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            if r.random() < 0.8:
                # A watched attenuation with a value it never held: hundredths n*2 + device,
                # so that the value tells which amplifier it went to.
                self.step += 1
                index = self.step % 2
                ono = self.gains[(self.step // 2) % len(self.gains)]
                hundredths = -(((self.step // 2 // len(self.gains)) % 2999 + 1) * 2 + index)
                before = self.in_window()
                status, _ = self.call(c, "PUT /api Gain", "PUT", f"/api/v1/devices/{self.watched[index]}/objects/{ono}",
                                      json.dumps({"Gain": hundredths / 100}))
                if status == 200:
                    # The values come round again in a long run: a key counts its writes, and
                    # is checked when none of them was answered in a recall window.
                    key = (index, ono, hundredths)
                    count, checked = self.written.get(key, (0, True))
                    self.written[key] = (count + 1, checked and not (before or self.in_window()))
            else:
                device = r.choice(self.devices[2:])
                self.call(c, "PUT /api Mute", "PUT", f"/api/v1/devices/{device}/objects/{r.choice(self.mutes)}",
                          json.dumps({"Setting": r.random() < 0.5}))
        c.close()

    def jobs(self):
        c = Client(self.port, timeout=60)
        r = random.Random(3)
        while not self.stop.is_set():
            frame, channel = r.choice(self.channels)
            status, payload = self.call(c, "POST /bral job register", "POST", "/bral/api/job/register",
                                        json.dumps({"method": "set_mute", "frame_id": int(frame),
                                                    "channel_id": int(channel), "mute": r.randrange(2)}))
            if status == 200:
                self.call(c, "POST /bral job start", "POST", "/bral/api/job/start", payload)
            if r.random() < 0.3:
                self.call(c, "PUT /bral channel", "PUT", f"/bral/channels/{channel}",
                          json.dumps({"mute": r.random() < 0.5}))
            time.sleep(0.2)
        c.close()

    def churn(self, seed):
        r = random.Random(seed)
        c = Client(self.port, timeout=60)
        while not self.stop.is_set():
            try:
                if r.random() < 0.7:
                    sock, sid, _ = open_stream(self.port)
                    for _ in range(r.randint(1, 8)):
                        self.call(c, "POST /api subscribe (churn)", "POST",
                                  f"/api/v1/devices/{r.choice(self.devices)}/objects/{r.choice(self.gains)}/subscriptions",
                                  SUBSCRIPTION, {CONNECTION_ID: sid})
                else:
                    if not self.bral.enter():
                        break
                    try:
                        sock = socket.create_connection((HOST, self.port), timeout=10)
                        sock.sendall(f"GET /bral/api/sse HTTP/1.1\r\nHost: {HOST}:{self.port}\r\n"
                                     "Accept: text/event-stream\r\n\r\n".encode())
                        head = sock.recv(4096)
                    finally:
                        self.bral.leave()
                    if not head.startswith(b"HTTP/1.1 200"):
                        raise RuntimeError(f"/bral/api/sse answered {head[:60]!r}")
                with self.stats.lock:
                    self.stats.requests["GET sse (churn)"] += 1
                sock.settimeout(0.2)
                end = time.monotonic() + r.uniform(0.2, 3)
                while time.monotonic() < end and not self.stop.is_set():
                    try:
                        if not sock.recv(65536):
                            break
                    except socket.timeout:
                        pass
                sock.close()
            except Exception as e:  # noqa: BLE001
                self.stats.failed("GET sse (churn)", e)
                time.sleep(0.5)
        c.close()

    def recall(self):
        c = Client(self.port, timeout=300)
        every = self.args.recall_every
        next_at = time.monotonic() + every
        frames = sorted(self.frames)
        while not self.stop.wait(max(0, next_at - time.monotonic())):
            next_at += every
            # /bral pauses from before the recall until its frames answer again.
            self.quiet_from = float("inf")
            paused = time.monotonic()
            self.bral.close()
            self.recalling.set()
            start = time.monotonic()
            status, payload = self.call(c, "POST /api system (recall)", "POST", "/api/v1/system", self.package,
                                        {"Content-Type": "application/xml"})
            back = framed = None
            probes = 0
            if status == 200:
                while time.monotonic() - start < RECALL_LIMIT and not self.stop.is_set():
                    try:
                        if back is None:
                            counts = states(c)
                            if counts.get("insync", 0) + counts.get("outofsync", 0) == len(self.devices):
                                back = time.monotonic() - start
                                continue
                        else:
                            # Through _call: the gate is closed by this very thread.
                            probes += 1
                            got, body = self._call(c, "GET /bral frames (recall probe)", "GET", "/bral/frames",
                                                   None, None)
                            if got == 200 and sorted(f["id"] for f in json.loads(body)) == frames:
                                framed = time.monotonic() - start
                                break
                    except Exception as e:  # noqa: BLE001
                        self.stats.failed("GET devices/frames (recall wait)", e)
                        c.close()
                        continue
                    time.sleep(0.1)
            elapsed = time.monotonic() - start
            self.subscribe_kept()
            # Writes answered just before the subscriptions took hold are not checked.
            self.window_end = time.monotonic() + 0.5
            self.recalling.clear()
            self.bral.open()
            self.quiet_from = time.monotonic() + QUIET_AFTER
            pause = time.monotonic() - paused
            if framed is None and status == 200 and self.stop.is_set() and elapsed < RECALL_LIMIT:
                # The run ended while the devices were coming back: not judged.
                print(f"  recall {len(self.recalls) + 1}: {status}, the run ended before the devices were back",
                      flush=True)
                continue
            self.recalls.append((status, back, framed))
            print(f"  recall {len(self.recalls)}: {status}, devices back after "
                  f"{'%.1f s' % back if back else 'NOT within %d s' % RECALL_LIMIT}, /bral/frames all 200 after "
                  f"{'%.1f s' % framed if framed else 'NOT within %d s' % RECALL_LIMIT} ({probes} probes); "
                  f"/bral paused {pause:.1f} s", flush=True)

    def read_kept(self, until=None):
        poll = select.epoll()
        by_fd = {s["sock"].fileno(): s for s in self.kept}
        for fd in by_fd:
            poll.register(fd, select.EPOLLIN)
        while not self.stop.is_set() if until is None else time.monotonic() < until:
            for fd, _ in poll.poll(0.1):
                stream = by_fd[fd]
                try:
                    chunk = stream["sock"].recv(1 << 20)
                except BlockingIOError:
                    continue
                if not chunk:
                    stream["ended"] = True
                    poll.unregister(fd)
                    continue
                data = stream["buffer"] + chunk
                end = data.rfind(b"\n\n")
                if end >= 0:
                    stream["events"].extend(gain_events(data[:end]))
                    data = data[end + 2:]
                stream["buffer"] = data
        poll.close()

    def pid_figures(self):
        pid = self.args.pid
        return process.status(pid, "VmRSS", 0), process.open_fds(pid), process.status(pid, "Threads", 0)

    def sampler(self, csv):
        start = time.monotonic()
        csv.write("seconds,rss_kib,fds,threads,requests,non2xx,window,errors,recalls,quiet\n")
        while True:
            try:
                rss, fds, threads = self.pid_figures()
            except FileNotFoundError:
                print("  the service process is gone", flush=True)
                self.stop.set()
                return
            # Quiet: no recall under way and none ended in the last QUIET_AFTER seconds.
            quiet = int(time.monotonic() >= self.quiet_from and not self.recalling.is_set())
            with self.stats.lock:
                row = (round(time.monotonic() - start), rss, fds, threads, sum(self.stats.requests.values()),
                       sum(self.stats.non2xx.values()), sum(self.stats.window.values()),
                       sum(self.stats.errors.values()), len(self.recalls), quiet)
            self.stats.samples.append(row)
            csv.write(",".join(str(v) for v in row) + "\n")
            csv.flush()
            if len(self.stats.samples) % 6 == 1:
                print(f"  {row[0]:5d} s: RSS {rss} KiB, {fds} fds, {threads} threads, {row[4]} requests, "
                      f"{row[5]} non-2xx, {row[6]} in recall windows, {row[7]} errors"
                      f"{'' if quiet else ' (near a recall)'}", flush=True)
            if self.stop.wait(10):
                return

    # ---- run and verdict ----

    def run(self):
        self.setup()
        log_start = {p: os.path.getsize(p) for p in process.log_files(self.logs)}
        csv = open(self.args.csv, "w") if self.args.csv else open(os.devnull, "w")
        threads = [threading.Thread(target=self.sampler, args=(csv,), daemon=True),
                   threading.Thread(target=self.read_kept, daemon=True),
                   threading.Thread(target=self.listings, daemon=True),
                   threading.Thread(target=self.listings, daemon=True),
                   threading.Thread(target=self.writes, daemon=True),
                   threading.Thread(target=self.jobs, daemon=True),
                   threading.Thread(target=self.churn, args=(4,), daemon=True),
                   threading.Thread(target=self.churn, args=(5,), daemon=True),
                   threading.Thread(target=self.recall, daemon=True)]
        for t in threads:
            t.start()
        self.stop.wait(self.args.minutes * 60)
        self.stop.set()
        for t in threads[2:]:
            t.join(300)
        threads[0].join(15)
        threads[1].join(5)
        # The last events of the last writes.
        self.stop.clear()
        self.read_kept(until=time.monotonic() + 3)
        csv.close()
        return self.verdict(log_start)

    def verdict(self, log_start):
        s, ok = self.stats, True
        print("\n== requests")
        for family, n in sorted(s.requests.items()):
            print(f"  {family:32s} {n}")
        print(f"  total {sum(s.requests.values())}")
        if s.errors:
            ok = False
            print(f"FAIL: {sum(s.errors.values())} requests without an answer:")
            for (family, error), n in s.errors.most_common(10):
                print(f"  {n:6d} {family}: {error}")
        else:
            print("every request answered (no connection error, no timeout)")
        print(f"non-2xx answers (not counted below): {sum(s.non2xx.values())}")
        for (family, status, text), n in s.non2xx.most_common(10):
            print(f"  {n:6d} {family} {status} {text!r}")
        print(f"/api answers between a recall and the kept streams' new subscriptions: {sum(s.window.values())}")
        for (family, status, text), n in s.window.most_common(8):
            print(f"  {n:6d} {family} {status} {text!r}")
        print(f"/bral requests held by a recall's pause: {self.bral.held}; "
              f"recall probes of /bral/frames not answered 200: {sum(s.probes.values())}")
        for (family, status, text), n in s.probes.most_common(5):
            print(f"  {n:6d} {family} {status} {text!r}")
        if s.gone:
            ok = False
            print(f"FAIL: {sum(s.gone.values())} /bral answers naming a gone frame or property:")
            for (family, status, text, window), n in s.gone.most_common(10):
                print(f"  {n:6d} {family} {status} {text!r}{' (in a recall window)' if window else ''}")
        else:
            print("no /bral answer naming a gone frame or property")
        bad_recalls = [r for r in self.recalls if r[0] != 200 or r[1] is None or r[2] is None]
        backs = [r[1] for r in self.recalls if r[1]]
        framed = [r[2] for r in self.recalls if r[2]]
        print(f"recalls: {len(self.recalls)}, devices back after {min(backs or [0]):.1f}..{max(backs or [0]):.1f} s, "
              f"/bral/frames after {min(framed or [0]):.1f}..{max(framed or [0]):.1f} s"
              + (f"; {len(bad_recalls)} FAILED {bad_recalls[:3]}" if bad_recalls else ""))
        if bad_recalls:
            ok = False

        print("\n== kept event streams")
        checked = {k: count for k, (count, ok) in self.written.items() if ok}
        for n, stream in enumerate(self.kept):
            got = collections.Counter()
            for ono, hundredths in stream["events"]:
                got[(abs(hundredths) % 2, ono, hundredths)] += 1
            expected = {k for k in checked if k[0] in stream["watch"]}
            lost = [k for k in expected if got[k] < checked[k]]
            doubled = [k for k in expected if got[k] > checked[k]]
            other = sum(v for k, v in got.items() if k not in self.written)
            print(f"  stream {n} (amplifiers {stream['watch']}): {len(stream['events'])} events, "
                  f"{len(expected)} checked writes, lost {len(lost)}, doubled {len(doubled)}, "
                  f"events of no checked write {other}{', ENDED by the service' if stream['ended'] else ''}")
            if lost or doubled or stream["ended"]:
                ok = False
                for k in (lost + doubled)[:5]:
                    print(f"     {'lost' if k in lost else 'doubled'}: {self.watched[k[0]]} object {k[1]} "
                          f"Gain {k[2] / 100}")
        print(f"  writes not checked (answered in a recall window): {sum(count for count, ok in self.written.values() if not ok)}")

        print("\n== growth")
        samples = s.samples
        if samples:
            first = samples[0]
            after = next((r for r in samples if r[8] >= 2 and r[9]), None)
            top = [max(samples, key=lambda r: r[i]) for i in (1, 2, 3)]
            print(f"  first sample:               RSS {first[1]} KiB, {first[2]} fds, {first[3]} threads")
            if after:
                print(f"  after the first 2 recalls:  RSS {after[1]} KiB, {after[2]} fds, {after[3]} threads "
                      f"(at {after[0]} s)")
            print(f"  max:                        RSS {top[0][1]} KiB (at {top[0][0]} s), {top[1][2]} fds "
                  f"(at {top[1][0]} s), {top[2][3]} threads (at {top[2][0]} s)")
            print(f"  last sample:                RSS {samples[-1][1]} KiB, {samples[-1][2]} fds, "
                  f"{samples[-1][3]} threads")
        # Like with like: only samples taken away from recalls (devices and their connections
        # are replaced during one), the last third of the run against the second third.
        third = len(samples) // 3
        second = [r for r in samples[third:2 * third] if r[9]]
        last = [r for r in samples[2 * third:] if r[9]]
        if len(second) >= 2 and len(last) >= 2:
            print(f"  judged on {len(second)} + {len(last)} samples away from recalls "
                  f"({len(samples) - len(second) - len(last) - third} left out near recalls)")
            for index, name, allowed in ((1, "RSS KiB", None), (2, "fds", 10), (3, "threads", 2)):
                a, b = max(r[index] for r in second), max(r[index] for r in last)
                if allowed is None:
                    good = b <= a * 1.10
                    rule = "at most 10 % more"
                else:
                    good = b - a <= allowed
                    rule = f"at most {allowed} more"
                print(f"  {name:8s} max second third {a}, max last third {b} ({rule}): {'ok' if good else 'FAIL'}")
                ok &= good
            for index, name in ((2, "fds"), (3, "threads")):
                print(f"  {name:8s} away from recalls: min {min(r[index] for r in samples if r[9])}, "
                      f"max {max(r[index] for r in samples if r[9])}")
        else:
            print(f"  only {len(second)} + {len(last)} samples away from recalls: too short a run to judge growth")

        print("\n== service log")
        errors, warnings, fatal = [], [], []
        for path in process.log_files(self.logs):
            with open(path, "rb") as f:
                f.seek(log_start.get(path, 0))
                for line in f:
                    text = line.decode("utf-8", "replace").rstrip("\n")
                    if "[error]" in text:
                        errors.append(text)
                    elif "[warning]" in text:
                        warnings.append(text)
                    elif "[fatal]" in text:
                        fatal.append(text)
        crashes = process.crash_reports(self.logs)
        print(f"  {len(errors)} [error], {len(warnings)} [warning], {len(fatal)} [fatal] lines; "
              f"crash reports: {crashes or 'none'}")
        for label, lines in (("[fatal]", fatal), ("[error]", errors), ("[warning]", warnings)):
            texts, sample = collections.Counter(), {}
            for line in lines:
                text = line[line.find(label):] if label in line else line
                key = re.sub(r"[0-9]+", "N", re.sub(UUID, "<uuid>", text))[:200]
                texts[key] += 1
                sample.setdefault(key, text[:200])
            for key, n in texts.most_common():
                print(f"  x{n} {sample[key]}" + (f"   (and others like it: {key})" if n > 1 and key != sample[key] else ""))
        if errors or fatal or crashes:
            ok = False
        alive = os.path.exists(f"/proc/{self.args.pid}")
        if not alive:
            print("FAIL: the service process is gone")
            ok = False
        print(f"\nRESULT: {'PASS' if ok else 'FAIL'}")
        return ok


def main():
    parser = process.arguments(__doc__)
    parser.add_argument("--minutes", type=float, default=30)
    parser.add_argument("--csv", help="file for the samples")
    parser.add_argument("--recall-every", type=float, default=60, help="seconds between recalls")
    parser.add_argument("--write-rate", type=float, default=20, help="writes per second")
    args = parser.parse_args()
    sys.exit(0 if Soak(args).run() else 1)


if __name__ == "__main__":
    main()
