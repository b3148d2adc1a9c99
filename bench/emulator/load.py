#!/usr/bin/env python3
"""Memory and CPU of a running ZeltoAmpEmulator, idle and with one controller per device that
subscribes to every property of its device (the property-changed event of every object).

    load.py PID HOST:PORT [HOST:PORT ...] [--seconds 10] [--all-on-first]

Prints the emulator's resident memory and CPU share while idle, then while the controllers are
connected and subscribed, and how many notifications reached them per second (the simulation's
sensor drift changes readings every "drift_ms")."""

import argparse
import os
import selectors
import socket
import struct
import time

SYNC = 0x3B


def pdu(message_type, messages):
    body = struct.pack(">BH", message_type, len(messages)) + b"".join(messages)
    return struct.pack(">BHI", SYNC, 1, len(body) + 6) + body


def command(handle, target, level, index, count=0, params=b""):
    inner = struct.pack(">IIHHB", handle, target, level, index, count) + params
    return struct.pack(">I", len(inner) + 4) + inner


class Controller:
    def __init__(self, endpoint):
        host, port = endpoint.rsplit(":", 1)
        self.sock = socket.create_connection((host, int(port)))
        self.buffer = b""
        self.notifications = 0

    def pdus(self, data):
        """Whole PDUs of the bytes read so far."""
        self.buffer += data
        out = []
        while len(self.buffer) >= 7:
            size = struct.unpack(">I", self.buffer[3:7])[0]
            if len(self.buffer) < size + 1:
                break
            out.append(self.buffer[: size + 1])
            self.buffer = self.buffer[size + 1 :]
        return out

    def call(self, target, level, index, count=0, params=b""):
        self.sock.sendall(pdu(1, [command(1, target, level, index, count, params)]))
        while True:
            for p in self.pdus(self.sock.recv(1 << 16)):
                if p[7] == 3:  # a response
                    status, n = p[18], p[19]
                    return status, p[20:]

    def members(self):
        status, data = self.call(100, 3, 6)
        assert status == 0, f"GetMembersRecursive answered {status}"
        count = struct.unpack(">H", data[:2])[0]
        at, numbers = 2, []
        for _ in range(count):
            ono, fields = struct.unpack(">IH", data[at : at + 6])
            at += 6 + 2 * fields + 2 + 4
            numbers.append(ono)
        return numbers

    def subscribe_everything(self):
        numbers = self.members()
        messages = []
        for ono in numbers:
            params = (struct.pack(">IHH", ono, 1, 1) + struct.pack(">IHH", 0x1000, 1, 1)
                      + struct.pack(">H", 0) + b"\x01" + struct.pack(">H", 0))
            messages.append(command(0, 4, 3, 1, 5, params))
        # Without responses, in PDUs of 100 commands.
        for i in range(0, len(messages), 100):
            self.sock.sendall(pdu(0, messages[i : i + 100]))
        return len(numbers)


def sample(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])
    with open(f"/proc/{pid}/status") as f:
        rss = next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
    return ticks / os.sysconf("SC_CLK_TCK"), rss


def measure(pid, seconds, controllers=()):
    sel = selectors.DefaultSelector()
    for c in controllers:
        c.sock.setblocking(False)
        sel.register(c.sock, selectors.EVENT_READ, c)
    cpu0, _ = sample(pid)
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        for key, _ in sel.select(timeout=0.2):
            c = key.data
            try:
                data = c.sock.recv(1 << 16)
            except BlockingIOError:
                continue
            for p in c.pdus(data):
                if p[7] == 2:
                    c.notifications += struct.unpack(">H", p[8:10])[0]
    cpu1, rss = sample(pid)
    elapsed = time.monotonic() - start
    return (cpu1 - cpu0) / elapsed * 100, rss, sum(c.notifications for c in controllers) / elapsed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("pid", type=int)
    parser.add_argument("endpoints", nargs="+")
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--all-on-first", action="store_true",
                        help="every controller on the first device instead of one per device")
    args = parser.parse_args()
    devices = len(args.endpoints)
    cpu, rss, _ = measure(args.pid, args.seconds)
    print(f"idle, {devices} devices: RSS {rss / 1024:.1f} MiB ({rss / devices:.0f} KiB per device), "
          f"CPU {cpu:.1f} %")
    targets = [args.endpoints[0]] * devices if args.all_on_first else args.endpoints
    controllers = [Controller(e) for e in targets]
    objects = sum(c.subscribe_everything() for c in controllers)
    cpu, rss, rate = measure(args.pid, args.seconds, controllers)
    where = "the first device" if args.all_on_first else "its device"
    print(f"{len(controllers)} controllers, each subscribed to all {objects // devices} objects of "
          f"{where}: RSS {rss / 1024:.1f} MiB ({rss / devices:.0f} KiB per device), "
          f"CPU {cpu:.1f} %, {rate:.0f} notifications/s")


if __name__ == "__main__":
    main()
