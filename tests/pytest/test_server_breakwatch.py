"""The test server's break watcher (execute.BreakWatch) over a socket pair:
a call ends as soon as its statement does, whether or not the client sent
a break meanwhile."""

import os
import socket
import sys
import threading

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server"))

from tnsserver import execute, packets          # noqa: E402
from tnsserver.ttc import BreakReceived         # noqa: E402


class FakeSession:
    def __init__(self, sock):
        self.channel = packets.PacketChannel(sock)
        self.events = []

    def log(self, event, **fields):
        self.events.append((event, fields))


class FakeEngine:
    def __init__(self):
        self.cancelled = threading.Event()

    def cancel(self):
        self.cancelled.set()


def send_nothing(client, engine):
    pass


def send_break(client, engine):
    packets.PacketChannel(client).write(
        packets.MARKER, bytes([packets.MARKER_TYPE_DATA, 0, packets.MARKER_BREAK]))
    assert engine.cancelled.wait(10)


def send_break_then_fail(client, engine):
    """The statement hears the cancel and ends in its error."""
    send_break(client, engine)
    raise RuntimeError("ORA-01013")


# (what happens during the statement, whether the break was heard, how the
# call ends): a statement that completed although the break came gets its
# reply, and the break is answered after it; one that ended in an error
# ends the call with the break's answer.
WATCHED = [(send_nothing, False, "ended"), (send_break, True, "ended"),
           (send_break_then_fail, True, "break")]


@pytest.mark.parametrize("during, broken, ending", WATCHED)
def test_the_call_ends_without_waiting_for_the_watchers_slice(monkeypatch, during, broken, ending):
    # A slice no call could wait out: leaving the watch must not depend on
    # it (with a 50 ms slice every execute answered that much later).
    monkeypatch.setattr(execute, "WATCH_SECONDS", 3600)
    server, client = socket.socketpair()
    session, engine = FakeSession(server), FakeEngine()
    outcome = []

    def call():
        try:
            with execute.BreakWatch(session, engine):
                during(client, engine)
            outcome.append("ended")
        except BreakReceived:
            outcome.append("break")
        except RuntimeError:
            outcome.append("failed")

    worker = threading.Thread(target=call, daemon=True)
    try:
        worker.start()
        worker.join(10)
        assert not worker.is_alive(), "leaving the break watch waited for its slice"
        assert outcome == [ending]
        assert getattr(session, "break_after_reply", False) == (broken and ending == "ended")
        assert engine.cancelled.is_set() == broken
        assert [event for event, _ in session.events] == (["break"] if broken else [])
    finally:
        client.close()
        server.close()
