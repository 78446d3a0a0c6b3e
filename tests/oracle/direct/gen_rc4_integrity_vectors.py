#!/usr/bin/python3
"""Prints the RC4 integrity key-stream rows of OraNetCrypt_test.cpp.

A plain RC4 (key scheduling and output generation as first published) over
the key layout of the MD5 and SHA-1 integrity services:
    generator key = last 5 bytes of the session key, 0xFF, init value
    state         = the generator's next 5 stream bytes (one per round; a
                    break draws the next 5)
    send key      = state, 0x5A        receive key = state, 0xB4
Each round prints the client's first send and receive key-stream bytes.  Run
with the system interpreter and paste the output into kRc4IntegrityVectors:
    /usr/bin/python3 tests/oracle/direct/gen_rc4_integrity_vectors.py
"""

KEY_LENGTH = 5
INTEGRITY_MARKER = 0xFF
SEND_DIRECTION = 0x5A
RECEIVE_DIRECTION = 0xB4
ROUNDS = 3
STREAM_BYTES = 20


def rc4_stream(key, count):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 0xFF
        s[i], s[j] = s[j], s[i]
    out = bytearray()
    i = j = 0
    for _ in range(count):
        i = (i + 1) & 0xFF
        j = (j + s[i]) & 0xFF
        s[i], s[j] = s[j], s[i]
        out.append(s[(s[i] + s[j]) & 0xFF])
    return bytes(out)


def pattern(n, mul, add):
    return bytes((mul * i + add) & 0xFF for i in range(n))


# RC4 itself, against the "Key"/"Plaintext" vector of the 1994 posting.
assert rc4_stream(b"Key", 9) == bytes(a ^ b for a, b in zip(bytes.fromhex("bbf316e8d940af0ad3"),
                                                                 b"Plaintext"))

SESSION_KEY = pattern(24, 37, 3)
INIT_VALUE = pattern(16, 11, 200)
print('// session key %s' % SESSION_KEY.hex())
print('// init value  %s' % INIT_VALUE.hex())
generator = rc4_stream(SESSION_KEY[-KEY_LENGTH:] + bytes([INTEGRITY_MARKER]) + INIT_VALUE,
                       ROUNDS * KEY_LENGTH)
for r in range(ROUNDS):
    state = generator[r * KEY_LENGTH:(r + 1) * KEY_LENGTH]
    send = rc4_stream(state + bytes([SEND_DIRECTION]), STREAM_BYTES)
    receive = rc4_stream(state + bytes([RECEIVE_DIRECTION]), STREAM_BYTES)
    print('    {"%s", "%s"},' % (send.hex(), receive.hex()))
