#!/usr/bin/python3
"""Prints the expected digests used by KxHash_test.cpp and KxHMAC_test.cpp.

The values come from Python's hashlib and hmac (OpenSSL underneath) and, for
MD2 and MD4, which current OpenSSL builds lack, from pycryptodome (Debian
package python3-pycryptodome).  Run with the system interpreter:
    /usr/bin/python3 tests/crypto/gen_hash_vectors.py
"""
import hashlib
import hmac

from Cryptodome.Hash import MD2, MD4


def pattern(n):
    """The test message of n bytes: byte i is (31 * i + 7) mod 256."""
    return bytes((31 * i + 7) & 0xFF for i in range(n))


def digest(name, data, **kw):
    if name == "MD2":
        return MD2.new(data).hexdigest()
    if name == "MD4":
        return MD4.new(data).hexdigest()
    if name == "BLAKE2b":
        return hashlib.blake2b(data, **kw).hexdigest()
    return hashlib.new(name.lower().replace("-", ""), data).hexdigest()


ALGOS = ["MD2", "MD4", "MD5", "SHA-1", "SHA-224", "SHA-256", "SHA-384", "SHA-512", "BLAKE2b"]
LENGTHS = [1, 15, 16, 17, 55, 56, 63, 64, 65, 111, 112, 127, 128, 129, 255, 256, 1000, 4099]

print("// Pattern messages (byte i = 31 * i + 7 mod 256) of every length.")
for a in ALGOS:
    for n in LENGTHS:
        print('    {"%s", %d, "%s"},' % (a, n, digest(a, pattern(n))))

print("// BLAKE2b variants: {key length (key bytes 0, 1, 2 ...), digest length, message length, digest}")
for keylen, dlen, n in [(64, 64, 0), (64, 64, 1), (64, 64, 128), (64, 64, 129), (1, 64, 0),
                        (0, 32, 3), (16, 32, 200), (0, 1, 10), (0, 64, 0)]:
    key = bytes(range(keylen))
    msg = pattern(n) if n != 3 else b"abc"
    print('    {%d, %d, %d, "%s"},' % (keylen, dlen, n,
                                        hashlib.blake2b(msg, key=key, digest_size=dlen).hexdigest()))


def hmac64(mod, key, msg):
    """HMAC with a 64-byte block, as the library uses it for every hash whose
    digest is at most 32 bytes (MD2's own block is 16)."""
    if len(key) > 64:
        key = mod.new(key).digest()
    key = key.ljust(64, b"\0")
    inner = mod.new(bytes(k ^ 0x36 for k in key) + msg).digest()
    return mod.new(bytes(k ^ 0x5C for k in key) + inner).hexdigest()


RFC2202 = [  # (key, data) of RFC 2202; MD5 keys of cases 1, 3, 5 are 16 bytes
    (b"\x0b" * 20, b"Hi There"),
    (b"Jefe", b"what do ya want for nothing?"),
    (b"\xaa" * 20, b"\xdd" * 50),
    (bytes(range(1, 26)), b"\xcd" * 50),
    (b"\x0c" * 20, b"Test With Truncation"),
    (b"\xaa" * 80, b"Test Using Larger Than Block-Size Key - Hash Key First"),
    (b"\xaa" * 80, b"Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
]
RFC4231 = [
    (b"\x0b" * 20, b"Hi There"),
    (b"Jefe", b"what do ya want for nothing?"),
    (b"\xaa" * 20, b"\xdd" * 50),
    (bytes(range(1, 26)), b"\xcd" * 50),
    (b"\x0c" * 20, b"Test With Truncation"),
    (b"\xaa" * 131, b"Test Using Larger Than Block-Size Key - Hash Key First"),
    (b"\xaa" * 131, b"This is a test using a larger than block-size key and a larger than block-size data."
                    b" The key needs to be hashed before being used by the HMAC algorithm."),
]
rows = []
for i, (k, d) in enumerate(RFC2202):
    mk = k[:16] if i in (0, 2, 4) else k
    rows.append(("MD5", mk, d, hmac.new(mk, d, "md5").hexdigest()))
    rows.append(("SHA-1", k, d, hmac.new(k, d, "sha1").hexdigest()))
for k, d in RFC4231:
    for a in ["SHA-224", "SHA-256", "SHA-384", "SHA-512"]:
        rows.append((a, k, d, hmac.new(k, d, a.lower().replace("-", "")).hexdigest()))
# Keys exactly one block long are used as they are; one byte more are hashed.
for a, block in [("MD5", 64), ("SHA-256", 64), ("SHA-384", 128), ("SHA-512", 128)]:
    for n in (block, block + 1):
        k = pattern(n)
        rows.append((a, k, b"abc", hmac.new(k, b"abc", a.lower().replace("-", "")).hexdigest()))
# Every hash class, including those only this library pairs with HMAC.
k, d = b"Jefe", b"what do ya want for nothing?"
rows.append(("MD4", k, d, hmac64(MD4, k, d)))
rows.append(("MD2", k, d, hmac64(MD2, k, d)))
rows.append(("MD2", pattern(70), d, hmac64(MD2, pattern(70), d)))
rows.append(("BLAKE2b", k, d, hmac.new(k, d, "blake2b").hexdigest()))
rows.append(("BLAKE2b", pattern(129), d, hmac.new(pattern(129), d, "blake2b").hexdigest()))
rows.append(("SHA-256", b"key", b"", hmac.new(b"key", b"", "sha256").hexdigest()))
rows.append(("SHA-512", b"key", b"", hmac.new(b"key", b"", "sha512").hexdigest()))
rows.append(("SHA-256", b"", b"", hmac.new(b"", b"", "sha256").hexdigest()))
print("// HMAC: {hash, key (hex), data (hex), mac}")
for a, k, d, m in rows:
    print('    {"%s", "%s", "%s", "%s"},' % (a, k.hex(), d.hex(), m))
