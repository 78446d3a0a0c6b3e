#!/usr/bin/python3
"""Prints the PBKDF2-HMAC-SHA-512 rows of OraNetCrypt_test.cpp.

Every derived key comes from Python's hashlib.pbkdf2_hmac (OpenSSL
underneath).  The inputs follow RFC 6070 and RFC 8018 (the RFC 6070 inputs
with SHA-512) plus keys longer than the 128-byte HMAC block, empty inputs,
the 38-byte salt form of the logon and several blocks of output.  Run with
the system interpreter and paste the output into kPbkdf2Vectors:
    /usr/bin/python3 tests/oracle/direct/gen_pbkdf2_vectors.py
"""
import hashlib


def pattern(n, mul, add):
    return bytes((mul * i + add) & 0xFF for i in range(n))


CASES = [
    (b"password", b"salt", 1, 64),
    (b"password", b"salt", 2, 64),
    (b"password", b"salt", 4096, 64),
    (b"passwordPASSWORDpassword", b"saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 80),
    (b"pass\0word", b"sa\0lt", 4096, 16),
    (b"", b"salt", 3, 64),
    (b"password", b"", 3, 64),
    (pattern(128, 7, 1), pattern(16, 3, 5), 3, 64),
    (pattern(129, 7, 1), pattern(16, 3, 5), 3, 64),
    (pattern(14, 11, 48), pattern(38, 97, 11), 4096, 64),
    (pattern(64, 13, 2), pattern(16, 5, 9), 3, 300),
]

for password, salt, iterations, length in CASES:
    key = hashlib.pbkdf2_hmac("sha512", password, salt, iterations, length)
    print('    {"%s", "%s", %d, "%s"},' % (password.hex(), salt.hex(), iterations, key.hex()))
