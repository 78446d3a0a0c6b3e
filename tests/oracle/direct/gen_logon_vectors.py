#!/usr/bin/python3
"""Writes LogonKeyCases.inc, the known answers of OraNetLogonKeys_test.cpp.

Everything is computed here from the documented rules with hashlib
(SHA-1, SHA-512, MD5, PBKDF2-HMAC-SHA-512) and python3-cryptography (AES-CBC,
DES-CBC, 3DES-CBC), never from the code under test.  The random bytes the
client draws are one stream, byte i = (37 * i + 11) mod 256, continued
across draws; the test hands the same stream in.  Run with the system
interpreter from the repository root:
    /usr/bin/python3 tests/oracle/direct/gen_logon_vectors.py
"""
import hashlib
import os

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
except ImportError:  # older python3-cryptography
    TripleDES = algorithms.TripleDES

DES_HASH_KEY = bytes.fromhex("0123456789ABCDEF")
SPEEDY_SUFFIX = b"AUTH_PBKDF2_SPEEDY_KEY"
# The 16-byte form's constants are placeholders on both ends (see
# OraNetLogonKeys.h): these rows check agreement, not a server's bytes.
IV32 = bytes(8)
FIRST32 = b"logon-expand-first-placeholder!"
SECOND32 = b"logon-expand-second-ph!"


class Stream:
    def __init__(self):
        self.i = 0

    def take(self, n):
        out = bytes((37 * (self.i + k) + 11) & 0xFF for k in range(n))
        self.i += n
        return out


def cbc(alg, key, iv, data, encrypt):
    c = Cipher(alg(key), modes.CBC(iv))
    op = c.encryptor() if encrypt else c.decryptor()
    return op.update(data) + op.finalize()


def des(key, data, encrypt):
    return cbc(TripleDES, key, bytes(8), data, encrypt)  # an 8-byte key is single DES


def aes(key, data, encrypt):
    return cbc(algorithms.AES, key, bytes(16), data, encrypt)


def pkcs7(data):
    n = 16 - len(data) % 16
    return data + bytes([n]) * n


def unquote(t):
    return t[1:-1] if len(t) >= 2 and t[0] == '"' and t[-1] == '"' else t


def hash_code(ch):
    c = ord(ch)
    if c < 128:
        return ord(ch.upper())
    if ch in "\u0131\u017f":
        return ord(ch.upper())
    return ord("?")


def password_hash(user, password):
    buf = b"".join(hash_code(ch).to_bytes(2, "big") for ch in user + password)
    buf += bytes(-len(buf) % 8)
    k2 = des(DES_HASH_KEY, buf, True)[-8:]
    return des(k2, buf, True)[-8:]


def hexu(b):
    return b.hex().upper()


def form16(user, password, new, server_key):
    text = unquote(new or password).encode()
    h = password_hash(unquote(user), unquote(password))
    sess_text = hexu(des(h, server_key, True))  # the server encrypts its key
    pad = -len(text) % 8
    return sess_text, hexu(des(server_key, text + bytes(pad), True)) + "%X" % pad


def expand(k, c, n):
    out, prev, j = b"", None, 0
    while j < n:
        d = hashlib.sha1(k + (b"\x02" + prev[1:] if prev else b"") + c).digest()
        out += d[: min(20, n - j)]
        prev, j = d, j + 20
    return out


def padded_len(n):
    length = (n + 5) % 256
    length = ((length + 7) // 8 * 8) % 256
    length = max(length, 16)
    return length if length > n else 0


def form32(user, password, server_key, rnd):
    text = unquote(password).encode()
    h = password_hash(unquote(user), unquote(password))
    k1 = expand(h, FIRST32, 24)
    sess_text = hexu(cbc(TripleDES, k1, IV32, server_key, True))
    k2 = expand(server_key, SECOND32, 40)
    L = padded_len(len(text))
    buf = bytearray(text + bytes(L - len(text)))
    noise = rnd.take(L - len(text))
    for d, i in enumerate(range(L - 1, len(text) - 1, -1)):
        r = noise[d]
        if bin(r ^ k2[L + 23 - i]).count("1") % 2 != (1 if i == len(text) else 0):
            r ^= 1
        buf[i] = r
    for j in range(4):
        buf[j], buf[L - 4 + j] = buf[L - 4 + j], buf[j]
    return sess_text, hexu(cbc(TripleDES, k2[:24], IV32, bytes(buf), True))


def pbkdf2(pw, salt, n, length):
    return hashlib.pbkdf2_hmac("sha512", pw, salt, n, length)


def verifier(vtype, flags, user, password, new, salt_hex, csk_hex, vgen, sder, server_key, rnd):
    pw = unquote(password).encode()
    salt = bytes.fromhex(salt_hex) if salt_hex else bytes(10 if vtype == 6949 else 16)
    speedy = b""
    if vtype == 2361:
        pkey, padded, slen, clen = password_hash(unquote(user), unquote(password)) + bytes(8), False, 32, 16
    elif vtype == 6949:
        pkey = hashlib.sha1(pw + salt).digest() + bytes(4)
        padded = not (flags & 2)
        slen, clen = (40 if padded else 48), 24
    else:
        speedy = pbkdf2(pw, salt + SPEEDY_SUFFIX, vgen, 64)
        pkey, padded, slen, clen = hashlib.sha512(speedy + salt).digest()[:32], False, 32, 32
    assert len(server_key) == slen
    sess_text = hexu(aes(pkey, pkcs7(server_key) if padded else server_key, True))
    client = rnd.take(slen)
    client_text = hexu(aes(pkey, pkcs7(client) if padded else client, True))
    csalt = bytes.fromhex(csk_hex) if csk_hex else (b"" if vtype == 2361 else salt)
    if vtype == 2361:
        if len(csalt) >= 16:
            combined = pbkdf2(hexu(client[:16] + server_key[:16]).encode(), csalt, sder, 16)
        else:
            combined = hashlib.md5(bytes(server_key[16 + i] ^ client[16 + i] for i in range(16))).digest()
    elif vtype == 6949:
        if len(csalt) >= 16:
            combined = pbkdf2(hexu(client[:24] + server_key[:24]).encode(), csalt, sder, 24)
        else:
            k = bytes(server_key[16 + i] ^ client[16 + i] for i in range(24))
            combined = hashlib.md5(k[:16]).digest() + hashlib.md5(k[16:]).digest()[:8]
    else:
        combined = pbkdf2(hexu(client + server_key).encode(), csalt, sder, 32)
    assert len(combined) == clen
    text = unquote(new or password).encode()
    pw_text = hexu(aes(combined, pkcs7(rnd.take(16) + text), True))
    speedy_text = hexu(aes(combined, rnd.take(16) + speedy, True)) if vtype == 18453 else ""
    response = hexu(aes(combined, key(16, 29, 3) + b"SERVER_TO_CLIENT", True))
    return dict(sess=sess_text, client=client_text, combined=hexu(combined), pw=pw_text,
                speedy=speedy_text, response=response)


def key(n, mul, add):
    return bytes((mul * i + add) & 0xFF for i in range(n))


def c_str(s):
    # Each escaped byte ends its literal piece so that a following hex
    # digit is not read into the escape.
    out = '"'
    for b in s.encode("utf-8"):
        if b >= 0x80:
            out += '\\x%02x""' % b
        elif chr(b) in '"\\':
            out += "\\" + chr(b)
        else:
            out += chr(b)
    return out + '"'


def main():
    out = ["// Generated by gen_logon_vectors.py; do not edit.", ""]
    out.append("// {user, password, DES password hash}")
    out.append("const TLogonHashCase kLogonHashCases[] = {")
    for u, p in [("SCOTT", "TIGER"), ("scott", "tiger"), ("SYSTEM", "MANAGER"), ("a", ""),
                 ("user1", "p\u00e4ss"), ("\u0131x", "\u017fecret"), ("LONGUSERNAME", "longer password text")]:
        out.append("    {%s, %s, \"%s\"}," % (c_str(u), c_str(p), hexu(password_hash(u, p))))
    out.append("};")
    out.append("")
    out.append("// {user, password, new password, session key text, result}")
    out.append("const TLogon16Case kLogon16Cases[] = {")
    for u, p, n, k in [("SCOTT", "TIGER", "", key(8, 3, 1)), ("scott", "tiger", "", key(8, 5, 9)),
                       ("SCOTT", "TIGER", "ninechars", key(8, 7, 2)), ('"Scott"', '"tiger"', "", key(8, 11, 4)),
                       ("SCOTT", "TIGER", "eightchr", key(8, 13, 6))]:
        st, res = form16(u, p, n, k)
        out.append("    {%s, %s, %s, \"%s\", \"%s\"}," % (c_str(u), c_str(p), c_str(n), st, res))
    out.append("};")
    out.append("")
    out.append("// {user, password, session key text, result}; each row draws from a fresh stream")
    out.append("const TLogon32Case kLogon32Cases[] = {")
    for u, p, k in [("SCOTT", "TIGER", key(16, 3, 1)), ("scott", "abc", key(16, 5, 7)),
                    ("U", "elevenbytes", key(16, 9, 3)), ("U", "twelve bytes", key(16, 17, 5)),
                    ("U", "x" * 243, key(16, 19, 8))]:
        st, res = form32(u, p, k, Stream())
        out.append("    {%s, %s, \"%s\", \"%s\"}," % (c_str(u), c_str(p), st, res))
    out.append("};")
    out.append("")
    out.append("// verifier rows; each draws from a fresh stream: client key, 16 bytes for the")
    out.append("// password, 16 for the speedy key")
    out.append("const TLogonVerifierCase kLogonVerifierCases[] = {")
    rows = [
        ("12c", 18453, 0, "SCOTT", "tiger", "", "8E4A0F3A1B2C3D4E5F60718293A4B5C6", "0A1B2C3D4E5F60718293A4B5C6D7E8F9", 4096, 3, key(32, 7, 3)),
        ("12c quoted, new password", 18453, 0, '"scott"', '"Tiger1"', "N3w!pw", "00112233445566778899AABBCCDDEEFF", "FFEEDDCCBBAA99887766554433221100", 5000, 5, key(32, 13, 1)),
        ("12c empty salt and key salt", 18453, 0, "U", "p", "", "", "", 4096, 3, key(32, 3, 2)),
        ("11g padded", 6949, 0, "SCOTT", "tiger", "", "A1B2C3D4E5F60718293A", "", 4096, 3, key(40, 5, 5)),
        ("11g unpadded (flag 2)", 6949, 2, "SCOTT", "tiger", "", "A1B2C3D4E5F60718293A", "", 4096, 3, key(48, 9, 7)),
        ("11g with key salt", 6949, 6, "SCOTT", "tiger", "", "A1B2C3D4E5F60718293A", "0102030405060708090A0B0C0D0E0F10", 4096, 4, key(48, 11, 6)),
        ("10g by MD5", 2361, 0, "SCOTT", "TIGER", "", "", "", 4096, 3, key(32, 15, 4)),
        ("10g by PBKDF2", 2361, 0, "SCOTT", "TIGER", "", "", "102030405060708090A0B0C0D0E0F000", 4096, 3, key(32, 17, 9)),
    ]
    for name, vt, fl, u, p, n, salt, csk, vg, sd, sk in rows:
        v = verifier(vt, fl, u, p, n, salt, csk, vg, sd, sk, Stream())
        out.append("    {%s, %d, %d, %s, %s, %s, \"%s\", \"%s\", %d, %d," % (c_str(name), vt, fl, c_str(u), c_str(p), c_str(n), salt, csk, vg, sd))
        for f in ("sess", "client", "combined", "pw", "speedy", "response"):
            out.append("     \"%s\"," % v[f])
        out.append("    },")
    out.append("};")
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "LogonKeyCases.inc")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


main()
