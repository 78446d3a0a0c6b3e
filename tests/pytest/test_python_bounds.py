"""How long the module waits on a server that stops answering, in direct
mode: `Connection Timeout` bounds the whole of connect() (the opening, the
logon and the session set-up after it), a Ctrl-C whose break the server
does not answer drops the connection after a few seconds, and Ctrl-C is
heard while a thread waits for a connection another thread's call holds
(both homes).  Every network text names the address tried.

The bounds are checked against the server's own read time-out (30 s) and
a 30-second call: a wait that nothing bounds lasts until the server gives
up or answers."""

import os
import signal
import socket
import threading
import time

import pytest

import oracle
from harness import ServerProcess
from python_homes import SCOTT, keys


def host_line(server_or_port):
    port = getattr(server_or_port, "port", server_or_port)
    return f"<Host = 127.0.0.1:{port}>"


def failure_of(params):
    """The connect's exception and the seconds it took."""
    start = time.monotonic()
    with pytest.raises(oracle.DatabaseError) as caught:
        oracle.connect(**params)
    return caught.value, time.monotonic() - start


# (scenario, step logged): the server stops answering at the opening's
# negotiation, at the logon's second round, and at each of the three calls
# after the logon that connect() makes: the version call that ends the
# logon, direct mode's session set-up, and the session information the
# Oracle engine reads then.
STALLS = [("stall-protocol", "protocol"), ("stall-logon2", "logon2"),
          ("stallcall-1", "call-1"), ("stallcall-2", "call-2"), ("stallcall-3", "call-3")]


@pytest.mark.parametrize("scenario, step", STALLS)
def test_connection_timeout_bounds_the_whole_connect(scenario, step):
    # Four seconds: a loaded machine may take more than one to bring the
    # connect to the step that stalls, and the test is about that step.
    with ServerProcess(scenario, users=[SCOTT], read_timeout=30) as server:
        error, seconds = failure_of(keys(server, "direct", **{"Connection Timeout": 4}))
        assert str(error.error_code) == "12170", str(error)
        assert str(error) == f"NET: Connection timed out\n{host_line(server)}"
        assert seconds < 20
        assert server.wait_for(lambda e: e.get("event") == "stall" and e.get("step") == step)


def serve_once(listener, reply):
    """Accepts one connection on listener, sends reply, waits for the peer
    to close."""
    peer, _ = listener.accept()
    with peer:
        peer.sendall(reply)
        peer.settimeout(10)
        try:
            while peer.recv(4096):
                pass
        except OSError:
            pass


def tns_packet(packet_type, data=b""):
    """A packet as a listener sends it before the ACCEPT: a 2-byte length,
    no checksums."""
    return (8 + len(data)).to_bytes(2, "big") + b"\0\0" + bytes([packet_type]) + b"\0\0\0" + data


# (what the peer sends to the CONNECT, error_code, the text's start, words
# the text holds besides): the peers of a connect that fails, each text
# ending with the address tried.
PEER_REPLIES = [
    # Bytes no TNS packet starts with (an SSH server's banner).
    (b"SSH-2.0-OpenSSH_9.2\r\n" * 4, "3106", "NET: Net error 20", "(the peer did not answer as a TNS listener)"),
    # A REDIRECT that names no address (its data length 0).
    (tns_packet(5, b"\0\0"), "12533", "NET: Invalid redirect adress", ""),
    # A DATA packet, which no connect can be answered with.
    (tns_packet(6, b"\0\0"), "12561", "TNS:unknown error", ""),
]


@pytest.mark.parametrize("reply, code, text, words", PEER_REPLIES)
def test_network_texts_of_peers_name_the_address(reply, code, text, words):
    with socket.create_server(("127.0.0.1", 0)) as listener:
        port = listener.getsockname()[1]
        peer = threading.Thread(target=serve_once, args=(listener, reply))
        peer.start()
        try:
            error, _ = failure_of({"Direct": True, "DSN": f"127.0.0.1:{port}/test", "UserName": "scott",
                                   "Password": "tiger", "Connection Timeout": 5})
        finally:
            peer.join(30)
        assert str(error.error_code) == code, str(error)
        assert str(error).startswith(text), str(error)
        assert words in str(error)
        assert str(error).endswith("\n" + host_line(port))


# (scenario, error_code, the text's start): the test server's failures of
# a connect.
SERVER_FAILURES = [
    # A listener that refuses the service.
    ("refuse-12514", "12514", "ORA-12514: TNS:listener does not currently know of service"),
    # A server that does not prove it holds the password verifier.
    ("svrresponse-bad", "28041", "NET: The server's logon response does not match the password verifier"),
    ("svrresponse-none", "28041", "NET: The server sent no logon response to prove the password verifier"),
]


@pytest.mark.parametrize("scenario, code, text", SERVER_FAILURES)
def test_network_texts_name_the_address(scenario, code, text):
    with ServerProcess(scenario, users=[SCOTT]) as server:
        error, _ = failure_of(keys(server, "direct"))
        assert str(error.error_code) == code, str(error)
        assert str(error).startswith(text), str(error)
        assert str(error).endswith("\n" + host_line(server))


class SigintAfter:
    """SIGINT to this process `seconds` after entering, with Python's own
    handler in place (a run started in the background inherits SIGINT
    ignored); the seconds from entering to leaving in `elapsed`."""

    def __init__(self, seconds):
        self.seconds = seconds
        self.elapsed = None

    def __enter__(self):
        assert threading.current_thread() is threading.main_thread()
        self.previous = signal.signal(signal.SIGINT, signal.default_int_handler)
        self.timer = threading.Timer(self.seconds, os.kill, (os.getpid(), signal.SIGINT))
        self.start = time.monotonic()
        self.timer.start()
        return self

    def __exit__(self, *exc):
        self.elapsed = time.monotonic() - self.start
        self.timer.join()
        signal.signal(signal.SIGINT, self.previous)


def test_ctrl_c_on_a_server_that_does_not_answer_the_break():
    """The server reads the break only once a 30-second call is over: a few
    seconds after Ctrl-C the connection is dropped and KeyboardInterrupt
    raised; later calls fail as on a lost connection."""
    with ServerProcess("latebreak", users=[SCOTT], read_timeout=60) as server:
        conn = oracle.connect(**keys(server, "direct"))
        try:
            cursor = conn.cursor()
            with SigintAfter(0.5) as interrupt:
                with pytest.raises(KeyboardInterrupt):
                    cursor.execute("begin DBMS_SESSION.SLEEP(30); end;")
                    time.sleep(0)
            assert interrupt.elapsed < 20
            with pytest.raises(oracle.DatabaseError) as caught:
                cursor.execute("select 1 from dual")
            assert str(caught.value.error_code) in ("3113", "3114"), str(caught.value)
        finally:
            try:
                conn.close()
            except oracle.DatabaseError:
                pass


def test_ctrl_c_while_waiting_for_a_connection_another_thread_holds(home):
    with ServerProcess(users=[SCOTT]) as server:
        conn = oracle.connect(**keys(server, home))
        try:
            inside = threading.Event()
            outcome = []

            def long_call():
                cursor = conn.cursor()
                inside.set()
                cursor.execute("begin DBMS_SESSION.SLEEP(3); end;")
                outcome.append("done")

            holder = threading.Thread(target=long_call)
            holder.start()
            inside.wait()
            time.sleep(0.3)
            with SigintAfter(0.3) as interrupt:
                with pytest.raises(KeyboardInterrupt):
                    conn.cursor()
                    time.sleep(0)
            # Heard while the other call still runs, not when it ends.
            assert interrupt.elapsed < 2.0
            holder.join(30)
            assert outcome == ["done"]
            cursor = conn.cursor()
            cursor.execute("select 1 from dual")
            assert len(cursor.fetchall()) == 1
        finally:
            conn.close()
