"""Packet protection after the network services exchange: the encryption
and integrity algorithms, their key preparation, and the protected packet
form.  Shared by the server and the tests' own client: `role` says which
end an object serves ("server" or "client"), since each direction has its
own key stream.

A protected DATA payload P (the bytes after the 2-byte data flags) is, in
order: P, then the digest H(P + the next key-stream bytes of the digest's
length) when integrity is on; all of that encrypted when encryption is on;
then one clear byte, 1 once the logon key was mixed in, else 0.

Cipher forms (each appends one byte of its own after encrypting):
  RC4    no padding, then 00.
  3DES   zero padding to 8 (p bytes), CBC, then p + 1.  One CBC chain serves
         both directions; the end that encrypts first runs the encryption
         function for both, the other end the decryption function.
  AES    zero padding to 16 (p bytes), CBC from a zero vector for every
         packet, then p + 1.
"""

import hashlib

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

# Encryption ids: (cipher kind, key bytes).
ENCRYPTION = {1: ("rc4", 5), 8: ("rc4", 7), 10: ("rc4", 16), 6: ("rc4", 32),
              11: ("3des", 16), 12: ("3des", 24),
              15: ("aes", 16), 16: ("aes", 24), 17: ("aes", 32)}
# Integrity ids: (hash, key stream).
INTEGRITY = {1: (hashlib.md5, "rc4"), 3: (hashlib.sha1, "rc4"),
             4: (hashlib.sha512, "aes"), 5: (hashlib.sha256, "aes"),
             6: (hashlib.sha384, "aes")}

# Fixed bytes of the protocol, published by open-source thin clients (see
# README.md).
DES3_IV = bytes.fromhex("0123456789ABCDEF")
RC4_MARKER = 0x7B
RC4_MASK = 0xAA
INTEGRITY_MARKER = 0xFF
CLIENT_TO_SERVER = 0x5A
SERVER_TO_CLIENT = 0xB4
INTEGRITY_RC4_KEY = 5

# Most a protected payload grows by: a SHA-512 digest, a cipher block of
# padding, the cipher's byte and the clear trailing byte.
OVERHEAD = 64 + 16 + 1 + 1


class ProtectionError(Exception):
    """A received packet failed: code 3113 (trailing byte or padding) or
    12656 (checksum)."""

    def __init__(self, code, reason):
        super().__init__(reason)
        self.code = code


class Rc4:
    """RC4 keyed with any length (the key schedules here are 22 bytes and
    more, which the library's RC4 does not take)."""

    def __init__(self, key):
        state = list(range(256))
        j = 0
        for i in range(256):
            j = (j + state[i] + key[i % len(key)]) & 0xFF
            state[i], state[j] = state[j], state[i]
        self.state = state
        self.i = self.j = 0

    def apply(self, data):
        state, i, j = self.state, self.i, self.j
        out = bytearray(data)
        for n in range(len(out)):
            i = (i + 1) & 0xFF
            j = (j + state[i]) & 0xFF
            state[i], state[j] = state[j], state[i]
            out[n] ^= state[(state[i] + state[j]) & 0xFF]
        self.i, self.j = i, j
        return bytes(out)

    def stream(self, count):
        return self.apply(bytes(count))


def _aes_cbc_encryptor(key, iv):
    return Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()


def _directions(role, a, b):
    """(send, receive) for this end, given the client's (send, receive)."""
    return (a, b) if role == "client" else (b, a)


class Rc4Packets:
    def __init__(self, role, key_length, session_key, iv):
        self.role = role
        self.key_length = key_length
        self.generator = Rc4(session_key[-key_length:] + bytes((RC4_MARKER,)) + iv)
        self.derive()

    def derive(self):
        s = self.generator.stream(self.key_length)
        masked = s[:-1] + bytes((s[-1] ^ RC4_MASK,))
        self.send, self.receive = _directions(self.role, Rc4(s), Rc4(masked))

    reset = derive

    def encrypt(self, data):
        return self.send.apply(data) + b"\0"

    def decrypt(self, data):
        if not data or data[-1] != 0:
            raise ProtectionError(3113, "RC4 packet without its zero byte")
        return self.receive.apply(data[:-1])


class Des3Packets:
    def __init__(self, role, key_length, session_key, iv):
        key = session_key[:key_length]
        self.encrypt_block = Cipher(algorithms.TripleDES(key), modes.ECB()).encryptor()
        self.decrypt_block = Cipher(algorithms.TripleDES(key), modes.ECB()).decryptor()
        self.reset()

    def reset(self):
        self.chain = DES3_IV
        self.direction = 0      # 2: first used to encrypt, 1: to decrypt

    def _function(self, encrypting):
        if self.direction == 0:
            self.direction = 2 if encrypting else 1
        return self.encrypt_block if self.direction == 2 else self.decrypt_block

    def encrypt(self, data):
        block = self._function(True)
        count = -len(data) % 8
        data += bytes(count)
        out = bytearray()
        for start in range(0, len(data), 8):
            mixed = bytes(a ^ b for a, b in zip(data[start:start + 8], self.chain))
            self.chain = block.update(mixed)
            out += self.chain
        return bytes(out) + bytes((count + 1,))

    def decrypt(self, data):
        if not data or not 1 <= data[-1] <= 8 or (len(data) - 1) % 8:
            raise ProtectionError(3113, "3DES packet padding")
        block = self._function(False)
        count = data[-1]
        out = bytearray()
        for start in range(0, len(data) - 1, 8):
            cipher = data[start:start + 8]
            out += bytes(a ^ b for a, b in zip(block.update(cipher), self.chain))
            self.chain = cipher
        return bytes(out[:len(out) - (count - 1)])


class AesPackets:
    def __init__(self, role, key_length, session_key, iv):
        self.key = session_key[:key_length]

    def reset(self):
        pass

    def encrypt(self, data):
        count = -len(data) % 16
        op = _aes_cbc_encryptor(self.key, bytes(16))
        return op.update(data + bytes(count)) + op.finalize() + bytes((count + 1,))

    def decrypt(self, data):
        if not data or not 1 <= data[-1] <= 16 or (len(data) - 1) % 16:
            raise ProtectionError(3113, "AES packet padding")
        op = Cipher(algorithms.AES(self.key), modes.CBC(bytes(16))).decryptor()
        plain = op.update(data[:-1]) + op.finalize()
        return plain[:len(plain) - (data[-1] - 1)]


class Rc4KeyStream:
    def __init__(self, role, session_key, iv):
        self.role = role
        self.generator = Rc4(session_key[-INTEGRITY_RC4_KEY:] + bytes((INTEGRITY_MARKER,)) + iv)
        self.derive()

    def derive(self):
        s = self.generator.stream(INTEGRITY_RC4_KEY)
        self.send, self.receive = _directions(
            self.role, Rc4(s + bytes((CLIENT_TO_SERVER,))), Rc4(s + bytes((SERVER_TO_CLIENT,))))

    def send_stream(self, count):
        return self.send.stream(count)

    def receive_stream(self, count):
        return self.receive.stream(count)


class AesKeyStream:
    def __init__(self, role, session_key, iv):
        self.role = role
        key = session_key[:5] + bytes((INTEGRITY_MARKER,)) + bytes(10)
        self.generator = _aes_cbc_encryptor(key, iv[:16])
        self.buffer = bytes(32)
        self.derive()
        # The running blocks start empty only at the first keying (and at
        # the logon's key mix, which keys anew): a break's re-key carries
        # them on, as every peer's stream does.
        self.send_buffer = self.receive_buffer = b""

    def derive(self):
        self.buffer = self.generator.update(self.buffer)
        key, iv = self.buffer[:16], self.buffer[16:]
        self.generator = _aes_cbc_encryptor(key, iv)

        def keyed(direction):
            return _aes_cbc_encryptor(key[:5] + bytes((direction,)) + key[6:], iv)
        self.send, self.receive = _directions(self.role, keyed(CLIENT_TO_SERVER),
                                              keyed(SERVER_TO_CLIENT))

    def _stream(self, op, buffer, count):
        buffer = buffer[:count] + bytes(max(0, count - len(buffer)))
        return op.update(buffer)

    def send_stream(self, count):
        self.send_buffer = self._stream(self.send, self.send_buffer, count)
        return self.send_buffer

    def receive_stream(self, count):
        self.receive_buffer = self._stream(self.receive, self.receive_buffer, count)
        return self.receive_buffer


_CIPHERS = {"rc4": Rc4Packets, "3des": Des3Packets, "aes": AesPackets}
_STREAMS = {"rc4": Rc4KeyStream, "aes": AesKeyStream}


class Protection:
    """One end's protection of a connection's DATA payloads."""

    def __init__(self, role, encryption, integrity, session_key, iv):
        self.role = role
        self.encryption = encryption
        self.integrity = integrity
        self.session_key = bytes(session_key)
        self.iv = iv
        self.mixed = False
        self._key()

    def _key(self):
        self.cipher = None
        self.hash = None
        self.stream = None
        if self.encryption:
            kind, length = ENCRYPTION[self.encryption]
            self.cipher = _CIPHERS[kind](self.role, length, self.session_key, self.iv)
        if self.integrity:
            self.hash, kind = INTEGRITY[self.integrity]
            self.stream = _STREAMS[kind](self.role, self.session_key, self.iv)

    @property
    def active(self):
        return self.cipher is not None or self.hash is not None

    def protect(self, payload):
        if self.hash is not None:
            size = self.hash().digest_size
            payload += self.hash(payload + self.stream.send_stream(size)).digest()
        if self.cipher is not None:
            payload = self.cipher.encrypt(payload)
        return payload + bytes((1 if self.mixed else 0,))

    def unprotect(self, payload):
        if not payload or payload[-1] != (1 if self.mixed else 0):
            raise ProtectionError(3113, "trailing byte does not match the key state")
        payload = payload[:-1]
        if self.cipher is not None:
            payload = self.cipher.decrypt(payload)
        if self.hash is not None:
            size = self.hash().digest_size
            if len(payload) < size:
                raise ProtectionError(12656, "payload shorter than its checksum")
            body, digest = payload[:-size], payload[-size:]
            if self.hash(body + self.stream.receive_stream(size)).digest() != digest:
                raise ProtectionError(12656, "checksum mismatch")
            payload = body
        return payload

    def mix(self, key):
        """XORs the logon's combined key into the session key and keys
        both algorithms again."""
        if key and self.session_key:
            count = min(len(key), len(self.session_key))
            head = bytes(a ^ b for a, b in zip(self.session_key[:count], key[:count]))
            self.session_key = head + self.session_key[count:]
        self._key()
        self.mixed = self.active

    def reset(self):
        """After a break: the cipher's and the key stream's states start
        again (an AES cipher has none)."""
        if self.cipher is not None:
            self.cipher.reset()
        if self.stream is not None:
            self.stream.derive()
