"""Event streams of the service: opening one, subscribing /api/sse streams to objects, what
their events hold, and the application's stream (/bral/api/sse) read by a process of its own."""
import asyncio
import json
import multiprocessing
import re
import select
import socket
import time

from .client import HOST, Connection
from .figures import now

API_STREAM = "/api/sse"
BRAL_STREAM = "/bral/api/sse"
# The header goes with this spelling of its name: the service matches no other.
CONNECTION_ID = "X-Zelto-Event-Connection-ID"
SUBSCRIPTION = json.dumps({"DefLevel": 1, "EventIndex": 1})
# What starts a property event of the device interface.
DEVICE_EVENT = b"event:Device.Event"
# The two members a Gain event is matched on; the service writes its JSON members in name order.
GAIN_EVENT = re.compile(rb'"PropertyValue":(-?[0-9.eE+-]+)\}.*?"ObjectNumber":([0-9]+)')


def open_stream(port, path=API_STREAM):
    """Opens an event stream; returns its socket, its connection id (None on /bral/api/sse,
    whose streams have none) and what followed its header."""
    sock = socket.create_connection((HOST, port))
    sock.sendall(f"GET {path} HTTP/1.1\r\nHost: {HOST}:{port}\r\n"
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
    if path == BRAL_STREAM:
        return sock, None, rest
    for line in head.decode().split("\r\n"):
        name, _, value = line.partition(":")
        if name.strip().lower() == CONNECTION_ID.lower():
            return sock, value.strip(), rest
    raise RuntimeError("event stream without a connection id")


def gain_events(data):
    """(object number, value in hundredths) of every Gain event in `data`, whole events only."""
    for match in GAIN_EVENT.finditer(data):
        yield int(match.group(2)), round(float(match.group(1)) * 100)


async def subscribe(port, ids, uuid, objects, parallel=4):
    """Subscribes every stream of `ids` to the property changes of every object of `objects` of
    device `uuid`, over `parallel` connections."""
    body = SUBSCRIPTION.encode()
    jobs = [(i, o) for i in ids for o in objects]
    failures = []

    async def worker(share):
        connection = Connection(port)
        for sid, ono in share:
            status, payload = await connection.request(
                "POST", f"/api/v1/devices/{uuid}/objects/{ono}/subscriptions", body,
                [(CONNECTION_ID, sid), ("Content-Type", "application/json")])
            if status != 200:
                failures.append((status, payload[:200]))
        connection.close()

    await asyncio.gather(*(worker(jobs[i::parallel]) for i in range(parallel)))
    if failures:
        raise RuntimeError(f"{len(failures)} subscriptions refused, first: {failures[0]}")


# ---- The application's stream ----------------------------------------------------------------

def counted(message):
    """Whether a message is one a job waits for: a request status or a mute change."""
    return b'"type":"requests"' in message or b'"mute":' in message


def bral_reader(port, control):
    """Process that holds the stream and timestamps its messages. Requests on `control`:
    ("seen", needle, seconds): answers (time, message) of the first message holding `needle`
    (None after `seconds`), then forgets every message so far; ("until", count, seconds): reads
    until `count` counted messages have come or `seconds` have passed, then answers everything
    read since the last "seen", whether the stream ended, and the reader's CPU time."""
    sock, _, buffer = open_stream(port, BRAL_STREAM)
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


class BralStream:
    """The application's event stream, read by its own process."""

    def __init__(self, port):
        self.port = port
        self.control, theirs = multiprocessing.Pipe()
        self.process = multiprocessing.Process(target=bral_reader, args=(port, theirs), daemon=True)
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
