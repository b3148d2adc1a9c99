"""Gain writes (PUT) whose events the streams read: every value is new for its object within a
run, so that each event names the write it comes from."""
import asyncio
import json

from .client import Connection
from .figures import now

# 0.00 down to -59.99 dB in 0.01 dB steps: the distinct values of an object.
STEPS = 6000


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


def add_arguments(parser, seconds, drain, rate_help):
    """The arguments of a client that writes the Gain of objects of one device and reads the
    events: PORT UUID ONO[,ONO...] --rate --seconds --drain --pid --offset."""
    parser.add_argument("port", type=int)
    parser.add_argument("uuid")
    parser.add_argument("objects", help="object numbers of Gain actuators, comma separated")
    parser.add_argument("--rate", type=float, default=100.0, help=rate_help)
    parser.add_argument("--seconds", type=float, default=seconds)
    parser.add_argument("--drain", type=float, default=drain,
                        help="seconds to wait for the last events")
    parser.add_argument("--pid", type=int, default=0, help="service process, for its CPU time")
    parser.add_argument("--offset", type=int, default=0,
                        help="step to go on from (the step= of the previous run)")
