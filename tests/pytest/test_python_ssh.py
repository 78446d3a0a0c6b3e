"""Direct mode over SSH from Python: a server string with protocol SSH goes
through an sshd the test starts on loopback to the TNS test server.

The SSH adapter hands the I/O handler only the user "opc" and the database
host and port, so the SSH server is the database host (127.0.0.1) and its
port comes from ~/.ssh/config, as for the SSH client.  The test points HOME
at a folder of its own holding that configuration, the client key and the
known-hosts line, all made with Debian's OpenSSH at test time.  sshd logs
on only users the system knows: run as root, the fixture adds a system user
"opc" (no home, no shell, no password) when there is none."""

import os
import pwd
import shutil
import signal
import socket
import subprocess
import tempfile
import time

import pytest

import oracle
from harness import ServerProcess

SSH_USER = "opc"
# The longest an sshd of this module lives, should the tests die.
SSHD_LIFETIME = 300


def run(command):
    completed = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True, check=False)
    assert completed.returncode == 0, f"{command[0]} failed: {completed.stdout}"
    return completed.stdout


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def children_of(root):
    """Every living descendant of root, by /proc."""
    parents = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat", encoding="ascii", errors="replace") as stat:
                text = stat.read()
        except OSError:
            continue
        parents[int(name)] = int(text[text.rfind(")") + 2:].split()[1])
    found = [root]
    for pid in found:
        found.extend(child for child, parent in parents.items() if parent == pid)
    return found[1:]


def ensure_ssh_user():
    try:
        pwd.getpwnam(SSH_USER)
        assert os.geteuid() == 0 or pwd.getpwuid(os.geteuid()).pw_name == SSH_USER, \
            "sshd runs unprivileged and lets on only its own user, not 'opc'"
    except KeyError:
        assert os.geteuid() == 0, "there is no user 'opc' and only root may add one"
        run(["/usr/sbin/useradd", "--system", "--no-create-home", "--home-dir", "/nonexistent",
             "--shell", "/usr/sbin/nologin", "--password", "*", SSH_USER])


class Sshd:
    """An sshd on a loopback port with a host key of its own, taking only the
    client key; a client home whose .ssh files each test writes."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="kxssh-")
        # sshd reads the authorized keys with the logged-on user's rights.
        os.chmod(self.folder, 0o755)
        self.home = os.path.join(self.folder, "home")
        self.ssh_folder = os.path.join(self.home, ".ssh")
        os.makedirs(self.ssh_folder, mode=0o700)
        os.chmod(self.home, 0o700)
        for key in ("host_key", "other_host_key", "client_key"):
            run(["/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", key,
                 "-f", self.path(key)])
        shutil.copyfile(self.path("client_key.pub"), self.path("authorized_keys"))
        os.chmod(self.path("authorized_keys"), 0o644)
        self.port = None
        self.process = None

    def path(self, name):
        return os.path.join(self.folder, name)

    def start(self):
        if os.geteuid() == 0:
            os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
        with open(self.path("sshd_config"), "w", encoding="ascii") as config:
            config.write(f"HostKey {self.path('host_key')}\n"
                         "ListenAddress 127.0.0.1\n"
                         f"PidFile {self.path('sshd.pid')}\n"
                         f"AuthorizedKeysFile {self.path('authorized_keys')}\n"
                         "AuthenticationMethods publickey\n"
                         "PasswordAuthentication no\n"
                         "KbdInteractiveAuthentication no\n"
                         "PermitRootLogin prohibit-password\n"
                         "StrictModes no\n"
                         "UsePAM no\n"
                         "AllowTcpForwarding yes\n"
                         "LogLevel VERBOSE\n")
        self.port = free_port()
        with open(self.path("sshd.log"), "wb") as log:
            self.process = subprocess.Popen(
                ["/usr/bin/timeout", "-s", "KILL", str(SSHD_LIFETIME), "/usr/sbin/sshd", "-D", "-e",
                 "-f", self.path("sshd_config"), "-p", str(self.port)],
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            assert self.process.poll() is None, f"sshd ended: {self.log()}"
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return self
            except OSError:
                time.sleep(0.05)
        raise AssertionError(f"sshd does not accept: {self.log()}")

    def stop(self):
        """sshd, the timeout(1) above it and its session processes get
        SIGKILL, by their ids; the folder goes."""
        if self.process is not None:
            victims = children_of(self.process.pid)
            for pid in [self.process.pid] + victims:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            self.process.wait()
            self.process = None
        shutil.rmtree(self.folder, ignore_errors=True)

    def log(self):
        with open(self.path("sshd.log"), encoding="utf-8", errors="replace") as log:
            return log.read()

    def public_key(self, name):
        """"type base64" of a key made here, without its comment."""
        with open(self.path(name + ".pub"), encoding="ascii") as key:
            return " ".join(key.read().split()[:2])

    def fingerprint(self, name):
        text = run(["/usr/bin/ssh-keygen", "-l", "-E", "sha256", "-f", self.path(name + ".pub")])
        return text.split()[1]

    def write_client_file(self, name, text):
        target = os.path.join(self.ssh_folder, name)
        with open(target, "w", encoding="ascii") as client_file:
            client_file.write(text)
        os.chmod(target, 0o600)

    def client_files(self, host_key):
        """The configuration naming the port, the known-hosts line of
        OpenSSH's format ("[host]:port key", sshd(8)) for host_key, and the
        client key as the default key file."""
        self.write_client_file("config", f"Host 127.0.0.1\n  Port {self.port}\n")
        self.write_client_file("known_hosts", f"[127.0.0.1]:{self.port} {self.public_key(host_key)}\n")
        for suffix in ("", ".pub"):
            shutil.copyfile(self.path("client_key" + suffix),
                            os.path.join(self.ssh_folder, "id_ed25519" + suffix))
        os.chmod(os.path.join(self.ssh_folder, "id_ed25519"), 0o600)


@pytest.fixture(scope="module")
def server():
    with ServerProcess(timeout=1800, users=[{"name": "scott", "password": "tiger",
                                            "verifier": 18453}]) as started:
        yield started


@pytest.fixture
def sshd(monkeypatch):
    ensure_ssh_user()
    started = Sshd()
    try:
        started.start()
    except BaseException:
        started.stop()
        raise
    monkeypatch.setenv("HOME", started.home)
    monkeypatch.delenv("SSH_AUTH_SOCK", raising=False)
    yield started
    started.stop()


def ssh_keys(server):
    return {"Direct": True, "DSN": f"ssh://127.0.0.1:{server.port}/test",
            "UserName": "scott", "Password": "tiger"}


def test_ssh_address_logs_on_through_the_tunnel(server, sshd):
    sshd.client_files("host_key")
    conn = oracle.connect(**ssh_keys(server))
    try:
        assert conn.server_version.startswith("Oracle Database")
        conn.commit()
    finally:
        conn.close()
    assert f"Accepted publickey for {SSH_USER} from 127.0.0.1" in sshd.log()


def test_ssh_address_of_a_connect_descriptor_goes_through_the_tunnel(server, sshd):
    """PROTOCOL=SSH in a descriptor reaches its own host and port as the
    ssh:// server text does (the descriptor's port is the TNS server's, which
    no listener on the default port could stand in for)."""
    sshd.client_files("host_key")
    conn = oracle.connect(Direct=True, UserName="scott", Password="tiger",
                          DSN=f"(DESCRIPTION=(ADDRESS=(PROTOCOL=SSH)(HOST=127.0.0.1)(PORT={server.port}))"
                              "(CONNECT_DATA=(SERVICE_NAME=test)))")
    try:
        cursor = conn.cursor()
        cursor.execute("select 1 from dual")
        assert cursor.fetchall() == [(1,)]
    finally:
        conn.close()
    assert f"Accepted publickey for {SSH_USER} from 127.0.0.1" in sshd.log()


def test_ssh_host_key_other_than_the_listed_one_is_refused(server, sshd):
    sshd.client_files("other_host_key")
    with pytest.raises(oracle.OperationalError) as caught:
        oracle.connect(**ssh_keys(server))
    message = str(caught.value)
    assert (f"The SSH host key of '127.0.0.1:{sshd.port}' (ssh-ed25519 {sshd.fingerprint('host_key')}) "
            "is not the one the known-hosts files") in message, message
    assert "refused" in message
    assert "Accepted publickey" not in sshd.log()
