"""TLS for the listeners (TCPS): each accepted connection is wrapped on the
server side before a byte of TNS is read, and TNS then runs over it exactly
as over plain TCP.

The handshake runs in the connection's own thread under the read time-out,
so a client that never finishes it holds up only itself; a failed
handshake ends that connection and is logged as `tls-error`.
"""

import socket
import ssl

# RFC 8996 retires TLS 1.0 and 1.1.
MINIMUM_VERSION = ssl.TLSVersion.TLSv1_2


class TlsSetupError(Exception):
    """The certificate or key cannot be loaded; the server does not start."""


def server_context(cert_file, key_file):
    """A server context presenting cert_file (PEM, the leaf first, any
    intermediates after it) with key_file (PEM, unencrypted).  Clients
    present no certificate."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = MINIMUM_VERSION
    try:
        context.load_cert_chain(cert_file, key_file)
    except (OSError, ssl.SSLError) as exc:
        raise TlsSetupError(f"cannot load {cert_file} with {key_file}: {exc}") from None
    context.sni_callback = _remember_server_name
    return context


def _remember_server_name(sock, name, _context):
    # Any name is served; the log shows which one the client asked for.
    sock.server_name_seen = name


def handshake(context, sock):
    """The TLS socket over sock after a completed handshake; on failure sock
    is closed and HandshakeFailed says why."""
    try:
        wrapped = context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
    except (OSError, ValueError) as exc:
        sock.close()
        raise HandshakeFailed(str(exc)) from None
    try:
        wrapped.do_handshake()
    except socket.timeout:
        wrapped.close()
        raise HandshakeFailed("handshake timed out") from None
    except (OSError, ValueError) as exc:
        wrapped.close()
        raise HandshakeFailed(describe(exc)) from None
    return wrapped


def describe(exc):
    """A one-line reason: OpenSSL's reason code when there is one (such as
    TLSV1_ALERT_UNKNOWN_CA, the alert of a client that did not trust us)."""
    if isinstance(exc, ssl.SSLError) and exc.reason:
        return exc.reason
    return str(exc) or type(exc).__name__


def session_fields(sock):
    """What the log records of a completed handshake."""
    cipher = sock.cipher()
    return {"version": sock.version(), "cipher": cipher[0] if cipher else "-",
            "sni": getattr(sock, "server_name_seen", None) or "-"}


class HandshakeFailed(Exception):
    """The client's TLS handshake did not complete."""
