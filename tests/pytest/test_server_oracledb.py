"""python-oracledb (thin mode), a client written apart from this project,
against the test server: it gets through CONNECT, the network services
exchange, both negotiations and its logon, which the shared server (no
users) refuses with ORA-01017."""

import pytest

oracledb = pytest.importorskip("oracledb")

# Service-name words under which python-oracledb reaches its logon.
REACHES_LOGON = [
    "",
    "ttc-13",
    "ttc-14",
    "ttc-21",
    "tns-315",
    # It overruns a granted SDU of 1024 (see test_overrun_of_the_sdu_is_caught).
    "sdu-1024.sdulax",
    "resend",
    "resend-3",
    "redirect.splitredirect",
    "redirect-2.splitredirect.ttc-13",
    # Long enough that the connect data leaves the CONNECT packet.
    "tns-318.sdu-8192.tdu-65535.charset-873.ncharset-2000",
]


def connect(server, words, port=None):
    service = f"test.{words}" if words else "test"
    return oracledb.connect(user="scott", password="tiger",
                            dsn=f"{server.host}:{port or server.port}/{service}")


def conn_events(server, conn):
    return [e for e in server.events() if e["conn"] == conn]


@pytest.mark.parametrize("words", REACHES_LOGON)
def test_connect_reaches_logon(tns_server, words):
    seen = {e["conn"] for e in tns_server.events()}
    with pytest.raises(oracledb.DatabaseError) as raised:
        connect(tns_server, words)
    error = raised.value.args[0]
    assert error.full_code == "ORA-01017"
    assert error.message.startswith("ORA-01017: invalid username/password")
    call = tns_server.wait_for(lambda e: e["event"] == "logon" and e.get("result") == "refused"
                               and e["conn"] not in seen)
    assert call is not None
    names = [e["event"] for e in conn_events(tns_server, call["conn"])
             if e["event"] not in ("connect", "resend")]
    assert names[:8] == ["accept", "ano", "protocol", "datatypes", "logon", "logon", "logon",
                         "error"]


def test_long_connect_data_travels_in_data(tns_server):
    with pytest.raises(oracledb.DatabaseError):
        connect(tns_server, REACHES_LOGON[-1])
    assert tns_server.wait_for(lambda e: e["event"] == "connect" and e["inline"] == "False")


def test_redirect_is_followed_to_the_second_listener(tns_server):
    with pytest.raises(oracledb.DatabaseError) as raised:
        connect(tns_server, "redirect.splitredirect.ttc-14")
    assert raised.value.args[0].full_code == "ORA-01017"
    event = tns_server.wait_for(lambda e: e["event"] == "datatypes" and e["listener"] == "second")
    assert event is not None


@pytest.mark.parametrize("err", [12514, 12505, 12518, 1153])
def test_refusal_names_the_listeners_error(tns_server, err):
    with pytest.raises(oracledb.Error) as raised:
        connect(tns_server, f"refuse-{err}")
    assert f"ORA-{err}" in str(raised.value)


def test_unknown_service_is_refused(tns_server):
    with pytest.raises(oracledb.Error) as raised:
        oracledb.connect(user="scott", password="tiger",
                         dsn=f"{tns_server.host}:{tns_server.port}/nosuch")
    assert "ORA-12514" in str(raised.value)


def test_command_line_scenario(start_server):
    server = start_server("ttc-13.resend")
    with pytest.raises(oracledb.DatabaseError) as raised:
        connect(server, "")
    assert raised.value.args[0].full_code == "ORA-01017"
    events = server.events()
    assert [e["event"] for e in events if e["event"] in ("resend", "accept")] == ["resend", "accept"]
    assert any(e["event"] == "protocol" and e["field_version"] == "7" for e in events)


def test_overrun_of_the_sdu_is_caught(tns_server):
    """python-oracledb 1.2.1 sends its data-type message in one DATA packet
    longer than a granted SDU of 1024: the server records the violation and
    ends the connection, which the client reports as DPY-4011."""
    seen = {e["conn"] for e in tns_server.events()}
    with pytest.raises(oracledb.DatabaseError) as raised:
        connect(tns_server, "sdu-1024")
    assert raised.value.args[0].full_code == "DPY-4011"
    event = tns_server.wait_for(lambda e: e["event"] == "sdu-violation" and e["conn"] not in seen)
    assert event is not None and event["sdu"] == "1024" and int(event["length"]) > 1024
