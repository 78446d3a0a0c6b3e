"""The users a test lets log on: names, passwords, verifier kinds.

The table is a JSON file given with --users (see README.md):

    {"users": [{"name": "scott", "password": "tiger", "verifier": 18453},
               {"name": "old", "password": "pw", "verifier": 6949, "expired": true}]}

"verifier" is 2361, 6949 or 18453 (default 18453); "expired" (default
false) makes a logon without a new password fail with ORA-28001.  Names
match case-insensitively.  A password change through the logon replaces the
password, draws a new salt and clears "expired" for the rest of the
process's life (the file is not written).  Without --users the table is
empty and every logon is refused with ORA-01017.
"""

import dataclasses
import json
import os
import threading

from . import logoncrypto

SALT_LENGTH = {logoncrypto.VERIFIER_10G: 0, logoncrypto.VERIFIER_11G: 10,
               logoncrypto.VERIFIER_12C: 16}


class UsersError(ValueError):
    pass


@dataclasses.dataclass
class User:
    name: str
    password: str
    verifier: int = logoncrypto.VERIFIER_12C
    expired: bool = False
    salt: bytes = b""

    def new_salt(self):
        self.salt = os.urandom(SALT_LENGTH[self.verifier])


class Users:
    def __init__(self, users=()):
        self.lock = threading.Lock()
        self.by_name = {}
        for user in users:
            key = user.name.upper()
            if key in self.by_name:
                raise UsersError(f"user {user.name!r} listed twice")
            user.new_salt()
            self.by_name[key] = user

    def find(self, name):
        """A copy of the user's entry (a password change elsewhere does not
        change a logon under way), or None."""
        with self.lock:
            user = self.by_name.get(name.upper())
            return dataclasses.replace(user) if user else None

    def change_password(self, name, password):
        with self.lock:
            user = self.by_name[name.upper()]
            user.password = password
            user.expired = False
            user.new_salt()


def parse(document):
    if not isinstance(document, dict) or not isinstance(document.get("users"), list):
        raise UsersError('the users file holds {"users": [...]}')
    users = []
    for entry in document["users"]:
        if not isinstance(entry, dict):
            raise UsersError("each user is an object")
        unknown = set(entry) - {"name", "password", "verifier", "expired"}
        if unknown:
            raise UsersError(f"unknown user fields: {', '.join(sorted(unknown))}")
        name, password = entry.get("name"), entry.get("password")
        if not isinstance(name, str) or not name or not isinstance(password, str) or not password:
            raise UsersError("each user has a non-empty name and password")
        verifier = entry.get("verifier", logoncrypto.VERIFIER_12C)
        if verifier not in logoncrypto.VERIFIERS:
            raise UsersError(f"verifier is one of {logoncrypto.VERIFIERS}, not {verifier!r}")
        expired = entry.get("expired", False)
        if not isinstance(expired, bool):
            raise UsersError("expired is true or false")
        user = User(name, password, verifier, expired)
        if verifier == logoncrypto.VERIFIER_10G:
            try:
                logoncrypto.des_password_hash(name, password)
            except ValueError as exc:
                raise UsersError(f"user {name!r}: {exc}") from None
        users.append(user)
    return Users(users)


def load(path):
    try:
        with open(path, encoding="utf-8") as source:
            document = json.load(source)
    except (OSError, ValueError) as exc:
        raise UsersError(f"cannot read users file {path}: {exc}") from None
    return parse(document)
