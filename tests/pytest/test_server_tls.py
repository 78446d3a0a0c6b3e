"""The test server over TLS (TCPS), with certificates made for the session
by certs.py: Python's ssl module as the client checks the certificates
(trusted, self-signed, expired, for another host, or asked for another
name) and then runs TNS over the TLS connection exactly as over TCP;
python-oracledb reaches its logon call over TCPS.  The verification
outcomes expected are OpenSSL's own verify results (the client's side
decides, not the server)."""

import datetime
import os
import ssl
import subprocess
import sys

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec

from harness import SCRIPT, ServerProcess
from rawtns import (ACCEPT, REDIRECT, REFUSE, RawTns, UNSERVED_CALL, function_call, negotiate,
                    read_error_block)

CERTS_SCRIPT = os.path.join(os.path.dirname(SCRIPT), "certs.py")


def client_context(cafile, strict_eof=False):
    """What a careful client does: trust only cafile, check the host name;
    with strict_eof, take a TCP close without close_notify as an error, as
    OpenSSL 3 does unless told otherwise."""
    context = ssl.create_default_context(cafile=cafile)
    assert context.check_hostname and context.verify_mode == ssl.CERT_REQUIRED
    if strict_eof:
        context.options &= ~ssl.OP_IGNORE_UNEXPECTED_EOF
    return context


def events_of(server, conn):
    return [e for e in server.events() if e["conn"] == conn]


# The certificates ---------------------------------------------------------

def load(path):
    with open(path, "rb") as source:
        return x509.load_pem_x509_certificate(source.read())


def test_certificates_have_the_asked_for_names_and_validity(tls_certs):
    now = datetime.datetime.utcnow()
    ca = load(tls_certs.ca_cert)
    assert ca.extensions.get_extension_for_class(x509.BasicConstraints).value.ca
    for path in (tls_certs.ca_cert, tls_certs.server_cert, tls_certs.untrusted_cert,
                 tls_certs.otherhost_cert):
        cert = load(path)
        # From yesterday (a clock a little behind still accepts it) for 30
        # days.  The certificates are made once for the whole run, which may
        # have begun long before this test: their age only bounds "yesterday".
        assert (cert.not_valid_after - cert.not_valid_before).total_seconds() == pytest.approx(31 * 86400, abs=2)
        age = (now - cert.not_valid_before).total_seconds() - 86400
        assert -5 <= age <= 3600
        assert isinstance(cert.signature_hash_algorithm, hashes.SHA256)
        assert isinstance(cert.public_key().curve, ec.SECP256R1)
    server = load(tls_certs.server_cert)
    names = server.extensions.get_extension_for_class(x509.SubjectAlternativeName).value
    assert names.get_values_for_type(x509.DNSName) == ["localhost"]
    assert [str(ip) for ip in names.get_values_for_type(x509.IPAddress)] == ["127.0.0.1"]
    assert server.issuer == ca.subject
    assert server.subject.rfc4514_string() == tls_certs.server_dn
    untrusted = load(tls_certs.untrusted_cert)
    assert untrusted.issuer == untrusted.subject == server.subject
    assert load(tls_certs.expired_cert).not_valid_after < now
    assert os.stat(tls_certs.server_key).st_mode & 0o077 == 0


def test_command_line_writes_the_manifest(tmp_path):
    out = tmp_path / "made"
    done = subprocess.run(
        [sys.executable, CERTS_SCRIPT, "--out", str(out), "--host", "db.example.test",
         "--host", "localhost", "--ip", "127.0.0.1", "--ip", "::1",
         "--subject", "CN=db.example.test,O=Example,C=US", "--key-type", "rsa2048"],
        capture_output=True, timeout=60, text=True, check=True)
    with open(out / "manifest.txt", encoding="utf-8") as source:
        manifest = source.read()
    assert done.stdout == manifest
    fields = dict(line.split("=", 1) for line in manifest.splitlines())
    assert fields["server_dn"] == "CN=db.example.test,O=Example,C=US"
    for key, value in fields.items():
        if key.endswith(("_cert", "_key", "_dir")):
            assert os.path.isabs(value) and os.path.exists(value), key
    server = load(fields["server_cert"])
    names = server.extensions.get_extension_for_class(x509.SubjectAlternativeName).value
    assert names.get_values_for_type(x509.DNSName) == ["db.example.test", "localhost"]
    assert [str(ip) for ip in names.get_values_for_type(x509.IPAddress)] == ["127.0.0.1", "::1"]
    assert server.public_key().key_size == 2048


@pytest.mark.parametrize("arguments", [
    ["--ip", "localhost"],
    ["--host", "two words"],
    ["--subject", "not a DN"],
    ["--key-type", "dsa"],
])
def test_certs_bad_command_line_is_refused(tmp_path, arguments):
    done = subprocess.run([sys.executable, CERTS_SCRIPT, "--out", str(tmp_path / "x"), *arguments],
                          capture_output=True, timeout=60, text=True)
    assert done.returncode == 2
    assert "Traceback" not in done.stderr
    assert not (tmp_path / "x" / "manifest.txt").exists()


# Verification by the client -----------------------------------------------

# (certificate the server presents, name the client expects, the OpenSSL
# verify result the client reports and the alert it sends for it, as the
# server logs it; None when the handshake completes).  Alerts: RFC 8446
# section 6.2, unknown_ca for a chain to no trust anchor, certificate_expired,
# bad_certificate for the rest.
VERIFY_CASES = [
    ("server", "localhost", None, None),
    ("server", "127.0.0.1", None, None),
    ("server", "other.invalid", "Hostname mismatch", "ALERT_BAD_CERTIFICATE"),
    ("untrusted", "localhost", "self-signed certificate", "ALERT_UNKNOWN_CA"),
    ("expired", "localhost", "certificate has expired", "ALERT_CERTIFICATE_EXPIRED"),
    # Its subject CN says localhost, but a certificate with DNS names is
    # matched on those alone (RFC 6125 section 6.4.4).
    ("otherhost", "localhost", "Hostname mismatch", "ALERT_BAD_CERTIFICATE"),
    ("otherhost", "127.0.0.1", "IP address mismatch", "ALERT_BAD_CERTIFICATE"),
]


@pytest.fixture(scope="module")
def servers_by_cert(tls_certs):
    """One TCPS server per certificate, started when first asked for."""
    started = {}

    def get(name):
        if name not in started:
            started[name] = ServerProcess(
                timeout=120, tls_cert=getattr(tls_certs, f"{name}_cert"),
                tls_key=getattr(tls_certs, f"{name}_key")).start()
        return started[name]

    yield get
    for server in started.values():
        server.stop()


@pytest.mark.parametrize("cert,hostname,failure,alert", VERIFY_CASES,
                         ids=[f"{c[0]}-{c[1]}" for c in VERIFY_CASES])
def test_client_verification(tls_certs, servers_by_cert, cert, hostname, failure, alert):
    server = servers_by_cert(cert)
    seen = {e["conn"] for e in server.events()}
    context = client_context(tls_certs.ca_cert)
    if failure is None:
        with RawTns(server.host, server.port, ssl_context=context,
                    server_hostname=hostname) as client:
            assert client.connect("test", 318)[0] == ACCEPT
        return
    with pytest.raises(ssl.SSLCertVerificationError) as raised:
        RawTns(server.host, server.port, ssl_context=context, server_hostname=hostname)
    assert failure in raised.value.verify_message
    # The server logs the client's alert and the connection ends there.
    error = server.wait_for(lambda e: e["conn"] not in seen and e["event"] == "tls-error")
    assert error is not None and error["reason"].endswith(alert)
    assert [e["event"] for e in events_of(server, error["conn"])] == ["tls-error"]


def test_unverified_client_reaches_the_untrusted_server(tls_certs, servers_by_cert):
    """The same handshake with verification off completes: the failures
    above come from the client's checks, not from a broken certificate."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    server = servers_by_cert("untrusted")
    with RawTns(server.host, server.port, ssl_context=context) as client:
        assert client.connect("test", 318)[0] == ACCEPT


# TNS over TLS -------------------------------------------------------------

@pytest.mark.parametrize("version,tls_version", [(314, "TLSv1_2"), (318, "TLSv1_3")])
def test_full_exchange_over_tls(tls_server, tls_certs, version, tls_version):
    seen = {e["conn"] for e in tls_server.events()}
    context = client_context(tls_certs.ca_cert)
    context.maximum_version = getattr(ssl.TLSVersion, tls_version)
    tls_version = tls_version.replace("_", ".")
    with RawTns(tls_server.host, tls_server.port, ssl_context=context,
                server_hostname="localhost") as client:
        assert client.sock.version() == tls_version
        assert client.connect("test", version)[0] == ACCEPT
        negotiate(client, 18)
        client.send_data(function_call(UNSERVED_CALL))
        assert read_error_block(client.recv_data(), "wide", 18)[0] == 3001
    tls = tls_server.wait_for(lambda e: e["event"] == "tls" and e["conn"] not in seen)
    assert tls["sni"] == "localhost" and tls["version"] == tls_version
    names = [e["event"] for e in events_of(tls_server, tls["conn"])]
    assert names[:3] == ["tls", "connect", "accept"]


def test_refusal_over_tls_ends_with_close_notify(tls_server, tls_certs):
    """After the REFUSE the server ends TLS with close_notify: a client that
    rejects a bare TCP close (a truncation) reads a clean end of stream."""
    context = client_context(tls_certs.ca_cert, strict_eof=True)
    with RawTns(tls_server.host, tls_server.port, ssl_context=context,
                server_hostname="localhost", strict_eof=True) as client:
        ptype, _, raw = client.connect("test.refuse-12514", 318)
        assert ptype == REFUSE and b"(ERR=12514)" in raw
        assert client.sock.recv(1) == b""


def test_redirect_names_a_tcps_address(tls_server, tls_certs):
    context = client_context(tls_certs.ca_cert)
    with RawTns(tls_server.host, tls_server.port, ssl_context=context,
                server_hostname="localhost") as client:
        ptype, _, raw = client.connect("test.redirect", 318)
        assert ptype == REDIRECT
    address = f"(ADDRESS=(PROTOCOL=TCPS)(HOST=127.0.0.1)(PORT={tls_server.second_port}))"
    assert raw[10:10 + len(address)].decode() == address
    with RawTns(tls_server.host, tls_server.second_port, ssl_context=context,
                server_hostname="localhost") as client:
        assert client.connect("test", 318)[0] == ACCEPT


# Handshake failures end one connection ------------------------------------

def test_plain_tns_to_a_tls_listener_is_dropped(tls_server, tls_certs):
    seen = {e["conn"] for e in tls_server.events()}
    with RawTns(tls_server.host, tls_server.port) as client:
        client.send_connect(RawTns.descriptor("test", tls_server.port), 318)
        assert client.closed_by_server()
    error = tls_server.wait_for(lambda e: e["event"] == "tls-error" and e["conn"] not in seen)
    assert error is not None and error["reason"]
    # The listener goes on serving.
    with RawTns(tls_server.host, tls_server.port, ssl_context=client_context(tls_certs.ca_cert),
                server_hostname="localhost") as client:
        assert client.connect("test", 318)[0] == ACCEPT


def test_silent_client_times_out_in_the_handshake(start_server, tls_certs):
    server = start_server(read_timeout=0.3, tls_cert=tls_certs.server_cert,
                          tls_key=tls_certs.server_key)
    with RawTns(server.host, server.port) as client:
        assert client.closed_by_server()
    assert server.wait_for(lambda e: e["event"] == "tls-error"
                           and e["reason"] == "handshake timed out")


@pytest.mark.parametrize("make_arguments", [
    lambda c: ["--tls-cert", c.server_cert],
    lambda c: ["--tls-key", c.server_key],
    lambda c: ["--tls-cert", c.server_cert, "--tls-key", c.untrusted_key],
    lambda c: ["--tls-cert", c.server_cert + ".missing", "--tls-key", c.server_key],
    lambda c: ["--tls-cert", c.manifest, "--tls-key", c.server_key],
], ids=["cert-alone", "key-alone", "key-of-another", "missing-file", "not-pem"])
def test_bad_tls_command_line_is_refused(tls_certs, make_arguments):
    done = subprocess.run([sys.executable, SCRIPT, "--timeout", "5",
                           *make_arguments(tls_certs)], capture_output=True, timeout=10)
    assert done.returncode == 2
    assert b"LISTENING" not in done.stdout
    assert b"Traceback" not in done.stderr


# python-oracledb over TCPS ------------------------------------------------

@pytest.fixture
def oracledb():
    return pytest.importorskip("oracledb")


def tcps_connect(oracledb, server, dsn_tail="", dsn=None, **params):
    return oracledb.connect(user="scott", password="tiger",
                            dsn=dsn or f"tcps://{server.host}:{server.port}/test{dsn_tail}",
                            **params)


# python-oracledb 1.2.1 reads the trust anchors from ewallet.pem in the
# wallet folder; without one it uses the system's trust store.
# (words after the service name, where the wallet and the DN are given)
REACHES_LOGON_TCPS = [
    ("", "wallet"),
    (".ttc-13", "wallet"),
    (".redirect.splitredirect", "wallet"),
    ("", "easy connect DN"),
    ("", "descriptor"),
]


@pytest.mark.parametrize("words,how", REACHES_LOGON_TCPS)
def test_oracledb_reaches_logon_over_tcps(oracledb, tls_server, tls_certs, words, how):
    seen = {e["conn"] for e in tls_server.events()}
    wallet = tls_certs.wallet_dir
    with pytest.raises(oracledb.DatabaseError) as raised:
        if how == "wallet":
            tcps_connect(oracledb, tls_server, words, wallet_location=wallet)
        elif how == "easy connect DN":
            dn = tls_certs.server_dn
            tcps_connect(oracledb, tls_server, f'{words}?ssl_server_cert_dn="{dn}"',
                         wallet_location=wallet)
        else:
            tcps_connect(oracledb, tls_server, dsn=(
                f"(DESCRIPTION=(ADDRESS=(PROTOCOL=TCPS)(HOST={tls_server.host})"
                f"(PORT={tls_server.port}))(CONNECT_DATA=(SERVICE_NAME=test{words}))"
                f'(SECURITY=(SSL_SERVER_CERT_DN="{tls_certs.server_dn}")'
                f"(MY_WALLET_DIRECTORY={wallet})))"))
    # The shared server has no users: the logon is refused.
    assert raised.value.args[0].full_code == "ORA-01017"
    call = tls_server.wait_for(lambda e: e["event"] == "logon" and e["conn"] not in seen)
    assert call is not None
    names = [e["event"] for e in events_of(tls_server, call["conn"])]
    assert names[:7] == ["tls", "connect", "accept", "ano", "protocol", "datatypes", "logon"]


# (certificate the server presents, what the client is given, words of
# OpenSSL's verify result or of the client's own DN check in its error)
ORACLEDB_REJECTS = [
    # No wallet: the system's trust store, which does not hold the test CA.
    ("server", {}, "unable to get local issuer certificate"),
    ("untrusted", {"wallet": True}, "self-signed certificate"),
    ("expired", {"wallet": True}, "certificate has expired"),
    ("otherhost", {"wallet": True}, "IP address mismatch"),
    ("server", {"wallet": True, "dn": "CN=other.invalid,O=KX tests"}, "DPY-6002"),
]


@pytest.mark.parametrize("cert,given,words", ORACLEDB_REJECTS,
                         ids=["no-wallet", "untrusted", "expired", "otherhost", "wrong-dn"])
def test_oracledb_rejects_what_it_must(oracledb, servers_by_cert, tls_certs, cert, given, words):
    server = servers_by_cert(cert)
    tail = f'?ssl_server_cert_dn="{given["dn"]}"' if "dn" in given else ""
    params = {"wallet_location": tls_certs.wallet_dir} if given.get("wallet") else {}
    with pytest.raises(oracledb.OperationalError) as raised:
        tcps_connect(oracledb, server, tail, **params)
    assert words in str(raised.value)


@pytest.mark.parametrize("order", ["as-given", "reversed"])
def test_oracledb_matches_the_dn_in_place_of_the_host_name(oracledb, servers_by_cert, tls_certs,
                                                           order):
    """Given a DN, python-oracledb accepts a certificate for another host
    whose subject matches it, in either order of its parts."""
    parts = tls_certs.server_dn.split(",")
    dn = ",".join(parts if order == "as-given" else reversed(parts))
    with pytest.raises(oracledb.DatabaseError) as raised:
        tcps_connect(oracledb, servers_by_cert("otherhost"), f'?ssl_server_cert_dn="{dn}"',
                     wallet_location=tls_certs.wallet_dir)
    assert raised.value.args[0].full_code == "ORA-01017"
