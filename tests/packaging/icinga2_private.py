# SPDX-License-Identifier: GPL-3.0-or-later
"""What the Icinga 2 tests share: a private mount namespace, a private
Icinga 2 instance (its own state, log, cache, run and spool directories, no
network listener, a PerfdataWriter that records every check result) and the
comparison of recorded results with direct runs.
"""
import ctypes
import os
import shutil
import subprocess
import sys

SKIP = 77
CLONE_NEWNS = 0x00020000

STATES = {0: "OK", 1: "WARNING", 2: "CRITICAL", 3: "UNKNOWN"}

# The definition's default for volprobe_exclude_type, as a direct run spells it.
DEFAULT_EXCLUDES = ("squashfs overlay proc sysfs devtmpfs devpts cgroup cgroup2 pstore bpf "
                    "tracefs debugfs securityfs configfs fusectl mqueue hugetlbfs autofs "
                    "binfmt_misc efivarfs nsfs rpc_pipefs").split()

# The host, the checker and a PerfdataWriter whose lines carry the output.
BASE_CONFIG = """object CheckCommand "host-up" {
  command = [ "/bin/true" ]
}
object CheckerComponent "checker" { }
object PerfdataWriter "perfdata" {
  service_perfdata_path = SpoolDir + "/perfdata/service-perfdata"
  service_temp_path = SpoolDir + "/tmp/service-perfdata"
  host_perfdata_path = SpoolDir + "/perfdata/host-perfdata"
  host_temp_path = SpoolDir + "/tmp/host-perfdata"
  service_format_template = "SERVICEDESC::$service.name$\\tSERVICESTATE::$service.state$\\tSERVICEOUTPUT::$service.output$\\tSERVICEPERFDATA::$service.perfdata$"
  rotation_interval = 1s
}
object Host "host" {
  check_command = "host-up"
  check_interval = 1h
}
"""

INSTANCE_DIRS = ("lib", "log", "cache", "run", "spool/perfdata", "spool/tmp")


def skip(reason):
    print(f"SKIP: {reason}")
    sys.exit(SKIP)


def find_icinga2():
    icinga2 = shutil.which("icinga2") or (os.path.exists("/usr/sbin/icinga2") and "/usr/sbin/icinga2")
    if not icinga2:
        skip("icinga2 is not installed (package icinga2-bin; scripts/ensure-deps --test installs it)")
    return icinga2


def enter_private_mount_namespace():
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNS) != 0:
        skip(f"no private mount namespace: {os.strerror(ctypes.get_errno())}")
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)


def make_instance(root, owner=None):
    """The instance's directories under `root`, owned by (uid, gid) `owner`."""
    for d in INSTANCE_DIRS:
        os.makedirs(os.path.join(root, d))
        if owner:
            for part in (d.split("/")[0], d):
                os.chown(os.path.join(root, part), *owner)


def start_daemon(icinga2, root, binary, user="root", group="root"):
    """Starts the instance configured in ROOT/icinga2.conf in the foreground,
    its messages in ROOT/log/daemon.out; the caller stops it by its pid."""
    settings = [f"-DVolprobeBinary={binary}", f"-DRunAsUser={user}", f"-DRunAsGroup={group}",
                f"-DDataDir={root}/lib", f"-DLogDir={root}/log", f"-DCacheDir={root}/cache",
                f"-DInitRunDir={root}/run", f"-DSpoolDir={root}/spool"]
    with open(f"{root}/log/daemon.out", "w") as log:
        return subprocess.Popen([icinga2, "daemon", "-c", f"{root}/icinga2.conf"] + settings,
                                stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)


def daemon_log_tail(root, lines=30):
    with open(f"{root}/log/daemon.out") as log:
        return "daemon log (tail):\n" + "".join(log.readlines()[-lines:])


def all_results(spool):
    """Every rotated result, in order: (service name, (state, output, perfdata))."""
    results = []
    folder = os.path.join(spool, "perfdata")
    for file in sorted(os.listdir(folder)):
        with open(os.path.join(folder, file), encoding="utf-8") as f:
            for line in f:
                fields = dict(field.split("::", 1) for field in line.rstrip("\n").split("\t"))
                results.append((fields["SERVICEDESC"], (
                    fields["SERVICESTATE"], fields["SERVICEOUTPUT"], fields["SERVICEPERFDATA"])))
    return results


def direct_result(argv, user=None):
    """(state, output, perfdata) of a direct run of ARGV with the definition's
    default excludes, as USER when given."""
    argv = list(argv)
    for t in DEFAULT_EXCLUDES:
        argv += ["-X", t]
    if user:
        argv = [shutil.which("runuser") or "/usr/sbin/runuser", "-u", user, "--"] + argv
    run = subprocess.run(argv, capture_output=True, text=True, env={"LC_ALL": "C"}, timeout=60)
    output, _, perfdata = run.stdout.partition("|")
    return (STATES.get(run.returncode, str(run.returncode)), output.strip(), perfdata.strip())
