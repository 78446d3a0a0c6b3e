"""Password and session-key cryptography of the logon, both ends' halves.

Pure functions over bytes, shared by the server (tnsserver/logon.py) and the
tests' own client: the server makes its session key and checks the proof,
a client would do the mirror steps with the same routines.  Every key and
password here is a test value; nothing is wiped.

Verifier kinds (the flags word of the AUTH_VFR_DATA pair):
  2361   password key: the DES password hash and 8 zero bytes (AES-128);
         session keys of 32 bytes, no padding.
  6949   password key: SHA-1(password + salt) and 4 zero bytes (AES-192);
         session keys of 48 bytes without padding when bit 1 of the server's
         logon flags byte is set, else 40 bytes padded (PKCS#7, so 48 on the
         wire either way).
  18453  speedy key = PBKDF2-HMAC-SHA512(password, salt +
         "AUTH_PBKDF2_SPEEDY_KEY", key iterations, 64); password key: the
         first 32 bytes of SHA-512(speedy key + salt) (AES-256); session
         keys of 32 bytes, no padding.
AES is CBC with a zero vector throughout; hexadecimal text is upper case.
"""

import hashlib
import hmac
import os

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

VERIFIER_10G = 2361
VERIFIER_11G = 6949
VERIFIER_12C = 18453
VERIFIERS = (VERIFIER_10G, VERIFIER_11G, VERIFIER_12C)

# The 8-byte DES key of the 10g password hash and the suffix of the 12c
# speedy-key salt: published by open-source thin clients (see README.md).
DES_HASH_KEY = bytes.fromhex("0123456789ABCDEF")
SPEEDY_KEY_SUFFIX = b"AUTH_PBKDF2_SPEEDY_KEY"
# What AUTH_SVR_RESPONSE decrypts to after its 16 random bytes.
SERVER_TO_CLIENT = b"SERVER_TO_CLIENT"
# Bit 1 of the logon flags byte (compile-time capability byte 4): 48-byte
# session keys without padding for verifier 6949.
LOGON_FLAG_LONG_KEYS = 0x02
RANDOM_PREFIX = 16


def hex_upper(data):
    return data.hex().upper()


def _crypt(algorithm, mode, data, decrypt):
    cipher = Cipher(algorithm, mode)
    op = cipher.decryptor() if decrypt else cipher.encryptor()
    return op.update(data) + op.finalize()


def aes_cbc(key, data, decrypt=False):
    """AES-CBC, zero vector, no padding (data a multiple of 16)."""
    return _crypt(algorithms.AES(key), modes.CBC(bytes(16)), data, decrypt)


def des_cbc(key, data, decrypt=False):
    """Single DES in CBC from a zero vector (an 8-byte TripleDES key is
    single DES)."""
    return _crypt(algorithms.TripleDES(key), modes.CBC(bytes(8)), data, decrypt)


def pad(data):
    """PKCS#7: 1 to 16 bytes, each holding the count."""
    count = 16 - len(data) % 16
    return data + bytes([count]) * count


def unpad(data):
    """Removes PKCS#7 padding when the data ends in a valid one; a block
    without padding (the plain text filled it) is returned as it is."""
    if not data:
        return data
    count = data[-1]
    if 1 <= count <= 16 and data[-count:] == bytes([count]) * count:
        return data[:-count]
    return data


def pbkdf2(password, salt, iterations, length):
    return hashlib.pbkdf2_hmac("sha512", password, salt, iterations, length)


def des_password_hash(user, password):
    """The 10g hash: upper-case UTF-16BE codes of user then password, zero
    padded to 8, DES-CBC under the fixed key; the last block keys a second
    pass whose last block is the hash.  ASCII only (the users table checks
    it): codes of 128 and above take a character table this server lacks."""
    text = (user + password).upper()
    if any(ord(c) >= 128 for c in text):
        raise ValueError("the 10g verifier takes ASCII user names and passwords only")
    data = text.encode("utf-16-be")
    data += bytes(-len(data) % 8)
    second = des_cbc(DES_HASH_KEY, data)[-8:]
    return des_cbc(second, data)[-8:]


def strip_quotes(text):
    if len(text) >= 2 and text[0] == '"' and text[-1] == '"':
        return text[1:-1]
    return text


class VerifierKeys:
    """One logon's keys for a verifier kind: the server's side makes the
    session key and its text, reads the client's, combines."""

    def __init__(self, kind, user, password, salt, vgen_count, logon_flags=0xFF):
        self.kind = kind
        self.salt = salt
        self.speedy_key = b""
        password_bytes = password.encode("utf-8")
        self.padded = False
        if kind == VERIFIER_10G:
            self.password_key = des_password_hash(user, password) + bytes(8)
            self.key_length = 32
        elif kind == VERIFIER_11G:
            self.password_key = hashlib.sha1(password_bytes + salt).digest() + bytes(4)
            long_keys = bool(logon_flags & LOGON_FLAG_LONG_KEYS)
            self.key_length = 48 if long_keys else 40
            self.padded = not long_keys
        elif kind == VERIFIER_12C:
            self.speedy_key = pbkdf2(password_bytes, salt + SPEEDY_KEY_SUFFIX, vgen_count, 64)
            self.password_key = hashlib.sha512(self.speedy_key + salt).digest()[:32]
            self.key_length = 32
        else:
            raise ValueError(f"unknown verifier kind {kind}")

    def encrypt_key(self, key):
        return hex_upper(aes_cbc(self.password_key, pad(key) if self.padded else key))

    def decrypt_key(self, text):
        plain = aes_cbc(self.password_key, bytes.fromhex(text), decrypt=True)
        return unpad(plain) if self.padded else plain

    def new_session_key(self):
        return os.urandom(self.key_length)

    def combine(self, server_key, client_key, csk_salt, sder_count):
        """The combined session key; csk_salt is the AUTH_PBKDF2_CSK_SALT
        sent (bytes), or b"" when none was."""
        salt = csk_salt or (b"" if self.kind == VERIFIER_10G else self.salt)
        if self.kind == VERIFIER_12C:
            text = hex_upper(client_key + server_key).encode("ascii")
            return pbkdf2(text, salt, sder_count, 32)
        width = 16 if self.kind == VERIFIER_10G else 24
        if len(salt) >= 16:
            text = hex_upper(client_key[:width] + server_key[:width]).encode("ascii")
            return pbkdf2(text, salt, sder_count, width)
        mixed = bytes(s ^ c for s, c in zip(server_key[16:16 + width], client_key[16:16 + width]))
        if width == 16:
            return hashlib.md5(mixed).digest()
        return hashlib.md5(mixed[:16]).digest() + hashlib.md5(mixed[16:]).digest()[:8]


def encrypt_secret(combined_key, text):
    """A password (or new password) as the client sends it: 16 random bytes
    and the UTF-8 text, padded, AES under the combined key, in hex."""
    data = os.urandom(RANDOM_PREFIX) + text.encode("utf-8")
    return hex_upper(aes_cbc(combined_key, pad(data)))


def decrypt_secret(combined_key, text):
    """The inverse of encrypt_secret; None when the text is no whole number
    of AES blocks in hexadecimal."""
    try:
        data = bytes.fromhex(text)
    except ValueError:
        return None
    if len(data) < 32 or len(data) % 16:
        return None
    plain = unpad(aes_cbc(combined_key, data, decrypt=True))[RANDOM_PREFIX:]
    try:
        return plain.decode("utf-8")
    except UnicodeDecodeError:
        return None


def server_response(combined_key, prefix=None):
    """AUTH_SVR_RESPONSE: 16 random bytes and "SERVER_TO_CLIENT" under the
    combined key."""
    prefix = os.urandom(RANDOM_PREFIX) if prefix is None else prefix
    return hex_upper(aes_cbc(combined_key, prefix + SERVER_TO_CLIENT))


def decrypt_speedy_key(combined_key, text):
    try:
        data = bytes.fromhex(text)
    except ValueError:
        return None
    if len(data) != RANDOM_PREFIX + 64:
        return None
    return aes_cbc(combined_key, data, decrypt=True)[RANDOM_PREFIX:]


# The 8-byte session-key form of the positional logon.

def des_session_key_text(password_hash, session_key):
    """What the server sends: its 8-byte session key DES-encrypted under
    the password hash, in hex (16 characters)."""
    return hex_upper(des_cbc(password_hash, session_key))


def des_decrypt_password(session_key, text):
    """The client's proof: hex of DES-CBC(session key) over the zero-padded
    password, then one hex digit giving the pad count."""
    if len(text) < 17 or (len(text) - 1) % 16:
        return None
    try:
        data = bytes.fromhex(text[:-1])
        count = int(text[-1], 16)
    except ValueError:
        return None
    if count > 7:
        return None
    plain = des_cbc(session_key, data, decrypt=True)
    plain = plain[:len(plain) - count]
    try:
        return plain.decode("utf-8")
    except UnicodeDecodeError:
        return None


def des_encrypt_password(session_key, password):
    data = password.encode("utf-8")
    count = -len(data) % 8
    return hex_upper(des_cbc(session_key, data + bytes(count))) + f"{count:X}"


def same(a, b):
    return hmac.compare_digest(a.encode("utf-8"), b.encode("utf-8"))
