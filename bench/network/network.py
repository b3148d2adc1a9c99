#!/usr/bin/env python3
"""Client side of bench/network/run.sh: the same figures for amplifiers reached over OCP.1
(ZeltoAmpEmulator, network mode) and for simulated ones.

    network.py fleet COUNT MODEL          the emulator's fleet file: COUNT amplifiers emu-0001...
                                          with serial SER-emu-0001... as --count makes them, the
                                          sensors' drift stopped as in the simulated project
    network.py project MODEL HOST:PORT... a project package (the form of `fleet project`) whose
                                          extension reaches these addresses over OCP.1, DNS-SD
                                          off and no simulated amplifier
    network.py discovery PORT COUNT --since T
                                          seconds from T (wall clock, the service's start) until
                                          GET /api/v1/devices lists COUNT devices, then a refresh
                                          job until COUNT frames are listed and in sync
    network.py latency PORT --writes N [--endpoints-of FILE]
                                          N Gain writes (PUT) of the first device's channel 1
                                          attenuation, one after the other: from the PUT being
                                          sent until the device holds the value (the emulator:
                                          an OCP.1 GetGain of the object at the device's
                                          address; simulated: GET of the object) and until its
                                          event is read from an /api/sse stream subscribed to it
    network.py events PORT --streams 10 --seconds S [--control FIFO --endpoints-of FILE
                      --rate R]           the channel 1 attenuation of every device changes over
                                          and over for S seconds, 10 streams subscribed to all of
                                          them: with --control, at the devices (`set` lines to
                                          the emulator's standard input), first R changes/s, then
                                          as fast as the emulator takes them; then by PUT over 4
                                          connections; events read per second, objects whose
                                          last value the service does not show afterwards
                                          (stale), and a write probe's answers during each load

Every command prints one line of key=value figures. Times of all processes come from the same
monotonic clock (zelto_client.figures.now); the start of the service comes as wall-clock time.
"""
import argparse
import asyncio
import json
import multiprocessing
import os
import select
import socket
import struct
import sys
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
sys.path.insert(0, os.path.join(HERE, "..", "emulator"))
from load import Controller  # noqa: E402  (the OCP.1 client of bench/emulator)
from zelto_client.client import Client, Connection  # noqa: E402
from zelto_client.figures import now, percentile  # noqa: E402
from zelto_client.process import cpu_seconds  # noqa: E402
from zelto_client.fleet import package, settings, with_role  # noqa: E402
from zelto_client.streams import (BralStream, DEVICE_EVENT, SUBSCRIPTION, event_body,  # noqa: E402
                                  gain_events, open_stream, status_of, subscribe)

ROLE = "Dev.Channels.0.Attenuation"
# What the write probe during a load writes: no stream listens to it.
PROBE_ROLE = "Dev.Channels.1.Attenuation"
# OcaGain: GetGain is method 4.1 (gain, minimum, maximum as float32).
GET_GAIN = (4, 1)


def ms(value):
    return f"{value * 1000:.2f}"


# ---- Fleet and project ------------------------------------------------------------------------

def emulator_fleet(count, model):
    devices = [{"identifier": f"emu-{i:04d}", "model": model, "name": f"emu-{i:04d}",
                "serial": f"SER-emu-{i:04d}"} for i in range(1, count + 1)]
    return {"drift_ms": 0, "devices": devices}


def network_project(model, addresses):
    """The package of `fleet project 0` with the extension's settings in network mode."""
    empty = {"network": "127.0.0.1", "simulation": {"drift_ms": 0, "devices": []}}
    ours = {"network": "127.0.0.1", "simulation": {"drift_ms": 0, "devices": []},
            "ocp1": {"addresses": addresses, "dns_sd": False}}
    text = package(0, model)
    if settings(empty) not in text:
        raise RuntimeError("the fleet project no longer holds the settings this one replaces")
    return text.replace(settings(empty), settings(ours))


# ---- Discovery to frames ----------------------------------------------------------------------

def discovery(port, count, since):
    client = Client(port, timeout=120)
    listed_at = None
    while listed_at is None:
        try:
            devices = client.json("GET", "/api/v1/devices")
        except ConnectionError:
            # Started with the service: it may not listen yet.
            if time.time() - since > 60:
                raise
            time.sleep(0.01)
            continue
        if sum(d["State"] != "offline" for d in devices) == count:
            listed_at = time.time()
        elif time.time() - since > 300:
            raise RuntimeError(f"{len(devices)} of {count} devices listed after 300 s")
        else:
            time.sleep(0.02)
    stream = BralStream(port)
    stream.listening(client)
    job = client.json("POST", "/bral/api/job/register", {"method": "refresh"})
    client.json("POST", "/bral/api/job/start", job)
    status = stream.seen(status_of(job), 120.0)
    stream.until(0, 0)
    if status is None:
        raise RuntimeError("no status event of the refresh job within 120 s")
    report = event_body(status[1])["events"][0]["obj"].get("discovery_report", {})
    while len(client.json("GET", "/bral/frames")) < count:
        if time.time() - listed_at > 120:
            raise RuntimeError("frames missing 120 s after the devices were listed")
        time.sleep(0.02)
    frames_at = time.time()
    while not client.json("GET", "/bral/api/all_frames_are_synced")["all_frames_are_synced"]:
        if time.time() - frames_at > 60:
            raise RuntimeError("frames not in sync 60 s after they were listed")
        time.sleep(0.02)
    synced_at = time.time()
    print(f"listed_s={listed_at - since:.2f} frames_s={frames_at - since:.2f} "
          f"synced_s={synced_at - since:.2f} added={report.get('added_frames')} "
          f"errors={report.get('error_frames')}", flush=True)


# ---- Write to device and to event --------------------------------------------------------------

def first_target(client):
    """UUID and object number of the first device's channel 1 attenuation, and the device's
    OCP.1 address where it is reached over the network (None for a simulated one)."""
    devices = sorted(client.json("GET", "/api/v1/devices"), key=lambda d: d["UUID"])
    uuid = devices[0]["UUID"]
    found = with_role(client.json("GET", f"/api/v1/devices/{uuid}/objects"), ROLE)
    if not found:
        raise RuntimeError(f"device {uuid} has no object of role {ROLE}")
    return uuid, found[0]["ObjectNumber"], devices


class HttpRead:
    """The device side of a simulated amplifier: GET of the object."""

    def __init__(self, port, uuid, ono):
        self.client, self.path = Client(port), f"/api/v1/devices/{uuid}/objects/{ono}"

    def hundredths(self):
        return round(self.client.json("GET", self.path)["Gain"] * 100)


class Ocp1Read:
    """The device side of an amplifier on the network: OCP.1 GetGain at its own address."""

    def __init__(self, endpoint, ono):
        self.controller, self.ono = Controller(endpoint), ono

    def hundredths(self):
        status, data = self.controller.call(self.ono, *GET_GAIN)
        if status != 0:
            raise RuntimeError(f"GetGain of {self.ono} answered status {status}")
        return round(struct.unpack(">f", data[:4])[0] * 100)


def answered(answer):
    """Whether `answer` holds a whole HTTP answer (head and Content-Length bytes of body)."""
    head, found, body = answer.partition(b"\r\n\r\n")
    if not found:
        return False
    for line in head.split(b"\r\n"):
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            return len(body) >= int(value)
    return True


def drain(sock, buffer):
    """What arrived on a non-blocking socket since the last call (b"" when nothing)."""
    try:
        return buffer + sock.recv(1 << 20)
    except BlockingIOError:
        return buffer


def emulated(path):
    """Identifier -> HOST:PORT of the devices of the emulator's output."""
    with open(path) as f:
        return {w[1]: w[-1] for w in (line.split() for line in f) if w and w[0] == "device"}


def latency(port, writes, endpoints_of):
    client = Client(port)
    uuid, ono, _ = first_target(client)
    if endpoints_of:
        # The serial number of a device of the emulator is "SER-" and its identifier.
        serial = client.json("GET", f"/api/v1/devices/{uuid}/objects/1")["SerialNumber"]
        device = Ocp1Read(emulated(endpoints_of)[serial.removeprefix("SER-")], ono)
    else:
        device = HttpRead(port, uuid, ono)
    sse, sid, events = open_stream(port)
    asyncio.run(subscribe(port, [sid], uuid, [ono], parallel=1))
    sse.setblocking(False)
    put = socket.create_connection(("127.0.0.1", port))
    put.setblocking(False)
    time.sleep(0.3)
    events = drain(sse, b"")
    start = device.hundredths()

    to_device, to_event, answers, failures, lost = [], [], [], 0, 0
    for i in range(writes):
        # A new value every write, never the one the object holds: -0.25 dB steps from the
        # current value, within the attenuation's range.
        value = -((abs(start) + 25 * (i + 1)) % 6000)
        body = json.dumps({"Gain": value / 100}).encode()
        request = (f"PUT /api/v1/devices/{uuid}/objects/{ono} HTTP/1.1\r\nHost: 127.0.0.1:{port}"
                   f"\r\nContent-Type: application/json\r\nContent-Length: {len(body)}\r\n\r\n"
                   ).encode() + body
        answer, held, seen, events = b"", None, None, b""
        sent = now()
        put.sendall(request)
        deadline = sent + 10
        while (held is None or seen is None or not answered(answer)) and now() < deadline:
            if held is None and device.hundredths() == value:
                held = now()
            events = drain(sse, events)
            if seen is None and (value in (v for o, v in gain_events(events) if o == ono)):
                seen = now()
            if not answered(answer):
                answer = drain(put, answer)
                if answered(answer):
                    answers.append(now() - sent)
                    failures += not answer.startswith(b"HTTP/1.1 200")
            if held is not None:
                # The device has it: wait for the rest without asking the device again.
                select.select([sse, put], [], [], 0.001)
        if not answered(answer):
            raise RuntimeError(f"no answer to write {i} within 10 s")
        if held is None or seen is None:
            lost += 1
        else:
            to_device.append(held - sent)
            to_event.append(seen - sent)
    print(f"writes={writes} device_p50_ms={ms(percentile(to_device, 0.5))} "
          f"device_p99_ms={ms(percentile(to_device, 0.99))} "
          f"event_p50_ms={ms(percentile(to_event, 0.5))} "
          f"event_p99_ms={ms(percentile(to_event, 0.99))} "
          f"put_p50_ms={ms(percentile(answers, 0.5))} put_p99_ms={ms(percentile(answers, 0.99))} "
          f"failures={failures} lost={lost}", flush=True)


# ---- Event throughput -------------------------------------------------------------------------

def reader(port, count, control):
    """Process that holds `count` streams: answers their ids, on ("clear",) forgets what came,
    on ("until", expected, seconds) counts events until `expected` have come or `seconds` have
    passed and answers how many came, when the last came and its CPU time; ends on ("end",)."""
    streams = [open_stream(port) for _ in range(count)]
    control.send([sid for _, sid, _ in streams])
    poll = select.epoll()
    by_fd, tails = {}, {}
    for sock, _, _ in streams:
        sock.setblocking(False)
        poll.register(sock.fileno(), select.EPOLLIN)
        by_fd[sock.fileno()], tails[sock.fileno()] = sock, b""
    keep = len(DEVICE_EVENT) - 1
    expected, deadline, total, last, cpu = None, None, 0, 0.0, time.process_time()
    while True:
        if control.poll():
            message = control.recv()
            if message[0] == "clear":
                total, last, cpu = 0, 0.0, time.process_time()
                control.send("cleared")
            elif message[0] == "until":
                expected, deadline = message[1], now() + message[2]
            elif message[0] == "end":
                break
        if expected is not None and (total >= expected or now() >= deadline):
            control.send((total, last, time.process_time() - cpu))
            expected = None
        for fd, _ in poll.poll(0.02):
            try:
                chunk = by_fd[fd].recv(1 << 20)
            except BlockingIOError:
                continue
            if not chunk:
                poll.unregister(fd)
                continue
            # An event's name may be cut between two reads: the end of the last read goes with
            # the count (shorter than the name, so nothing is counted twice).
            found = (tails[fd] + chunk).count(DEVICE_EVENT)
            if found:
                total, last = total + found, now()
            tails[fd] = chunk[-keep:]
    for sock, _, _ in streams:
        sock.close()


class Fifo:
    """`set` lines to the emulator's standard input (a FIFO the run script holds open): at
    `rate` changes per second, or as fast as the emulator takes them (rate None)."""

    def __init__(self, path, identifiers, rate=None):
        self.out = open(path, "w", buffering=1 << 16)
        self.identifiers, self.rate = identifiers, rate

    async def run(self, values, seconds):
        start, sent, turn = now(), 0, 0
        batch = 100 if self.rate is None else max(1, self.rate // 100)
        while now() - start < seconds:
            # A batch at a time; flat out, the pipe's back pressure paces the writer.
            lines = []
            for _ in range(batch):
                identifier = self.identifiers[turn % len(self.identifiers)]
                turn += 1
                lines.append(f"set {identifier} {ROLE} {values(identifier) / 100}\n")
            self.out.write("".join(lines))
            self.out.flush()
            sent += len(lines)
            if self.rate is not None:
                await asyncio.sleep(max(0.0, start + sent / self.rate - now()))
            else:
                await asyncio.sleep(0)
        return start, now(), sent, 0

    def close(self):
        self.out.flush()


class Puts:
    """PUT of the Gain of the objects over 4 keep-alive connections, back to back."""

    def __init__(self, port, targets):
        self.port, self.targets = port, targets  # [(uuid, ono)]

    async def run(self, values, seconds):
        start, sent, failures, turn = now(), [0], [0], iter(range(1 << 62))
        self.first_failure = None

        async def loop():
            connection = Connection(self.port)
            while now() - start < seconds:
                uuid, ono = self.targets[next(turn) % len(self.targets)]
                body = json.dumps({"Gain": values(uuid) / 100}).encode()
                status, payload = await connection.request(
                    "PUT", f"/api/v1/devices/{uuid}/objects/{ono}", body,
                    [("Content-Type", "application/json")])
                sent[0] += 1
                if status != 200:
                    failures[0] += 1
                    self.first_failure = self.first_failure or (status, payload[:200])
            connection.close()

        await asyncio.gather(*(loop() for _ in range(4)))
        return start, now(), sent[0], failures[0]

    def close(self):
        pass


class Probe:
    """Gain writes to an object no stream listens to, one every 20 ms on one connection, while a
    load runs: how the service answers a user during it."""

    def __init__(self, port, uuid, ono):
        self.port, self.path = port, f"/api/v1/devices/{uuid}/objects/{ono}"

    async def run(self, until):
        connection = Connection(self.port)
        answers, failures, step = [], 0, 0
        while not until.is_set():
            step += 1
            body = json.dumps({"Gain": -((step % 3000) + 1) / 100}).encode()
            sent = now()
            status, _ = await connection.request("PUT", self.path, body,
                                                 [("Content-Type", "application/json")])
            answers.append(now() - sent)
            failures += status != 200
            await asyncio.sleep(0.02)
        connection.close()
        return (f"probe_puts={len(answers)} probe_failed={failures} "
                f"probe_p50_ms={ms(percentile(answers, 0.5))} "
                f"probe_p99_ms={ms(percentile(answers, 0.99))} "
                f"probe_max_ms={ms(max(answers) if answers else 0)}")


def counter(base):
    steps = {}

    def values(key):
        steps[key] = steps.get(key, 0) + 1
        values.last[key] = -(base + steps[key] % 3000)
        return values.last[key]

    values.last = {}
    return values


def stale(client, last, uuids, ono, identifier_of):
    """How many objects the service does not show with the value they were last given, once the
    load is over (a change lost on the way, not one replaced by a later one)."""
    count = 0
    for uuid in uuids:
        wanted = last.get(uuid, last.get(identifier_of.get(uuid)))
        if wanted is None:
            continue
        held = round(client.json("GET", f"/api/v1/devices/{uuid}/objects/{ono}")["Gain"] * 100)
        count += held != wanted
    return count


async def throughput(args):
    client = Client(args.port)
    _, ono, devices = first_target(client)
    uuids = [d["UUID"] for d in devices]
    control, theirs = multiprocessing.Pipe()
    process = multiprocessing.Process(target=reader, args=(args.port, args.streams, theirs))
    process.start()
    if not control.poll(60):
        raise RuntimeError("the streams did not open within 60 s")
    ids = control.recv()
    for uuid in uuids:
        await subscribe(args.port, ids, uuid, [ono])
    await asyncio.sleep(0.5)
    control.send(("clear",))
    control.recv()

    probe_uuid = uuids[-1]
    probe_ono = with_role(client.json("GET", f"/api/v1/devices/{probe_uuid}/objects"),
                          PROBE_ROLE)[0]["ObjectNumber"]
    sources = [("put", Puts(args.port, [(uuid, ono) for uuid in uuids]))]
    if args.control:
        identifiers = sorted(emulated(args.endpoints_of))
        sources[:0] = [("set-paced", Fifo(args.control, identifiers, args.rate)),
                       ("set", Fifo(args.control, identifiers))]
    # Every change takes another value than its object holds: the set lines go in 0.01 dB
    # steps from -30.01 dB down, the PUTs from -0.01 dB down, each round again after 3000.
    for base, (_, source) in zip((3000, 3000, 0) if args.control else (0,), sources):
        source.values = counter(base)
    # The serial number of a device of the emulator is "SER-" and its identifier.
    identifier_of = {}
    for uuid in uuids:
        serial = client.json("GET", f"/api/v1/devices/{uuid}/objects/1")["SerialNumber"]
        identifier_of[uuid] = serial.removeprefix("SER-")

    for name, source in sources:
        control.send(("clear",))
        control.recv()
        service_cpu = cpu_seconds(args.pid)
        done = asyncio.Event()
        probe = asyncio.create_task(Probe(args.port, probe_uuid, probe_ono).run(done))
        start, end, sent, failures = await source.run(source.values, args.seconds)
        source.close()
        done.set()
        probed = await probe
        expected = sent * args.streams
        control.send(("until", expected, args.drain))
        if not await asyncio.get_running_loop().run_in_executor(None, control.poll,
                                                                args.drain + 60):
            raise RuntimeError("the stream reader did not answer")
        received, last, reader_cpu = control.recv()
        service_cpu = cpu_seconds(args.pid) - service_cpu
        elapsed = max(last, end) - start
        print(f"source={name} streams={args.streams} objects={len(uuids)} changes={sent} "
              f"changes_per_s={sent / (end - start):.0f} failures={failures} "
              f"expected={expected} received={received} lost={expected - received} "
              f"events_per_s={received / elapsed:.0f} "
              f"service_cpu={100 * service_cpu / elapsed:.0f}% "
              f"reader_cpu={100 * reader_cpu / elapsed:.0f}% seconds={elapsed:.2f} "
              f"stale={stale(client, source.values.last, uuids, ono, identifier_of)} {probed}",
              flush=True)
        if getattr(source, "first_failure", None):
            print(f"# first refused PUT: {source.first_failure}", flush=True)
        await asyncio.sleep(1)
    control.send(("end",))
    process.join()


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    p = commands.add_parser("fleet")
    p.add_argument("count", type=int)
    p.add_argument("model")
    p = commands.add_parser("project")
    p.add_argument("model")
    p.add_argument("addresses", nargs="*")
    p = commands.add_parser("discovery")
    p.add_argument("port", type=int)
    p.add_argument("count", type=int)
    p.add_argument("--since", type=float, required=True, help="wall-clock start of the service")
    p = commands.add_parser("latency")
    p.add_argument("port", type=int)
    p.add_argument("--writes", type=int, default=200)
    p.add_argument("--endpoints-of", help="the emulator's output (network mode)")
    p = commands.add_parser("events")
    p.add_argument("port", type=int)
    p.add_argument("--streams", type=int, default=10)
    p.add_argument("--seconds", type=float, default=5)
    p.add_argument("--drain", type=float, default=10)
    p.add_argument("--pid", type=int, default=0)
    p.add_argument("--control", help="FIFO of the emulator's standard input")
    p.add_argument("--rate", type=int, default=2000,
                   help="changes per second of the paced load at the devices")
    p.add_argument("--endpoints-of", help="the emulator's output (its device lines)")
    args = parser.parse_args(argv)
    if args.command == "fleet":
        print(json.dumps(emulator_fleet(args.count, args.model)))
    elif args.command == "project":
        print(network_project(args.model, args.addresses))
    elif args.command == "discovery":
        discovery(args.port, args.count, args.since)
    elif args.command == "latency":
        latency(args.port, args.writes, args.endpoints_of)
    else:
        asyncio.run(throughput(args))


if __name__ == "__main__":
    main(sys.argv[1:])
