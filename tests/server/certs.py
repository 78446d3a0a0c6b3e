#!/usr/bin/env python3
"""Makes the certificates of the TLS (TCPS) tests at test time.

    python3 tests/server/certs.py --out DIR [--host NAME ...] [--ip ADDR ...]
        [--subject DN] [--key-type p256|rsa2048]

In DIR: a test CA (ca.key, ca.pem); a server certificate signed by it
(server.key, server.pem) for the DNS names --host (default localhost) and
the addresses --ip (default 127.0.0.1), with the subject DN --subject; a
self-signed certificate with the same names and subject that no test
trusts (untrusted.key, untrusted.pem); one signed by the CA whose validity
ended yesterday (expired.key, expired.pem); one signed by the CA with the
same subject for the name other.invalid only (otherhost.key, otherhost.pem),
which no client connecting to a loopback address may accept; and
wallet/ewallet.pem, the CA certificate where python-oracledb's thin mode
looks for its trust anchors.
Valid from yesterday (so a clock a little behind still accepts them) for
30 days; EC P-256 or RSA 2048 keys, SHA-256 signatures, keys unencrypted.

manifest.txt in DIR (also printed to standard output) holds one
`name=value` per line, the value running to the end of the line (a DN
keeps its own `=` and `,`): the paths above as ca_cert, ca_key,
server_cert, server_key, untrusted_cert, untrusted_key, expired_cert,
expired_key, otherhost_cert, otherhost_key and wallet_dir, and server_dn,
the server certificate's subject as RFC 4514 text (most specific part
first, as --subject gives it).

Needs python3-cryptography (Debian's package; no openssl command).
"""

import argparse
import dataclasses
import datetime
import ipaddress
import os
import re
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa
from cryptography.x509.oid import ExtendedKeyUsageOID

DEFAULT_SUBJECT = "CN=localhost,OU=TNS test server,O=KX tests"
CA_SUBJECT = "CN=KX test CA,O=KX tests"
VALID_DAYS = 30
# RFC 2606 keeps .invalid from ever resolving.
OTHER_HOST = "other.invalid"
# A DNS name as a certificate holds it: ASCII labels, a wildcard first label.
HOST_RE = re.compile(r"(\*\.)?[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)*\.?")

MANIFEST_KEYS = ("ca_cert", "ca_key", "server_cert", "server_key", "server_dn",
                 "untrusted_cert", "untrusted_key", "expired_cert", "expired_key",
                 "otherhost_cert", "otherhost_key", "wallet_dir")


@dataclasses.dataclass
class Certs:
    """Paths of what make_certs wrote, and the server certificate's DN."""
    ca_cert: str
    ca_key: str
    server_cert: str
    server_key: str
    server_dn: str
    untrusted_cert: str
    untrusted_key: str
    expired_cert: str
    expired_key: str
    otherhost_cert: str
    otherhost_key: str
    wallet_dir: str
    manifest: str

    def lines(self):
        return [f"{key}={getattr(self, key)}" for key in MANIFEST_KEYS]


def _new_key(key_type):
    if key_type == "rsa2048":
        return rsa.generate_private_key(public_exponent=65537, key_size=2048)
    if key_type == "p256":
        return ec.generate_private_key(ec.SECP256R1())
    raise ValueError(f"unknown key type {key_type!r}")


def _write(path, data, mode):
    # Created with its final mode, so a key is never readable by others.
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)
    with os.fdopen(fd, "wb") as out:
        out.write(data)
    return path


def _write_pair(folder, stem, key, cert):
    key_path = _write(os.path.join(folder, f"{stem}.key"), key.private_bytes(
        serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
        serialization.NoEncryption()), 0o600)
    cert_path = _write(os.path.join(folder, f"{stem}.pem"),
                       cert.public_bytes(serialization.Encoding.PEM), 0o644)
    return cert_path, key_path


def _certificate(subject, key, issuer, issuer_key, start, end, ca=False, names=()):
    """A certificate for `key`; `issuer_key` signs it (the same key for a
    self-signed one)."""
    public = key.public_key()
    builder = (x509.CertificateBuilder()
               .subject_name(subject)
               .issuer_name(issuer)
               .public_key(public)
               .serial_number(x509.random_serial_number())
               .not_valid_before(start)
               .not_valid_after(end)
               .add_extension(x509.BasicConstraints(ca=ca, path_length=0 if ca else None),
                              critical=True)
               .add_extension(x509.SubjectKeyIdentifier.from_public_key(public), critical=False)
               .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(
                   issuer_key.public_key()), critical=False))
    rsa_key = isinstance(key, rsa.RSAPrivateKey)
    builder = builder.add_extension(x509.KeyUsage(
        digital_signature=not ca, content_commitment=False,
        key_encipherment=rsa_key and not ca, data_encipherment=False, key_agreement=False,
        key_cert_sign=ca, crl_sign=ca, encipher_only=False, decipher_only=False), critical=True)
    if not ca:
        builder = (builder
                   .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]),
                                  critical=False)
                   .add_extension(x509.SubjectAlternativeName(list(names)), critical=False))
    return builder.sign(issuer_key, hashes.SHA256())


def _names(hosts, ips):
    return ([x509.DNSName(host) for host in hosts]
            + [x509.IPAddress(ipaddress.ip_address(ip)) for ip in ips])


def make_certs(out, hosts=("localhost",), ips=("127.0.0.1",), subject=DEFAULT_SUBJECT,
               key_type="p256"):
    """Writes the CA, server, untrusted, expired and other-host
    certificates, the wallet folder and the manifest in `out` (created if
    missing)."""
    os.makedirs(out, exist_ok=True)
    out = os.path.abspath(out)
    subject_name = x509.Name.from_rfc4514_string(subject)
    names = _names(hosts, ips)
    now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    day = datetime.timedelta(days=1)
    valid = (now - day, now + VALID_DAYS * day)

    ca_key = _new_key(key_type)
    ca_name = x509.Name.from_rfc4514_string(CA_SUBJECT)
    ca = _certificate(ca_name, ca_key, ca_name, ca_key, *valid, ca=True)
    paths = dict(zip(("ca_cert", "ca_key"), _write_pair(out, "ca", ca_key, ca)))

    # Every leaf has the server's subject, so each differs from the server
    # certificate in one respect only: the untrusted one is self-signed.
    leaves = (
        ("server", True, valid, names),
        ("untrusted", False, valid, names),
        ("expired", True, (now - VALID_DAYS * day, now - day), names),
        ("otherhost", True, valid, _names([OTHER_HOST], ())),
    )
    for stem, ca_signed, (start, end), leaf_names in leaves:
        key = _new_key(key_type)
        issuer, issuer_key = (ca_name, ca_key) if ca_signed else (subject_name, key)
        cert = _certificate(subject_name, key, issuer, issuer_key, start, end, False, leaf_names)
        paths.update(zip((f"{stem}_cert", f"{stem}_key"), _write_pair(out, stem, key, cert)))

    wallet = os.path.join(out, "wallet")
    os.makedirs(wallet, exist_ok=True)
    _write(os.path.join(wallet, "ewallet.pem"), ca.public_bytes(serialization.Encoding.PEM), 0o644)

    certs = Certs(**paths, server_dn=subject_name.rfc4514_string(), wallet_dir=wallet,
                  manifest=os.path.join(out, "manifest.txt"))
    temp = f"{certs.manifest}.{os.getpid()}.tmp"
    _write(temp, "".join(line + "\n" for line in certs.lines()).encode("utf-8"), 0o644)
    os.replace(temp, certs.manifest)
    return certs


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True, help="folder the files are written to")
    parser.add_argument("--host", action="append", help="DNS name (repeatable; default localhost)")
    parser.add_argument("--ip", action="append", help="IP address (repeatable; default 127.0.0.1)")
    parser.add_argument("--subject", default=DEFAULT_SUBJECT,
                        help=f"server subject DN in RFC 4514 form (default {DEFAULT_SUBJECT!r})")
    parser.add_argument("--key-type", choices=("p256", "rsa2048"), default="p256")
    args = parser.parse_args(argv)
    hosts = args.host if args.host is not None else ["localhost"]
    for host in hosts:
        if not HOST_RE.fullmatch(host):
            parser.error(f"--host {host!r} is not a DNS name")
    ips = args.ip if args.ip is not None else ["127.0.0.1"]
    for ip in ips:
        try:
            ipaddress.ip_address(ip)
        except ValueError:
            parser.error(f"--ip {ip!r} is not an IP address")
    try:
        x509.Name.from_rfc4514_string(args.subject)
    except ValueError:
        parser.error(f"--subject {args.subject!r} is not a DN such as {DEFAULT_SUBJECT!r}")
    certs = make_certs(args.out, hosts, ips,
                       args.subject, args.key_type)
    print("\n".join(certs.lines()), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
