"""One client connection: the CONNECT exchange up to ACCEPT (or REFUSE,
REDIRECT, RESEND), then the TTC phases in order.

A later step adds a phase by putting it in PHASES: network encryption and
integrity (run first when the ACCEPT asked for it), logon, statements.
"""

import socket

from . import alerts, ano, anocrypto, calls, execute, faults, lob, logon, negotiation, packets, version
from . import cursorexpr, dbmsdescribe, describe, legacycalls, objects, procs, sqlengine
from .packets import PacketChannel, ConnectRequest
from .ttc import TtcReader
from . import dblinks, schemaobjects

# The network services exchange runs first, when the client starts it.
PHASES = (ano.negotiate, negotiation.protocol, negotiation.data_types, calls.serve)
# The step of `stall-STEP` that leaves a phase's message unanswered.
PHASE_STEPS = {ano.negotiate: "ano", negotiation.protocol: "protocol", negotiation.data_types: "datatypes"}

# The logon and the calls of a logged-on session (commit, rollback, ping,
# logoff) join the function table.
calls.FUNCTIONS.update(logon.FUNCTIONS)
# Statements: execute, fetch, cursors, describe; commit, rollback and
# logoff reach the SQL engine too.
calls.FUNCTIONS.update(execute.FUNCTIONS)
calls.PIGGYBACKS.update(execute.PIGGYBACKS)
# The describe by position of servers before release 8.0 (43).
calls.FUNCTIONS.update(legacycalls.FUNCTIONS)
calls.FUNCTIONS.update(version.FUNCTIONS)
# The describe call (119), and the stored code it describes.
calls.FUNCTIONS.update(describe.FUNCTIONS)
sqlengine.CODE_HOOKS.append(describe.on_code_ddl)
sqlengine.CODE_HOOKS.append(procs.on_code_ddl)
sqlengine.CALL_HOOKS.append(procs.call_stored)
# Database links, views, synonyms in FROM, outer joins; the dictionary rows
# of code, synonyms and links (after the describe module's code hook).
dblinks.install()
schemaobjects.install()
sqlengine.DECLARE_HOOKS.append(procs.declare_table)
# LOB calls, the batched free of temporary LOBs, directories and BFILENAME.
lob.install()
objects.install()
# DBMS_ALERT and DBMS_PIPE.
alerts.install()
# DBMS_DESCRIBE.DESCRIBE_PROCEDURE.
dbmsdescribe.install()
# CURSOR expressions in select lists.
cursorexpr.install()

# ACCEPT connect flags: 0x04 says network services are not wanted, so no
# client starts the encryption exchange.
ACCEPT_FLAGS_NO_ANO = 0x04
ACCEPT_FLAGS_ANO = 0x01
MIN_SDU = 256
# TNS:versions are incompatible
ERR_VERSIONS = 12618


class Session:
    def __init__(self, server, listener, sock, conn_id):
        self.server = server
        self.listener = listener
        self.conn_id = conn_id
        self.sock = sock
        self.channel = PacketChannel(sock)
        self.reader = TtcReader(self.channel, self.log)
        self.scenario = listener.defaults
        self.sdu = packets.DATA_HEADER_SIZE + MIN_SDU
        self.accepted = False
        self.negotiated = False
        self.asked_ano = False
        self.logon = None           # logon.LogonState between the two rounds
        # The first round of the session's logon, kept while logged on: a
        # password change in the session is a second round on it.
        self.session_logon = None
        self.user = None            # the logged-on user's name
        self.combined_key = b""     # the last logon's combined session key
        self.serial = 0
        self.client_ccaps = b""    # the client's compile-time capabilities
        self.server_ccaps = b""    # the server's, as the protocol reply sent them
        self.codec = "utf-8"        # the client's character set (negotiation.CLIENT_CODECS)
        self.sql = None             # execute.SqlState once a statement ran
        # faults.send: the duplicate reply of `twice-C`.
        self.twice_armed = False
        self.twice_done = False
        self.twice_late = None
        self.twice_seen = 0
        # faults.stall_call: function calls since the logon, for `stallcall-N`.
        self.calls_after_logon = 0
        # calls.held_by_break: the call of `holdcode-C` came.
        self.held_done = False
        # calls.serve_one: a call's first byte has been read (a break read
        # before it comes between calls).
        self.in_call = False

    def log(self, event, **fields):
        self.server.log(self.conn_id, self.listener.name, event, fields)

    def send(self, writer):
        faults.send(self, bytes(writer.buf))

    def run(self):
        try:
            if self.connect():
                for phase in PHASES:
                    faults.stall(self, PHASE_STEPS.get(phase))
                    phase(self)
        except packets.PeerClosed as exc:
            self.log("closed", reason=str(exc))
        except socket.timeout:
            self.log("closed", reason="read timed out")
        except anocrypto.ProtectionError as exc:
            self.log("protection-error", code=exc.code, reason=str(exc))
        except packets.SduViolation as exc:
            self.log("sdu-violation", length=exc.length, sdu=exc.sdu)
            self._send_eof()
        except packets.ProtocolError as exc:
            self.log("protocol-error", reason=str(exc))
            if self.accepted:
                self._send_eof()
        except OSError as exc:
            self.log("closed", reason=f"socket error: {exc}")
        except Exception as exc:    # a fault of the server: logged, the connection ends
            self.log("internal-error", reason=f"{type(exc).__name__}: {exc}")
        finally:
            if self.sql is not None:
                # An open transaction of a connection that went away is
                # rolled back, as a server does for a dead session.
                self.log("session-end", how="lost", open=self.sql.engine.in_transaction)
                self.sql.close()
                self.sql = None
            try:
                self.sock.close()
            except OSError:
                pass

    def _send_eof(self):
        try:
            self.channel.write_data(b"", self.sdu, packets.DATA_FLAGS_EOF)
            packets.close_gently(self.sock)
        except OSError:
            pass

    def connect(self):
        resent = 0
        while True:
            packet = self.channel.read()
            if packet.type != packets.CONNECT:
                raise packets.ProtocolError(f"expected CONNECT, got packet type {packet.type}")
            request = ConnectRequest(packet)
            if request.data_length and not request.inline:
                request.read_separate_data(self.channel)
            self.log("connect", version=request.version, lowest=request.lowest_version,
                     sdu=request.sdu, tdu=request.tdu, data=len(request.connect_data),
                     inline=request.inline, flags=f"{request.flags0:#x}")
            try:
                target = self.server.resolve(self.listener, request.connect_data)
            except Refusal as refusal:
                return self.refuse(refusal.err, refusal.reason)
            scenario = target.scenario
            if resent < scenario.resend:
                resent += 1
                self.log("resend", count=resent)
                self.channel.write(packets.RESEND, b"")
                continue
            self.scenario = scenario
            if scenario.refuse >= 0:
                return self.refuse(scenario.refuse, "scenario")
            if scenario.redirect > 0:
                return self.redirect(target, request)
            if request.version < packets.LOWEST_VERSION or request.lowest_version > scenario.tns:
                return self.refuse(ERR_VERSIONS, f"client version {request.version}")
            faults.stall(self, "accept")
            return self.accept(request, scenario)

    def redirect(self, target, request):
        address, data = self.server.redirect_target(target, request.connect_data)
        body = packets.redirect_data(address, data)
        inline = not target.scenario.splitredirect
        self.log("redirect", address=address, inline=inline)
        self.channel.write(packets.REDIRECT, packets.redirect_body(body, inline))
        if not inline:
            self.channel.write_data(body, 0xFFFF)
        packets.close_gently(self.sock)
        return False

    def refuse(self, err, reason):
        self.log("refuse", err=err, reason=reason)
        self.channel.write(packets.REFUSE, packets.refuse_body(packets.refuse_text(err)))
        packets.close_gently(self.sock)
        return False

    def accept(self, request, scenario):
        version = min(request.version, scenario.tns)
        sdu = max(MIN_SDU, min(request.sdu or scenario.sdu, scenario.sdu))
        tdu = max(MIN_SDU, min(request.tdu or scenario.tdu, scenario.tdu))
        # 0x01 with the second byte clear asks for the network services
        # exchange; 0x04 (in both) says it is not wanted.
        self.asked_ano = scenario.asks_ano
        flags = ACCEPT_FLAGS_ANO if self.asked_ano else ACCEPT_FLAGS_NO_ANO
        self.channel.write(packets.ACCEPT, packets.accept_body(
            version, sdu, tdu, flags, 0 if self.asked_ano else ACCEPT_FLAGS_NO_ANO))
        self.channel.large_lengths = version >= packets.LARGE_SDU_VERSION
        self.channel.sdu_limit = None if scenario.sdulax else sdu
        self.channel.tamper = scenario.tamper
        self.channel.on_tamper = lambda number: self.log("tamper", packet=number)
        # A peer never takes a DATA packet over either value.
        self.sdu = min(sdu, tdu)
        self.accepted = True
        self.log("accept", version=version, sdu=sdu, tdu=tdu)
        return True


class Refusal(Exception):
    def __init__(self, err, reason):
        super().__init__(reason)
        self.err = err
        self.reason = reason
