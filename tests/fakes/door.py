"""A TCP door on loopback in front of a local stand-in: it passes every connection through until it is held, and
then a dial through it waits as one to a venue far away or under load does. Held, it closes what it passed through
(a client's pooled connections go stale, so its next request dials) and fills its queue of connections with one
nobody accepts: the kernel drops every SYN after it, and nothing of a request can arrive. Refusing, nothing listens
on its port: every dial is refused at once ("Connection refused"), as by a host that is up and takes no connection,
while what it passed through before stays open.

    door = Door(fake.port)                # "127.0.0.1:door.port" leads to the fake
    door.hold()
    assert door.wait_for_dial()           # a client's connection is waiting to open
    door.release()                        # it opens at its next try, if it still tries
    door.refuse()                         # every dial refused until the next release
"""
from __future__ import annotations

import select
import socket
import threading
import time


class _Passage:
    """One connection passed through: the client's side, the stand-in's, and what the client sent."""

    def __init__(self, client: socket.socket, server: socket.socket) -> None:
        self.client = client
        self.server = server
        self.sent = bytearray()


class Door:
    def __init__(self, target_port: int) -> None:
        self._target = ("127.0.0.1", target_port)
        self._listener = self._listen(0)
        self.port: int = self._listener.getsockname()[1]
        self._lock = threading.Lock()
        self._passed: list[_Passage] = []
        self._holding = threading.Event()
        self._refusing = threading.Event()
        self._closed = threading.Event()
        self._filler: socket.socket | None = None
        self._thread = threading.Thread(target=self._accept, name="door", daemon=True)
        self._thread.start()

    def hold(self, carrying: bytes | None = None) -> None:
        """From now on, no connection opens; those it passed through are closed (with `carrying`, only those whose
        client sent those bytes: one account's, by its key)."""
        # Under the lock the accept thread takes to pass one through, so none is half passed (accepted, not yet
        # listed) as the door holds: it would be neither closed nor held.
        with self._lock:
            self._holding.set()
            self._listener.listen(0)  # a queue of one, taken by a connection nobody accepts
            self._fill_queue()
            closing = [pair for pair in self._passed if carrying is None or carrying in pair.sent]
        for pair in closing:
            for sock in (pair.client, pair.server):
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def _fill_queue(self) -> None:
        # A dial that reached the queue before the door held has opened on the client's side, and a request written
        # on it would wait for an answer instead of a dial: closed, as what the door passed through is. The filler
        # connects without blocking: a dial that reaches the queue first takes its one place and the filler's SYN
        # is dropped, so that dial is closed in turn and the filler tries again.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            while True:
                try:
                    early, _ = self._listener.accept()
                except OSError:  # the queue is empty
                    break
                early.close()
            if self._filler is not None:
                self._filler.close()
            self._filler = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            self._filler.setblocking(False)
            self._filler.connect_ex(("127.0.0.1", self.port))
            _, writable, _ = select.select([], [self._filler], [], 0.2)
            if writable and self._filler.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
                return
        raise RuntimeError("the door could not fill its queue within 10 s: dials kept taking its place")

    @staticmethod
    def _listen(port: int) -> socket.socket:
        # Reusable, so that the port can be listened on again while connections it passed through stay open.
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", port))
        listener.listen(64)
        listener.setblocking(False)  # an accept finds a queue emptied under it empty, never waits on it
        return listener

    def refuse(self) -> None:
        """From now on, every dial to the door is refused at once: it stops listening on its port. Those it passed
        through stay open."""
        self._refusing.set()
        # Shut down first: the accept thread may still be selecting on it, which keeps a closed socket listening.
        try:
            self._listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._listener.close()

    def release(self) -> None:
        """Passes connections through again: a dial still waiting gets through when it next sends its SYN, and one
        refused gets through at its next try."""
        if self._refusing.is_set():
            self._listener = self._listen(self.port)
            self._refusing.clear()
        self._listener.listen(64)
        self._holding.clear()
        if self._filler is not None:
            self._filler.close()
            self._filler = None

    def dialling(self) -> int:
        """The connections to the door waiting to open (SYN sent, none answered)."""
        needle = f":{self.port:04X} "
        with open("/proc/net/tcp") as table:
            return sum(1 for line in table.readlines()[1:]
                       if line.split()[3] == "02" and needle in f"{line.split()[2]} ")

    def wait_for_dial(self, limit_s: float = 30.0) -> bool:
        deadline = time.monotonic() + limit_s
        while not self.dialling():
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.01)  # the kernel's table of sockets has no event to wait on
        return True

    def close(self) -> None:
        self._closed.set()
        self._thread.join(timeout=5)
        self._listener.close()
        if self._filler is not None:
            self._filler.close()
        with self._lock:
            passed, self._passed = self._passed, []
        for pair in passed:
            pair.client.close()
            pair.server.close()

    def __enter__(self) -> Door:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def _accept(self) -> None:
        while not self._closed.is_set():
            listener = self._listener
            if self._holding.is_set() or self._refusing.is_set():
                time.sleep(0.05)
                continue
            try:
                ready, _, _ = select.select([listener], [], [], 0.05)
            except (OSError, ValueError):
                continue  # closed under it: the door refuses, or closes
            if not ready:
                continue
            with self._lock:
                if self._holding.is_set() or self._refusing.is_set():
                    continue
                try:
                    client, _ = listener.accept()
                except (OSError, ValueError):
                    continue  # taken by a hold's emptying of the queue, or closed under it
                client.setblocking(True)
                try:
                    server = socket.create_connection(self._target)
                except OSError:
                    client.close()
                    continue
                pair = _Passage(client, server)
                self._passed.append(pair)
            for source, sink, sent in ((client, server, pair.sent), (server, client, None)):
                threading.Thread(target=self._pipe, args=(source, sink, sent), daemon=True).start()

    @staticmethod
    def _pipe(source: socket.socket, sink: socket.socket, sent: bytearray | None) -> None:
        try:
            while data := source.recv(65536):
                if sent is not None and len(sent) < 65536:  # enough to hold a request's head
                    sent += data
                sink.sendall(data)
        except OSError:
            pass
        for sock in (source, sink):
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
