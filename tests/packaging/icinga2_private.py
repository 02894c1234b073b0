# SPDX-License-Identifier: GPL-3.0-or-later
"""What the Icinga 2 tests share: a private mount namespace, a private
Icinga 2 instance (its own state, log, cache, run and spool directories, no
network listener unless a cluster test gives it one, a PerfdataWriter that
records every check result), the processes a test leaves behind, and the
comparison of recorded results with direct runs.
"""
import ctypes
import errno
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

SKIP = 77
CLONE_NEWNS = 0x00020000
CLONE_NEWNET = 0x40000000
MS_REC, MS_PRIVATE = 0x4000, 1 << 18

STATES = {0: "OK", 1: "WARNING", 2: "CRITICAL", 3: "UNKNOWN"}

# The definition's VolprobeDefaultExcludeTypes.
DEFAULT_EXCLUDES = ("squashfs overlay proc sysfs devtmpfs devpts cgroup cgroup2 pstore bpf "
                    "tracefs debugfs securityfs configfs fusectl mqueue hugetlbfs autofs "
                    "binfmt_misc efivarfs nsfs rpc_pipefs").split()

# The checker and a PerfdataWriter whose lines carry the output and the
# node that ran the check.
RECORDING_CONFIG = """object CheckCommand "host-up" {
  command = [ "/bin/true" ]
}
object CheckerComponent "checker" { }
object PerfdataWriter "perfdata" {
  service_perfdata_path = SpoolDir + "/perfdata/service-perfdata"
  service_temp_path = SpoolDir + "/tmp/service-perfdata"
  host_perfdata_path = SpoolDir + "/perfdata/host-perfdata"
  host_temp_path = SpoolDir + "/tmp/host-perfdata"
  service_format_template = "SERVICEDESC::$service.name$\\tSERVICESTATE::$service.state$\\tSERVICEOUTPUT::$service.output$\\tSERVICEPERFDATA::$service.perfdata$\\tSERVICECHECKSOURCE::$service.check_source$"
  rotation_interval = 1s
}
"""


def host_config(name):
    """A host that is always up, checked once an hour."""
    return f'object Host "{name}" {{\n  check_command = "host-up"\n  check_interval = 1h\n}}\n'


# The host, the checker and the PerfdataWriter.
BASE_CONFIG = RECORDING_CONFIG + host_config("host")

INSTANCE_DIRS = ("lib", "log", "cache", "run", "spool/perfdata", "spool/tmp")


def skip(reason):
    print(f"SKIP: {reason}")
    sys.exit(SKIP)


def find_icinga2():
    icinga2 = shutil.which("icinga2") or (os.path.exists("/usr/sbin/icinga2") and "/usr/sbin/icinga2")
    if not icinga2:
        skip("icinga2 is not installed (package icinga2-bin; scripts/ensure-deps --test installs it)")
    return icinga2


def enter_private_mount_namespace(open_tree=None):
    """A mount namespace of this process's own; with OPEN_TREE (the
    open_to_accounts command the build makes) one in which other accounts
    reach the source and build trees wherever root cloned them."""
    libc = ctypes.CDLL(None, use_errno=True)
    # The reasons read as the C++ tests' (tests/support/sandbox.cc), so
    # that the summary of a run counts them as one missing facility.
    if libc.unshare(CLONE_NEWNS) != 0:
        skip("mount namespaces unavailable: unshare CLONE_NEWNS: "
             + os.strerror(ctypes.get_errno()))
    if libc.mount(None, b"/", None, MS_REC | MS_PRIVATE, None) != 0:
        if ctypes.get_errno() == errno.EINVAL:
            skip("mount namespaces unavailable (/ is not a mount point)")
        skip(f"mount namespaces unavailable: making / private: {os.strerror(ctypes.get_errno())}")
    if open_tree:
        subprocess.run([open_tree], check=True)


def enter_private_network_namespace():
    """A network namespace of this process's own with only the loopback
    device, up: every 127.x.y.z address reaches this namespace alone."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNET) != 0:
        skip(f"no private network namespace: {os.strerror(ctypes.get_errno())}")
    ip = shutil.which("ip") or "/usr/sbin/ip"
    if not os.access(ip, os.X_OK):
        skip("ip is missing (scripts/ensure-deps --test installs iproute2)")
    subprocess.run([ip, "link", "set", "lo", "up"], check=True)


def make_certificates(icinga2, pki, nodes):
    """A CA of its own in PKI and, per node NAME, PKI/NAME.crt and NAME.key
    signed by it (common name NAME), made offline."""
    settings = ["-DRunAsUser=root", "-DRunAsGroup=root", f"-DDataDir={pki}"]
    def run(*args):
        subprocess.run([icinga2, "pki"] + list(args) + settings, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
    run("new-ca")
    for name in nodes:
        run("new-cert", "--cn", name, "--key", f"{pki}/{name}.key", "--csr", f"{pki}/{name}.csr")
        run("sign-csr", "--csr", f"{pki}/{name}.csr", "--cert", f"{pki}/{name}.crt")


def install_certificates(pki, name, root, owner=None):
    """Gives the node NAME of the instance in ROOT its certificate, its key
    (mode 600) and the CA's certificate, owned by (uid, gid) OWNER."""
    certs = f"{root}/lib/certs"
    os.makedirs(certs)
    shutil.copy(f"{pki}/ca/ca.crt", f"{certs}/ca.crt")
    for suffix in ("crt", "key"):
        shutil.copy(f"{pki}/{name}.{suffix}", f"{certs}/{name}.{suffix}")
    os.chmod(f"{certs}/{name}.key", 0o600)
    if owner:
        for path in (certs, f"{certs}/ca.crt", f"{certs}/{name}.crt", f"{certs}/{name}.key"):
            os.chown(path, *owner)


def wait_for_port(host, port, seconds, daemon):
    """Whether HOST:PORT accepts a connection within SECONDS while DAEMON runs."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and daemon.poll() is None:
        with socket.socket() as s:
            if s.connect_ex((host, port)) == 0:
                return True
        time.sleep(0.05)
    return False


def require_system_table(mount_point):
    """Skips unless the system's mount table as volprobe reads it (/etc/mtab,
    or /proc/self/mounts when there is no /etc/mtab) lists `mount_point`, a
    mount made in this namespace: a static /etc/mtab cannot."""
    table = "/etc/mtab" if os.path.lexists("/etc/mtab") else "/proc/self/mounts"
    try:
        with open(table) as f:
            if any(line.split()[1:2] == [mount_point] for line in f):
                return
    except OSError as e:
        skip(f"the system's mount table {table} cannot be read: {e.strerror}")
    skip(f"the system's mount table {table} does not list {mount_point}")


def make_instance(root, owner=None):
    """The instance's directories under `root`, owned by (uid, gid) `owner`."""
    for d in INSTANCE_DIRS:
        os.makedirs(os.path.join(root, d))
        if owner:
            for part in (d.split("/")[0], d):
                os.chown(os.path.join(root, part), *owner)


def start_daemon(icinga2, root, binary, user="root", group="root", settings=(), prefix=()):
    """Starts the instance configured in ROOT/icinga2.conf in the foreground,
    its messages in ROOT/log/daemon.out; the caller stops it by its pid.
    BINARY (None: the definition's own path) is the program the command
    definition runs; SETTINGS are further -D settings; PREFIX runs it (nsenter
    into another namespace)."""
    settings = [f"-DRunAsUser={user}", f"-DRunAsGroup={group}",
                f"-DDataDir={root}/lib", f"-DLogDir={root}/log", f"-DCacheDir={root}/cache",
                f"-DInitRunDir={root}/run", f"-DSpoolDir={root}/spool"] + list(settings)
    if binary:
        settings.append(f"-DVolprobeBinary={binary}")
    with open(f"{root}/log/daemon.out", "w") as log:
        return subprocess.Popen(list(prefix) + [icinga2, "daemon", "-c", f"{root}/icinga2.conf"]
                                + settings, stdout=log, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL)


def daemon_log_tail(root, lines=30):
    with open(f"{root}/log/daemon.out") as log:
        return "daemon log (tail):\n" + "".join(log.readlines()[-lines:])


def all_records(spool):
    """Every rotated result, in order, as a dict of its fields."""
    records = []
    folder = os.path.join(spool, "perfdata")
    for file in sorted(os.listdir(folder)):
        with open(os.path.join(folder, file), encoding="utf-8") as f:
            for line in f:
                records.append(dict(field.split("::", 1)
                                    for field in line.rstrip("\n").split("\t")))
    return records


def all_results(spool):
    """Every rotated result, in order: (service name, (state, output, perfdata))."""
    return [(r["SERVICEDESC"], (r["SERVICESTATE"], r["SERVICEOUTPUT"], r["SERVICEPERFDATA"]))
            for r in all_records(spool)]


def direct_result(argv, user=None, prefix=()):
    """(state, output, perfdata) of a direct run of ARGV, as USER when given,
    through PREFIX (nsenter into another namespace) when given."""
    argv = list(argv)
    if user:
        argv = [shutil.which("runuser") or "/usr/sbin/runuser", "-u", user, "--"] + argv
    run = subprocess.run(list(prefix) + argv, capture_output=True, text=True,
                         env={"LC_ALL": "C"}, timeout=60)
    output, _, perfdata = run.stdout.partition("|")
    return (STATES.get(run.returncode, str(run.returncode)), output.strip(), perfdata.strip())


def descendants(pid):
    """The processes below PID, children before their own."""
    found = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                for child in map(int, f.read().split()):
                    found += [child] + descendants(child)
    except OSError:
        pass
    return found


def reap_descendants(seconds=15):
    """Waits up to SECONDS for this process's descendants to end, kills those
    left and returns a failure text naming them, or None."""
    give_up = time.monotonic() + seconds
    while descendants(os.getpid()) and time.monotonic() < give_up:
        try:
            os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            pass
        time.sleep(0.05)
    left = descendants(os.getpid())
    for pid in left:
        os.kill(pid, signal.SIGKILL)
    return f"processes outlived the test: {left}" if left else None


def clean_up(root, failures):
    """The end of a test's teardown: what it started has ended (a failure
    appended to FAILURES names what had not), and ROOT is removed."""
    left = reap_descendants()
    if left:
        failures.append(left)
    shutil.rmtree(root, ignore_errors=True)


def finish(failures, summary):
    """Prints each failure and SUMMARY; the test's exit status."""
    for failure in failures:
        print(f"FAIL {failure}")
    print(summary)
    return 1 if failures else 0
