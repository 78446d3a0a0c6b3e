#!/usr/bin/env python3
"""Starts the TNS test server on a loopback port.

    python3 tests/server/tns_server.py --port 0 --port-file F --timeout 60 \
        [--scenario WORDS] [--log FILE] [--tls-cert FILE --tls-key FILE] [--users FILE]

With --tls-cert and --tls-key both listeners speak TCPS: TLS first, then
TNS over it.  Once both listeners are bound, F holds the main port on its first line and
the second (redirect target) listener's port on its second line, and the
same two numbers are printed as "LISTENING <host> <port> <second port>".
The process exits after --timeout seconds, on SIGTERM or SIGINT, or when
the process that started it has exited.  SIGUSR1 drops every connection
it serves at that moment.
"""

import argparse
import ipaddress
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from tnsserver import execute, tls, users         # noqa: E402
from tnsserver.listener import TnsServer          # noqa: E402
from tnsserver.scenario import Scenario, ScenarioError, apply_words   # noqa: E402


def loopback(text):
    if not ipaddress.ip_address(text).is_loopback:
        raise argparse.ArgumentTypeError("the test server listens on loopback addresses only")
    return text


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", type=loopback, default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file")
    parser.add_argument("--timeout", type=float, default=60.0,
                        help="seconds after which the server exits")
    parser.add_argument("--read-timeout", type=float, default=10.0,
                        help="seconds one socket read may wait")
    parser.add_argument("--scenario", default="",
                        help='words such as "refuse-12514" or "ttc-13.errors-old"')
    parser.add_argument("--service", default="test", help="the service name (and SID) served")
    parser.add_argument("--log", help="file the connection events are appended to")
    parser.add_argument("--verbose", action="store_true", help="events to standard output too")
    parser.add_argument("--tls-cert", help="PEM certificate (chain) the TCPS listeners present")
    parser.add_argument("--tls-key", help="PEM private key of --tls-cert, unencrypted")
    parser.add_argument("--users", help="JSON file of the users who may log on (README.md)")
    parser.add_argument("--call-timeout", type=float, default=execute.CALL_TIMEOUT,
                        help="seconds one call may run before it ends in ORA-01013")
    args = parser.parse_args(argv)
    try:
        scenario = apply_words(Scenario(), args.scenario)
    except ScenarioError as exc:
        parser.error(str(exc))
    tls_context = None
    if (args.tls_cert is None) != (args.tls_key is None):
        parser.error("--tls-cert and --tls-key go together")
    if args.tls_cert is not None:
        try:
            tls_context = tls.server_context(args.tls_cert, args.tls_key)
        except tls.TlsSetupError as exc:
            parser.error(str(exc))

    table = None
    if args.users is not None:
        try:
            table = users.load(args.users)
        except users.UsersError as exc:
            parser.error(str(exc))
    execute.CALL_TIMEOUT = args.call_timeout
    server = TnsServer(args.host, args.port, scenario, args.service, args.timeout,
                       args.read_timeout, args.log, args.verbose, tls_context, table)
    signal.signal(signal.SIGTERM, lambda *_: server.stop())
    signal.signal(signal.SIGINT, lambda *_: server.stop())
    signal.signal(signal.SIGUSR1, lambda *_: server.drop_connections_soon())
    if args.port_file:
        server.write_port_file(args.port_file)
    print(f"LISTENING {args.host} {server.main.port} {server.second.port}"
          f"{' TCPS' if tls_context else ''}", flush=True)
    server.serve()
    return 0


if __name__ == "__main__":
    sys.exit(main())
