#!/usr/bin/env python3
"""Property change events from PUT to event stream.

    events.py PORT UUID ONO[,ONO...] --streams 1,10,100 --rate 100 --seconds 4 [--pid PID]
              [--offset STEP]

For each stream count: opens that many event streams (GET /api/sse), subscribes every stream to
the property changes of every given object, then writes the objects' "Gain" in turn at a steady
rate (or back to back, --rate 0) over 4 keep-alive connections. Every write carries a value the
object has not held during the run, so each event names the write it comes from: the latency of
an event is the time from the write being sent to the event being read from its stream. The
streams are read by a second process; streams are closed before the next count. Prints one line
of key=value figures per stream count; its step= is the --offset for a later run on the same
objects.
"""
import argparse
import asyncio
import json
import multiprocessing
import os
import select
import socket
import time

HOST = "127.0.0.1"
STEPS = 6000
now = time.perf_counter


def percentile(values, fraction):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def cpu_seconds(pid):
    """User plus system CPU time of a process, from /proc."""
    if not pid:
        return 0.0
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Connection:
    """A keep-alive HTTP/1.1 connection that sends one request at a time."""

    def __init__(self, port):
        self.port = port
        self.reader = self.writer = None

    async def open(self):
        self.reader, self.writer = await asyncio.open_connection(HOST, self.port)

    async def request(self, method, path, body=b"", headers=(), on_sent=None):
        if self.writer is None:
            await self.open()
        head = [f"{method} {path} HTTP/1.1", f"Host: {HOST}:{self.port}",
                f"Content-Length: {len(body)}"]
        head += [f"{k}: {v}" for k, v in headers]
        self.writer.write(("\r\n".join(head) + "\r\n\r\n").encode() + body)
        if on_sent:
            on_sent()
        await self.writer.drain()
        status_line = await self.reader.readuntil(b"\r\n")
        status = int(status_line.split()[1])
        length, close = 0, False
        while True:
            line = await self.reader.readuntil(b"\r\n")
            if line == b"\r\n":
                break
            name, _, value = line.decode().partition(":")
            name = name.strip().lower()
            if name == "content-length":
                length = int(value)
            elif name == "connection" and value.strip().lower() == "close":
                close = True
        payload = await self.reader.readexactly(length) if length else b""
        if close:
            self.close()
        return status, payload

    def close(self):
        if self.writer is not None:
            self.writer.close()
            self.reader = self.writer = None


def open_stream(port):
    """Opens one event stream; returns its socket and its connection id."""
    sock = socket.create_connection((HOST, port))
    sock.sendall(f"GET /api/sse HTTP/1.1\r\nHost: {HOST}:{port}\r\n"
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
    for line in head.decode().split("\r\n"):
        name, _, value = line.partition(":")
        if name.strip().lower() == "x-zelto-event-connection-id":
            return sock, value.strip(), rest
    raise RuntimeError("event stream without a connection id")


def parse(message):
    """(object number, value in hundredths) of a property event of a Gain, or None."""
    event = data = None
    for line in message.split(b"\n"):
        if line.startswith(b"event:"):
            event = line[6:].strip()
        elif line.startswith(b"data:"):
            data = line[5:]
    if event != b"Device.Event" or data is None:
        return None
    body = json.loads(data)
    value = body.get("Data", {}).get("PropertyValue")
    if not isinstance(value, (int, float)) or isinstance(value, bool):
        return None
    return body.get("ObjectNumber"), round(value * 100)


def reader(port, count, control):
    """Process that holds the streams: sends their ids, reads events until told to stop, and
    sends back what every stream received. Reading without asyncio keeps the cost per event
    low, so that the client does not take the CPU the service needs."""
    streams = [open_stream(port) for _ in range(count)]
    control.send([sid for _, sid, _ in streams])
    poll = select.epoll()
    buffers, received, by_fd = {}, {}, {}
    for sock, _, rest in streams:
        sock.setblocking(False)
        poll.register(sock.fileno(), select.EPOLLIN)
        by_fd[sock.fileno()] = sock
        buffers[sock.fileno()], received[sock.fileno()] = rest, []
    poll.register(control.fileno(), select.EPOLLIN)
    expected, deadline, total, cpu = None, None, 0, time.process_time()
    while True:
        if control.poll():
            message = control.recv()
            if message[0] == "clear":
                for fd in received:
                    received[fd] = []
                total, cpu = 0, time.process_time()
                control.send("cleared")
            elif message[0] == "until":
                expected, deadline = message[1], now() + message[2]
        if expected is not None and (total >= expected or now() >= deadline):
            break
        for fd, _ in poll.poll(0.05):
            if fd == control.fileno():
                continue
            try:
                chunk = by_fd[fd].recv(262144)
            except BlockingIOError:
                continue
            at = now()
            if not chunk:
                poll.unregister(fd)
                continue
            *messages, buffers[fd] = (buffers[fd] + chunk).split(b"\n\n")
            # Messages are parsed after the run; here they are only timed and counted.
            for message in messages:
                if message.startswith(b"event:Device.Event"):
                    received[fd].append((at, message))
                    total += 1
    control.send(([received[sock.fileno()] for sock, _, _ in streams], time.process_time() - cpu))
    for sock, _, _ in streams:
        sock.close()


async def subscribe(port, ids, uuid, objects, parallel=4):
    body = json.dumps({"DefLevel": 1, "EventIndex": 1}).encode()
    jobs = [(i, o) for i in ids for o in objects]
    failures = []

    async def worker(share):
        connection = Connection(port)
        for sid, ono in share:
            # The header goes with this spelling of its name: the service matches no other.
            status, payload = await connection.request(
                "POST", f"/api/v1/devices/{uuid}/objects/{ono}/subscriptions", body,
                [("X-Zelto-Event-Connection-ID", sid), ("Content-Type", "application/json")])
            if status != 200:
                failures.append((status, payload[:200]))
        connection.close()

    await asyncio.gather(*(worker(jobs[i::parallel]) for i in range(parallel)))
    if failures:
        raise RuntimeError(f"{len(failures)} subscriptions refused, first: {failures[0]}")


class Writer:
    """Writes Gain values at a steady rate; every value is new for its object within a run."""

    def __init__(self, port, uuid, objects, connections=4):
        self.port, self.uuid, self.objects = port, uuid, objects
        self.pool = asyncio.Queue()
        for _ in range(connections):
            self.pool.put_nowait(Connection(port))
        self.step = {o: 0 for o in objects}
        self.first = dict(self.step)
        self.sent = {}  # (object, value in hundredths of dB) -> send time
        self.round_trips, self.failures, self.late = [], [], 0

    def next_value(self, ono):
        # 0.00 down to -59.99 dB in 0.01 dB steps, then round again: 6000 values per object.
        self.step[ono] += 1
        if self.step[ono] - self.first[ono] >= STEPS:
            raise RuntimeError("more writes per object than distinct values")
        return -(self.step[ono] % STEPS)

    async def put(self, ono, hundredths):
        connection = await self.pool.get()
        body = json.dumps({"Gain": hundredths / 100}).encode()
        key = (ono, hundredths)
        started = []

        def sent():
            started.append(now())
            self.sent[key] = started[0]

        try:
            status, payload = await connection.request(
                "PUT", f"/api/v1/devices/{self.uuid}/objects/{ono}", body,
                [("Content-Type", "application/json")], on_sent=sent)
            self.round_trips.append(now() - started[0])
            if status != 200:
                self.failures.append((status, payload[:200]))
        finally:
            self.pool.put_nowait(connection)

    async def run(self, rate, seconds):
        self.first = dict(self.step)
        if rate <= 0:
            return await self.run_closed(seconds)
        count = int(rate * seconds)
        tasks = []
        start = now()
        for i in range(count):
            due = start + i / rate
            delay = due - now()
            if delay > 0:
                await asyncio.sleep(delay)
            elif delay < -0.010:
                self.late += 1
            ono = self.objects[i % len(self.objects)]
            tasks.append(asyncio.create_task(self.put(ono, self.next_value(ono))))
        await asyncio.gather(*tasks)
        return start, now()

    async def run_closed(self, seconds):
        """Writes back to back on every connection of the pool for `seconds`."""
        start = now()
        turn = iter(range(1 << 62))

        async def loop():
            while now() - start < seconds:
                ono = self.objects[next(turn) % len(self.objects)]
                await self.put(ono, self.next_value(ono))

        await asyncio.gather(*(loop() for _ in range(self.pool.qsize())))
        return start, now()

    def close(self):
        while not self.pool.empty():
            self.pool.get_nowait().close()


async def run_one(args, objects, count):
    control, theirs = multiprocessing.Pipe()
    process = multiprocessing.Process(target=reader, args=(args.port, count, theirs))
    process.start()
    if not control.poll(30):
        raise RuntimeError("the streams did not open within 30 s")
    ids = control.recv()
    await subscribe(args.port, ids, args.uuid, objects)
    await asyncio.sleep(0.3)
    # Events of earlier writes (the previous round, the sensors) are not counted.
    control.send(("clear",))
    control.recv()

    writer = Writer(args.port, args.uuid, objects)
    # Start from where the objects are now: every value of this run differs from the current one.
    for ono in objects:
        writer.step[ono] = args.offset
    service_cpu, client_cpu = cpu_seconds(args.pid), time.process_time()
    start, end = await writer.run(args.rate, args.seconds)
    expected = len(writer.sent) * count
    control.send(("until", expected, args.drain))
    if not await asyncio.get_running_loop().run_in_executor(None, control.poll, args.drain + 30):
        raise RuntimeError("the stream reader did not answer")
    per_stream, reader_cpu = control.recv()
    service_cpu = cpu_seconds(args.pid) - service_cpu
    client_cpu = time.process_time() - client_cpu + reader_cpu
    process.join()
    writer.close()

    latencies, unmatched, last = [], 0, start
    for received in per_stream:
        seen = set()
        for at, message in received:
            key = parse(message)
            sent = writer.sent.get(key)
            if sent is None or key in seen:
                unmatched += 1
                continue
            seen.add(key)
            latencies.append(at - sent)
            last = max(last, at)
    await asyncio.sleep(0.2)

    received = len(latencies)
    elapsed = max(last, end) - start
    ms = lambda v: f"{v * 1000:.2f}"
    print(f"streams={count} puts={len(writer.sent)} put_rate={len(writer.sent) / (end - start):.1f} "
          f"put_failures={len(writer.failures)} late_puts={writer.late} "
          f"put_p50_ms={ms(percentile(writer.round_trips, 0.5))} "
          f"put_p99_ms={ms(percentile(writer.round_trips, 0.99))} "
          f"expected={expected} received={received} lost={expected - received} "
          f"unmatched={unmatched} events_per_s={received / elapsed:.0f} "
          f"p50_ms={ms(percentile(latencies, 0.5))} p99_ms={ms(percentile(latencies, 0.99))} "
          f"max_ms={ms(max(latencies) if latencies else float('nan'))} "
          f"service_cpu_s={service_cpu:.2f} client_cpu_s={client_cpu:.2f} seconds={elapsed:.2f} "
          f"step={max(writer.step.values())}",
          flush=True)
    if writer.failures:
        print(f"# first refused write: {writer.failures[0]}", flush=True)
    return max(writer.step.values())


async def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("port", type=int)
    parser.add_argument("uuid")
    parser.add_argument("objects", help="object numbers of Gain actuators, comma separated")
    parser.add_argument("--streams", default="1,10,100")
    parser.add_argument("--rate", type=float, default=100.0,
                        help="writes per second; 0: back to back on 4 connections")
    parser.add_argument("--seconds", type=float, default=4.0)
    parser.add_argument("--drain", type=float, default=3.0,
                        help="seconds to wait for the last events")
    parser.add_argument("--pid", type=int, default=0, help="service process, for its CPU time")
    parser.add_argument("--offset", type=int, default=0,
                        help="step to go on from (the step= of the previous run)")
    args = parser.parse_args()
    objects = [int(o) for o in args.objects.split(",")]
    for count in (int(c) for c in args.streams.split(",")):
        args.offset = await run_one(args, objects, count)


if __name__ == "__main__":
    asyncio.run(main())
