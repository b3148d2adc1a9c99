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
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from zelto_client.figures import now, percentile  # noqa: E402
from zelto_client.process import cpu_seconds  # noqa: E402
from zelto_client.streams import DEVICE_EVENT, open_stream, subscribe  # noqa: E402
from zelto_client.writes import Writer, add_arguments  # noqa: E402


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
                if message.startswith(DEVICE_EVENT):
                    received[fd].append((at, message))
                    total += 1
    control.send(([received[sock.fileno()] for sock, _, _ in streams], time.process_time() - cpu))
    for sock, _, _ in streams:
        sock.close()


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
    add_arguments(parser, seconds=4.0, drain=3.0,
                  rate_help="writes per second; 0: back to back on 4 connections")
    parser.add_argument("--streams", default="1,10,100")
    args = parser.parse_args()
    objects = [int(o) for o in args.objects.split(",")]
    for count in (int(c) for c in args.streams.split(",")):
        args.offset = await run_one(args, objects, count)


if __name__ == "__main__":
    asyncio.run(main())
