"""Scenario words: how one listener, or one connection, is to behave.

A scenario is written as words joined by "." (no spaces, no parentheses,
so it fits in a SERVICE_NAME or SID): "refuse-12514", "ttc-13.errors-old",
"redirect.resend-2".  A word is a name, or a name, "-" and a whole number.
The command line's --scenario gives the defaults of the main listener; the
words after the service name in the connect data override them for that
connection (see README.md for the table).
"""

import dataclasses
import re

from .ano import DH_FAULTS
from .faults import STALL_STEPS


class ScenarioError(ValueError):
    pass


@dataclasses.dataclass
class Scenario:
    refuse: int = -1          # REFUSE with (ERR=n); 0 refuses with no text
    redirect: int = 0         # REDIRECTs (to the second listener) before ACCEPT
    splitredirect: bool = False  # REDIRECT data in a DATA packet of its own
    resend: int = 0           # RESENDs asked for before the CONNECT is handled
    tns: int = 318            # highest TNS version the listener accepts
    sdu: int = 8192           # largest SDU the listener grants
    tdu: int = 65535          # largest TDU the listener grants
    ttc: int = 18             # TTC version: 4, 5, or 6 + the field version
    ccaps: int = 0            # compile-time capability length (0: the usual)
    charset: int = 873        # server character set id (AL32UTF8)
    ncharset: int = 2000      # national character set id (AL16UTF16)
    errors: str = "auto"      # error block layout: auto, old or 12c
    hold: int = 0             # seconds a call is held waiting for a break
    break19: bool = False     # after a reset, send message 19 and await its echo
    tzmismatch: bool = False  # answer a different time-zone byte
    vgen: int = 4096          # AUTH_PBKDF2_VGEN_COUNT sent (18453)
    sder: int = 3             # AUTH_PBKDF2_SDER_COUNT sent (18453)
    nocsksalt: bool = False   # send no AUTH_PBKDF2_CSK_SALT (nor the counts)
    logonflags: int = 255     # compile-time capability byte 4 (logon flags)
    svrresponse: str = "good"  # AUTH_SVR_RESPONSE: good, bad (wrong key) or none
    ano: bool = False         # the ACCEPT asks for the network services exchange
    encryption: str = "accepted"   # server level: rejected, accepted, requested, required
    integrity: str = "accepted"
    encalgs: tuple = (17, 16, 15, 12, 11, 6, 10, 8, 1)   # server's encryption ids, preferred first
    intalgs: tuple = (5, 6, 4, 3, 1)                     # server's integrity ids, preferred first
    dh: bool = False          # send Diffie-Hellman parameters even when both answers are 0
    dhfault: str = "none"     # Diffie-Hellman values no client may use (ano.DH_FAULTS); implies dh
    tamper: int = 0           # flip a byte of the Nth protected DATA packet sent (0: none)
    sdulax: bool = False      # let client packets past the agreed SDU through
    bitvector: bool = False   # rows leave out columns equal to the previous row's (message 21)
    fetchfail: int = 0        # a cursor's rows end after its Nth with ORA-01555 (0: never)
    stall: str = "none"       # the step of the opening left unanswered (faults.py)
    twice: int = 0            # function code whose first reply after the logon goes out twice
    stallcall: int = 0        # the Nth function call after the logon is left unanswered (0: none)
    holdcode: int = 0         # function code whose first call after the logon waits for a break (calls.py)
    failcode: int = 0         # function code whose first call after the logon fails with ORA-01013 (calls.py)
    latebreak: bool = False   # statements notice a break only after their reply
    v805: bool = False        # the version call answers release 8.0.5 (dbmsdescribe.py)
    v734: bool = False        # the version call answers release 7.3.4 (version.py)
    rowidblock: int = 128     # the block number ROWIDs count from (sqlengine_runtime.py)
    wideeoc: bool = False     # the wide call-status fields only where the end-of-call status is in force
    twicelate: bool = False   # twice-C: the copy goes out once the client's next request is in
    twicefirst: bool = False  # twice-C: only the reply's first packet goes out twice, at once
    twiceat: int = 1          # twice-C: the Nth call with code C is the one answered twice
    lobchars: bool = False    # character LOB lengths stated in characters, not UTF-16 units (lob.py)
    nodictionary: bool = False  # the user may not read V$SESSION_CONNECT_INFO (ORA-00942)
    svrpiggyback: int = 0     # a message 23 of this opcode before every status (svrpiggyback.py; 0: none)
    looselengths: bool = False  # text and RAW columns keep values longer than their declared length
    nocharcount: bool = False  # text columns described by their byte size alone, the character count 0 (execute_reply.py)
    blockrows: int = 1        # the row count of a PL/SQL block's call status (the other form: 0)
    pausearray: int = 0       # ms an array execution waits before reading its rows (0: none)
    lobwait: int = 0          # ms a LOB write waits before its reply (0: none)
    breakwait: int = 0        # ms the server waits before it answers a break (0: none)
    slowread: int = 0         # ms the server waits before it reads each packet of the calls (0: none)
    nullout: str = "indicator"  # a NULL OUT value: empty with indicator -1, or empty then 0 (execute_reply.py)
    noround: bool = False     # NUMBER(p, s) keeps the digits past its scale (sqlengine_convert.py)
    narrownumber: int = 0     # NUMBER columns are described as NUMBER(n), whatever they hold (execute_reply.py; 0: as declared)
    logonwarning: bool = False  # the logon's last reply carries warning ORA-28002 before its status
    warnsplit: bool = False   # logonwarning: the warning ends its packet, the status comes in the next
    dbzone: str = "utc"       # the database time zone: utc, p0530 (+05:30) or m0700 (-07:00) (execute.py)
    impostor: bool = False    # the logon knows no password: any proof is taken, no AUTH_SVR_RESPONSE (logon.py)
    shortkey: str = "none"    # a 16- or 32-character AUTH_SESSKEY beside the named verifier (logon.py)
    reshape: str = "describe"  # a re-executed query whose columns changed: describe them anew, or fail (execute.py)

    @property
    def sends_dh(self):
        return self.dh or self.dhfault != "none"

    @property
    def asks_ano(self):
        return self.ano or self.encryption != "accepted" or self.integrity != "accepted"

    def words(self):
        """The words that give this scenario over the defaults."""
        out = []
        default = Scenario()
        for rule in _WORDS.values():
            value = getattr(self, rule.field)
            if value == getattr(default, rule.field):
                continue
            if rule.kind is tuple:
                value = "x".join(map(str, value))
            out.append(rule.name if rule.kind is bool else f"{rule.name}-{value}")
        return out

    @property
    def server_ttc(self):
        """The version the protocol reply names: 4, 5 or 6."""
        return min(self.ttc, 6)

    @property
    def field_version(self):
        """Compile-time capability byte 7 for version 6, else None."""
        return self.ttc - 6 if self.ttc >= 6 else None


@dataclasses.dataclass(frozen=True)
class _Word:
    name: str
    field: str
    kind: type
    low: int = 0
    high: int = 0
    bare: object = None       # value of the word written without a number
    choices: tuple = ()


LEVELS = ("rejected", "accepted", "requested", "required")

_WORDS = {w.name: w for w in (
    _Word("refuse", "refuse", int, 0, 65535),
    _Word("redirect", "redirect", int, 0, 16, bare=1),
    _Word("splitredirect", "splitredirect", bool),
    _Word("resend", "resend", int, 0, 16, bare=1),
    _Word("tns", "tns", int, 300, 319),
    _Word("sdu", "sdu", int, 512, 2097152),
    _Word("tdu", "tdu", int, 255, 2097152),
    _Word("ttc", "ttc", int, 4, 21),
    _Word("ccaps", "ccaps", int, 8, 255),
    _Word("charset", "charset", int, 1, 65535),
    _Word("ncharset", "ncharset", int, 1, 65535),
    _Word("errors", "errors", str, choices=("auto", "old", "12c")),
    _Word("hold", "hold", int, 1, 600),
    _Word("break19", "break19", bool),
    _Word("tzmismatch", "tzmismatch", bool),
    _Word("vgen", "vgen", int, 0, 999999999),
    _Word("sder", "sder", int, 0, 999999999),
    _Word("nocsksalt", "nocsksalt", bool),
    _Word("logonflags", "logonflags", int, 0, 255),
    _Word("svrresponse", "svrresponse", str, choices=("good", "bad", "none")),
    _Word("ano", "ano", bool),
    _Word("encryption", "encryption", str, choices=LEVELS),
    _Word("integrity", "integrity", str, choices=LEVELS),
    _Word("encalgs", "encalgs", tuple, choices=(1, 6, 8, 10, 11, 12, 15, 16, 17)),
    _Word("intalgs", "intalgs", tuple, choices=(1, 3, 4, 5, 6)),
    _Word("dh", "dh", bool),
    _Word("dhfault", "dhfault", str, choices=DH_FAULTS),
    _Word("tamper", "tamper", int, 1, 1000000),
    _Word("sdulax", "sdulax", bool),
    _Word("bitvector", "bitvector", bool),
    _Word("fetchfail", "fetchfail", int, 1, 1000000),
    _Word("stall", "stall", str, choices=STALL_STEPS),
    _Word("twice", "twice", int, 1, 255),
    _Word("stallcall", "stallcall", int, 1, 1000000),
    _Word("holdcode", "holdcode", int, 1, 255),
    _Word("failcode", "failcode", int, 1, 255),
    _Word("latebreak", "latebreak", bool),
    _Word("v805", "v805", bool),
    _Word("v734", "v734", bool),
    _Word("rowidblock", "rowidblock", int, 0, 4294967295),
    _Word("wideeoc", "wideeoc", bool),
    _Word("twicelate", "twicelate", bool),
    _Word("twiceat", "twiceat", int, 1, 1000),
    _Word("twicefirst", "twicefirst", bool),
    _Word("lobchars", "lobchars", bool),
    _Word("svrpiggyback", "svrpiggyback", int, 1, 255),
    _Word("nodictionary", "nodictionary", bool),
    _Word("looselengths", "looselengths", bool),
    _Word("nocharcount", "nocharcount", bool),
    _Word("blockrows", "blockrows", int, 0, 1),
    _Word("pausearray", "pausearray", int, 1, 60000),
    _Word("lobwait", "lobwait", int, 1, 60000),
    _Word("breakwait", "breakwait", int, 1, 60000),
    _Word("slowread", "slowread", int, 1, 1000),
    _Word("nullout", "nullout", str, choices=("indicator", "empty")),
    _Word("noround", "noround", bool),
    _Word("narrownumber", "narrownumber", int, 1, 38),
    _Word("logonwarning", "logonwarning", bool),
    _Word("warnsplit", "warnsplit", bool),
    _Word("dbzone", "dbzone", str, choices=("utc", "p0530", "m0700")),
    _Word("impostor", "impostor", bool),
    _Word("shortkey", "shortkey", str, choices=("none", "16", "32")),
    _Word("reshape", "reshape", str, choices=("describe", "error")),
)}

_WORD_RE = re.compile(r"^([a-z0-9]+?)(?:-([a-z0-9]+))?$")


def apply_words(scenario, text):
    """Returns a copy of `scenario` with the words of `text` applied."""
    result = dataclasses.replace(scenario)
    for word in filter(None, text.lower().split(".")):
        match = _WORD_RE.match(word)
        rule = _WORDS.get(match.group(1)) if match else None
        if rule is None:
            raise ScenarioError(f"unknown scenario word {word!r}")
        value = match.group(2)
        if rule.kind is bool:
            if value is not None:
                raise ScenarioError(f"{rule.name} takes no value")
            setattr(result, rule.field, True)
        elif rule.kind is tuple:
            # A list of ids joined by "x": encalgs-17x11.
            items = (value or "").split("x")
            if not all(item.isdigit() and int(item) in rule.choices for item in items):
                raise ScenarioError(f"{rule.name} takes ids of {rule.choices} joined by x")
            setattr(result, rule.field, tuple(int(item) for item in items))
        elif rule.kind is str:
            if value not in rule.choices:
                raise ScenarioError(f"{rule.name} is one of {', '.join(rule.choices)}")
            setattr(result, rule.field, value)
        else:
            if value is None and rule.bare is not None:
                setattr(result, rule.field, rule.bare)
                continue
            if value is None or not value.isdigit():
                raise ScenarioError(f"{rule.name} needs a whole number")
            number = int(value)
            if not rule.low <= number <= rule.high:
                raise ScenarioError(f"{rule.name} lies in {rule.low}..{rule.high}")
            setattr(result, rule.field, number)
    return result


def zone_of_word(value):
    """The time zone text of a dbzone word's value: "p0530" is "+05:30"."""
    if value == "utc":
        return "+00:00"
    return "%s%s:%s" % ("+" if value[0] == "p" else "-", value[1:3], value[3:5])


def split_service(text):
    """Splits "test.ttc-13" into the base name and the scenario words."""
    base, _, words = text.partition(".")
    return base, words
