"""scripts/setup's handling of an install, run on a scratch root
(KX_SETUP_ROOT) with stand-ins for apt-get, dpkg-query, systemctl and
update-rc.d: the policy-rc.d that blocks service starts is in place while
apt-get runs and gone afterwards, whether apt-get succeeds, fails part-way
or the run is stopped by a signal; the services of what got installed
(cron among them, which tinyproxy pulls in) are disabled, and nothing that
was there before is touched."""

import os
import signal
import subprocess
import textwrap
import time

import pytest

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SETUP = os.path.join(ROOT, "scripts", "setup")

# The stand-ins.  The package database is a folder of files named by
# package, holding dpkg's status word ("not-installed", "unpacked"); a
# package without one is installed.  apt-get logs whether the policy file
# refuses starts when it installs, then unpacks and installs each requested
# package after what it depends on; at the package FAKE_FAIL_AT names it
# fails once the package is unpacked, at FAKE_HANG's it waits to be stopped.
STANDINS = {
    "id": 'echo 0\n',
    "dpkg-query": textwrap.dedent("""\
        format=${2#-f=} package=$3
        status=installed
        [ -f "$FAKE/db/$package" ] && status=$(cat "$FAKE/db/$package")
        case "$format" in
          '${Status}') echo "install ok $status" ;;
          *) echo "$status" ;;
        esac
        """),
    "apt-get": textwrap.dedent("""\
        [ "$1" = update ] && exit 0
        policy=$KX_SETUP_ROOT/usr/sbin/policy-rc.d
        if [ -x "$policy" ]; then "$policy" x start; echo "policy $?" >>"$FAKE/log"; else echo "no policy" >>"$FAKE/log"; fi
        for arg in "$@"; do
          case "$arg" in -*|install) continue ;; esac
          for p in $(cat "$FAKE/deps/$arg" 2>/dev/null) "$arg"; do
            echo unpacked >"$FAKE/db/$p"
            if [ "$p" = "${FAKE_FAIL_AT:-}" ]; then exit 100; fi
            if [ "$p" = "${FAKE_HANG:-}" ]; then touch "$FAKE/hanging"; sleep 60; exit 1; fi
            echo installed >"$FAKE/db/$p"
          done
        done
        """),
    "systemctl": 'echo "systemctl $*" >>"$FAKE/log"\n',
    "update-rc.d": 'echo "update-rc.d $*" >>"$FAKE/log"\n',
    "locale": 'echo de_DE.utf8\n',
    "getent": 'exit 0\n',
}

# What the stand-in machine lacks before the run: all else is installed.
NOT_INSTALLED = ["tinyproxy", "openssh-server", "cron", "logrotate"]
DEPENDENCIES = {"tinyproxy": "logrotate cron"}


@pytest.fixture
def machine(tmp_path):
    # A script that ignored the scratch root would work on this machine's
    # own /usr/sbin and /etc/init.d.
    assert "KX_SETUP_ROOT" in open(SETUP).read()
    fake = tmp_path / "fake"
    (fake / "db").mkdir(parents=True)
    (fake / "deps").mkdir()
    (fake / "log").write_text("")
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for name, body in STANDINS.items():
        path = bin_dir / name
        path.write_text("#!/bin/bash\n" + body)
        path.chmod(0o755)
    root = tmp_path / "root"
    (root / "usr" / "sbin").mkdir(parents=True)
    (root / "etc" / "init.d").mkdir(parents=True)
    init = root / "etc" / "init.d" / "tinyproxy"
    init.write_text(f'#!/bin/sh\necho "init.d tinyproxy $1" >>"{fake}/log"\n')
    init.chmod(0o755)
    for name in NOT_INSTALLED:
        (fake / "db" / name).write_text("not-installed")
    for name, deps in DEPENDENCIES.items():
        (fake / "deps" / name).write_text(deps)
    env = dict(os.environ, PATH=f"{bin_dir}:/usr/bin:/bin", FAKE=str(fake), KX_SETUP_ROOT=str(root))
    return fake, root, env


def log_of(fake):
    return (fake / "log").read_text().splitlines()


def disabled(fake):
    return sorted(line.split()[-1] for line in log_of(fake) if line.startswith("systemctl disable"))


CASES = [
    # label, packages there before, apt-get's behaviour, exit code, services disabled
    ("installs", [], {}, 0, ["cron.service", "ssh.service", "ssh.socket", "tinyproxy.service"]),
    ("cron was there", ["cron"], {}, 0, ["ssh.service", "ssh.socket", "tinyproxy.service"]),
    ("fails part-way", [], {"FAKE_FAIL_AT": "tinyproxy"}, 100, ["cron.service", "tinyproxy.service"]),
]


@pytest.mark.parametrize("before,behaviour,code,services", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_services_of_what_got_installed_are_disabled_and_the_policy_goes(machine, before, behaviour, code,
                                                                          services):
    fake, root, env = machine
    for name in before:
        (fake / "db" / name).write_text("installed")
    result = subprocess.run([SETUP, "test"], env=dict(env, **behaviour), capture_output=True, text=True,
                            timeout=60)
    assert result.returncode == code, result.stderr
    # Starts were refused while apt-get ran (policy-rc.d answers 101).
    assert log_of(fake)[0] == "policy 101"
    assert not (root / "usr" / "sbin" / "policy-rc.d").exists()
    assert disabled(fake) == services
    # No systemd runs on the scratch root: the init script is disabled and
    # stopped instead.
    assert "update-rc.d tinyproxy disable" in log_of(fake)
    assert "init.d tinyproxy stop" in log_of(fake)
    assert not any(line.startswith("systemctl stop") for line in log_of(fake))


def test_a_run_stopped_during_the_install_leaves_no_policy(machine):
    fake, root, env = machine
    run = subprocess.Popen([SETUP, "test"], env=dict(env, FAKE_HANG="cron"), start_new_session=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 30
        while not (fake / "hanging").exists():
            assert time.monotonic() < deadline and run.poll() is None
            time.sleep(0.05)
        assert (root / "usr" / "sbin" / "policy-rc.d").exists()
        os.killpg(run.pid, signal.SIGTERM)
        assert run.wait(timeout=30) == 143
    finally:
        if run.poll() is None:
            os.killpg(run.pid, signal.SIGKILL)
    assert not (root / "usr" / "sbin" / "policy-rc.d").exists()
    # cron was unpacked when the run stopped.
    assert disabled(fake) == ["cron.service"]


def test_a_policy_the_machine_had_stays(machine):
    fake, root, env = machine
    policy = root / "usr" / "sbin" / "policy-rc.d"
    policy.write_text("#!/bin/sh\nexit 101\n# the machine's own\n")
    policy.chmod(0o755)
    result = subprocess.run([SETUP, "test"], env=env, capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert policy.read_text().endswith("# the machine's own\n")
