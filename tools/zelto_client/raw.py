"""HTTP/1.1 by hand on a plain socket, for clients that send what a library would not (broken,
pipelined or oversized requests) or watch for an answer while they send."""
import socket
import time

from .client import HOST


class Raw:
    """A socket that speaks HTTP/1.1 by hand: sends any bytes and parses the answers."""

    def __init__(self, port, timeout=10.0, rcvbuf=None):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if rcvbuf:
            # Set before connecting, so that the window stays small.
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.sock.settimeout(timeout)
        self.sock.connect((HOST, port))
        self.buffer = b""
        self.closed = False

    def send(self, data):
        """Sends all of `data`; False when the service closed or reset the connection first."""
        try:
            self.sock.sendall(data)
            return True
        except (BrokenPipeError, ConnectionResetError):
            return False

    def fill(self, timeout):
        """Reads once; False when the connection ended (closed or reset)."""
        self.sock.settimeout(timeout)
        try:
            chunk = self.sock.recv(1 << 20)
        except ConnectionResetError:
            self.closed = True
            return False
        if not chunk:
            self.closed = True
            return False
        self.buffer += chunk
        return True

    def response(self, timeout=10.0, head_only=False):
        """The next answer as (status, headers, body); None when the connection ended first.
        Raises socket.timeout when nothing complete came in `timeout`."""
        deadline = time.monotonic() + timeout
        while b"\r\n\r\n" not in self.buffer:
            if self.closed or not self.fill(max(0.01, deadline - time.monotonic())):
                return None
            if time.monotonic() > deadline:
                raise socket.timeout()
        head, _, self.buffer = self.buffer.partition(b"\r\n\r\n")
        lines = head.split(b"\r\n")
        status = int(lines[0].split()[1])
        headers = {}
        for line in lines[1:]:
            name, _, value = line.decode("latin-1").partition(":")
            headers[name.strip().lower()] = value.strip()
        if head_only or 100 <= status < 200:
            return status, headers, b""
        if headers.get("transfer-encoding", "").lower() == "chunked":
            body = b""
            while True:
                while b"\r\n" not in self.buffer:
                    if not self.fill(max(0.01, deadline - time.monotonic())):
                        return status, headers, body
                size_line, _, self.buffer = self.buffer.partition(b"\r\n")
                size = int(size_line.split(b";")[0], 16)
                while len(self.buffer) < size + 2:
                    if not self.fill(max(0.01, deadline - time.monotonic())):
                        return status, headers, body
                body += self.buffer[:size]
                self.buffer = self.buffer[size + 2:]
                if size == 0:
                    return status, headers, body
        length = int(headers.get("content-length", "0"))
        while len(self.buffer) < length:
            if self.closed or not self.fill(max(0.01, deadline - time.monotonic())):
                break
            if time.monotonic() > deadline:
                raise socket.timeout()
        body, self.buffer = self.buffer[:length], self.buffer[length:]
        return status, headers, body

    def outcome(self, timeout):
        """What the service did with what was sent: "<status>", "closed" or "open"."""
        try:
            answer = self.response(timeout)
        except socket.timeout:
            return "open"
        except (ValueError, IndexError):
            return "garbled"
        return "closed" if answer is None else str(answer[0])

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


def request(method, path, body=b"", headers=(), port=None, length=True):
    """The bytes of a request; with `length`, a Content-Length where there is a body or the
    method takes one."""
    head = [f"{method} {path} HTTP/1.1", f"Host: {HOST}:{port}"]
    if length and (body or method in ("PUT", "POST")):
        head.append(f"Content-Length: {len(body)}")
    head += [f"{k}: {v}" for k, v in headers]
    return ("\r\n".join(head) + "\r\n\r\n").encode() + body


def open_stream(port, path="/api/sse", rcvbuf=None, timeout=10):
    """Asks for an event stream on a Raw socket; returns the socket and the answer's head
    (status, headers, b""), None when the connection ended first."""
    raw = Raw(port, timeout, rcvbuf=rcvbuf)
    raw.send(request("GET", path, b"", [("Accept", "text/event-stream")], port=port))
    return raw, raw.response(timeout, head_only=True)
