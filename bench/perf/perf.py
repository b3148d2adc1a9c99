#!/usr/bin/env python3
"""Client side of bench/perf/run.sh.

    perf.py targets PORT                  the devices and objects the loads use: prints one line
                                          four=UUID eight=UUID mute=ONO gains=ONO,... (a 4-channel
                                          and an 8-channel amplifier, the first channel mute and
                                          the 8 channel attenuations of the 8-channel one)
    perf.py events PORT UUID ONO[,ONO...] --streams 100 --readers 2 --rate R --seconds S
                   [--connections 4] [--pid PID] [--offset STEP]
                                          opens the streams (GET /api/sse) in --readers
                                          processes, subscribes every stream to every object,
                                          then writes the objects' Gain at R writes/s (0: back
                                          to back on --connections keep-alive connections);
                                          prints one line of key=value figures
    perf.py recalls PORT RUNS --pid PID   stores the project once (GET /api/v1/system) and
                                          recalls it RUNS times (POST), each time until every
                                          device is found again; prints the service's RSS
                                          after each recall, one line each

Every write carries a value its object has not held during the run, so each event names its
write: the latency of an event is the time from its write being sent until the data holding it
has been read from the stream. The reader processes do nothing but receive into large buffers
and count the event names while the load runs; they parse the events afterwards. Their CPU time
(and the writer's) is printed, so that a client at the limit of a core shows.
"""
import argparse
import asyncio
import multiprocessing
import os
import select
import socket
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from zelto_client.client import Client  # noqa: E402
from zelto_client.figures import now, percentile  # noqa: E402
from zelto_client.fleet import objects_with_role, recall, states, store  # noqa: E402
from zelto_client.process import cpu_seconds, rss_kib  # noqa: E402
from zelto_client.streams import DEVICE_EVENT, gain_events, open_stream, subscribe  # noqa: E402
from zelto_client.writes import Writer, add_arguments  # noqa: E402


# ---- Targets ----------------------------------------------------------------------------------

def targets(port):
    client = Client(port)
    by_model = {}
    for device in client.json("GET", "/api/v1/devices"):
        manager = client.json("GET", f"/api/v1/devices/{device['UUID']}/objects/1")
        name = manager.get("ModelDescription", {}).get("Name")
        by_model.setdefault(name, []).append(device["UUID"])
    channels = {}
    for name, uuids in by_model.items():
        channels[len(objects_with_role(client, uuids[0], ".Attenuation"))] = uuids[0]
    if 4 not in channels or 8 not in channels:
        raise RuntimeError(f"no 4- and 8-channel amplifiers among {sorted(by_model)}")
    mute = objects_with_role(client, channels[8], ".Channels.0.Mute")[0]["ObjectNumber"]
    gains = [o["ObjectNumber"] for o in objects_with_role(client, channels[8], ".Attenuation")]
    print(f"four={channels[4]} eight={channels[8]} mute={mute} "
          f"gains={','.join(str(g) for g in gains)}")


# ---- Event streams ----------------------------------------------------------------------------

def reader(port, count, control, pause):
    """Process that holds `count` streams. Answers their ids, then on ("clear",) forgets what was
    read, on ("until", expected, seconds) reads until `expected` events have come or `seconds`
    have passed and answers its CPU time and when it stopped, then on ("match", sent) answers
    what the streams received of the writes in `sent` ({(object, hundredths): send time}).
    With `pause` (seconds), it waits that long after every round of reads, so that each read
    takes many events: fewer system calls for the same events, at the cost of latency."""
    streams = [open_stream(port) for _ in range(count)]
    control.send([sid for _, sid, _ in streams])
    poll = select.epoll()
    chunks, by_fd, tails = {}, {}, {}
    for sock, _, _ in streams:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        sock.setblocking(False)
        poll.register(sock.fileno(), select.EPOLLIN)
        by_fd[sock.fileno()] = sock
        chunks[sock.fileno()], tails[sock.fileno()] = [], b""
    expected, deadline, total, cpu, ended = None, None, 0, time.process_time(), 0
    recv = {fd: sock.recv for fd, sock in by_fd.items()}
    keep = len(DEVICE_EVENT) - 1
    while True:
        if control.poll():
            message = control.recv()
            if message[0] == "clear":
                for fd in chunks:
                    chunks[fd], tails[fd] = [], b""
                total, cpu = 0, time.process_time()
                control.send("cleared")
            elif message[0] == "until":
                expected, deadline = message[1], now() + message[2]
        if expected is not None and (total >= expected or now() >= deadline):
            break
        for fd, _ in poll.poll(0.02):
            try:
                chunk = recv[fd](1 << 20)
            except BlockingIOError:
                continue
            at = now()
            if not chunk:
                poll.unregister(fd)
                ended += 1
                continue
            chunks[fd].append((at, chunk))
            # The name of an event may be cut between two reads: the end of the last read goes
            # with the count (shorter than the name, so nothing is counted twice).
            total += (tails[fd] + chunk).count(DEVICE_EVENT)
            tails[fd] = chunk[-keep:]
        if pause:
            time.sleep(pause)
    stopped, cpu = now(), time.process_time() - cpu
    control.send((cpu, stopped, ended))

    message = control.recv()
    sent = message[1]
    latencies, received, unmatched, last = [], 0, 0, 0.0
    for sock, _, _ in streams:
        seen, rest = set(), b""
        for at, chunk in chunks[sock.fileno()]:
            data = rest + chunk
            end = data.rfind(b"\n\n")
            if end < 0:
                rest = data
                continue
            complete, rest = data[:end], data[end + 2:]
            for key in gain_events(complete):
                when = sent.get(key)
                if when is None or key in seen:
                    unmatched += 1
                    continue
                seen.add(key)
                latencies.append(at - when)
                last = max(last, at)
        received += len(seen)
        sock.close()
    control.send((received, unmatched, last, latencies))


async def events(args):
    objects = [int(o) for o in args.objects.split(",")]
    shares = [args.streams // args.readers + (i < args.streams % args.readers)
              for i in range(args.readers)]
    readers = []
    for share in shares:
        control, theirs = multiprocessing.Pipe()
        process = multiprocessing.Process(target=reader, args=(args.port, share, theirs, args.pause_ms / 1000))
        process.start()
        readers.append((control, process, share))
    ids = []
    for control, _, _ in readers:
        if not control.poll(60):
            raise RuntimeError("the streams did not open within 60 s")
        ids += control.recv()
    await subscribe(args.port, ids, args.uuid, objects)
    await asyncio.sleep(0.3)
    # Events of earlier writes (a previous run, the sensors) are not counted.
    for control, _, _ in readers:
        control.send(("clear",))
    for control, _, _ in readers:
        control.recv()

    writer = Writer(args.port, args.uuid, objects, args.connections)
    # Start from where the objects are now: every value of this run differs from the current one.
    for ono in objects:
        writer.step[ono] = args.offset
    service_cpu, writer_cpu = cpu_seconds(args.pid), time.process_time()
    start, end = await writer.run(args.rate, args.seconds)
    writer_cpu = time.process_time() - writer_cpu
    for control, _, share in readers:
        control.send(("until", len(writer.sent) * share, args.drain))
    loop = asyncio.get_running_loop()
    reader_cpu, stopped, ended = [], start, 0
    for control, _, _ in readers:
        if not await loop.run_in_executor(None, control.poll, args.drain + 60):
            raise RuntimeError("a stream reader did not answer")
        cpu, at, closed = control.recv()
        reader_cpu.append(cpu)
        stopped, ended = max(stopped, at), ended + closed
    service_cpu = cpu_seconds(args.pid) - service_cpu
    writer.close()

    received, unmatched, last, latencies = 0, 0, start, []
    for control, _, _ in readers:
        control.send(("match", writer.sent))
    for control, process, _ in readers:
        if not await loop.run_in_executor(None, control.poll, 600):
            raise RuntimeError("a stream reader did not answer")
        got, odd, at, values = control.recv()
        received, unmatched, last = received + got, unmatched + odd, max(last, at)
        latencies += values
        process.join()

    expected = len(writer.sent) * args.streams
    elapsed = max(last, end) - start
    window = stopped - start
    ms = lambda v: f"{v * 1000:.2f}"
    print(f"streams={args.streams} readers={args.readers} puts={len(writer.sent)} "
          f"put_rate={len(writer.sent) / (end - start):.1f} put_failures={len(writer.failures)} "
          f"late_puts={writer.late} put_p50_ms={ms(percentile(writer.round_trips, 0.5))} "
          f"expected={expected} received={received} lost={expected - received} "
          f"unmatched={unmatched} streams_ended={ended} "
          f"events_per_s={received / elapsed:.0f} "
          f"p50_ms={ms(percentile(latencies, 0.5))} p99_ms={ms(percentile(latencies, 0.99))} "
          f"max_ms={ms(max(latencies) if latencies else float('nan'))} "
          f"service_cpu={100 * service_cpu / window:.0f}% "
          f"writer_cpu={100 * writer_cpu / (end - start):.0f}% "
          f"reader_cpu_max={100 * max(reader_cpu) / window:.0f}% "
          f"pause_ms={args.pause_ms:g} seconds={elapsed:.2f} step={max(writer.step.values())}", flush=True)
    if writer.failures:
        print(f"# first refused write: {writer.failures[0]}", flush=True)


# ---- Project recalls --------------------------------------------------------------------------

def recalls(port, runs, pid):
    client = Client(port, timeout=300)
    count = len(client.json("GET", "/api/v1/devices"))
    found = lambda c: c.get("insync", 0) + c.get("outofsync", 0)
    package, _ = store(client, "/api/v1/system")
    print(f"devices={count} package_bytes={len(package)} rss_kib={rss_kib(pid)}", flush=True)
    for run in range(1, runs + 1):
        start, _ = recall(client, "/api/v1/system", package)
        # The recalled devices start virtual and are back once their units are found again.
        deadline = start + 60
        while found(counts := states(client)) < count:
            if time.perf_counter() > deadline:
                # A figure, not the end of the run: the tables still come.
                not_back = ",".join(f"{state}:{n}" for state, n in sorted(counts.items()))
                print(f"recall={run} back_ms=60000 frames_ms=60000 not_back={not_back} "
                      f"rss_kib={rss_kib(pid)}", flush=True)
                return
            time.sleep(0.02)
        back = time.perf_counter() - start
        # Then the application's frames: one per amplifier, each bound to its unit again.
        while True:
            frames = client.json("GET", "/bral/frames")
            if len(frames) >= count and all(f.get("device_id") for f in frames):
                break
            if time.perf_counter() > deadline:
                print(f"recall={run} back_ms={back * 1000:.0f} frames_ms=60000 "
                      f"frames_not_back={len(frames)} rss_kib={rss_kib(pid)}", flush=True)
                return
            time.sleep(0.05)
        frames_back = time.perf_counter() - start
        print(f"recall={run} back_ms={back * 1000:.0f} frames_ms={frames_back * 1000:.0f} "
              f"outofsync={counts.get('outofsync', 0)} rss_kib={rss_kib(pid)}", flush=True)


def main(argv):
    if len(argv) == 2 and argv[0] == "targets":
        targets(int(argv[1]))
    elif len(argv) >= 1 and argv[0] == "events":
        parser = argparse.ArgumentParser(prog="perf.py events")
        add_arguments(parser, seconds=5.0, drain=5.0,
                      rate_help="writes per second; 0: back to back")
        parser.add_argument("--streams", type=int, default=100)
        parser.add_argument("--readers", type=int, default=2)
        parser.add_argument("--connections", type=int, default=4)
        parser.add_argument("--pause-ms", type=float, default=0.0,
                            help="readers wait this long after every round of reads")
        asyncio.run(events(parser.parse_args(argv[1:])))
    elif len(argv) == 5 and argv[0] == "recalls" and argv[3] == "--pid":
        recalls(int(argv[1]), int(argv[2]), int(argv[4]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
