#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A private Icinga 2 instance runs service checks through the volprobe
command definition; each recorded state, output and performance data must
equal a direct run of the program with the equivalent command line.

The instance has its own state, log, cache, run and spool directories, no
network listener, and a PerfdataWriter that records every check result. The
checked filesystems are tmpfs mounts of fixed size and content in a private
mount namespace, so both runs see the same figures.

usage: icinga2_checks.py VOLPROBE COMMAND_DEFINITION
Exit status 77 (skipped) when root, a mount namespace or icinga2 is missing.
"""
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
CLONE_NEWNS = 0x00020000

# The definition's default for volprobe_exclude_type, as a direct run spells it.
DEFAULT_EXCLUDES = ("squashfs overlay proc sysfs devtmpfs devpts cgroup cgroup2 pstore bpf "
                    "tracefs debugfs securityfs configfs fusectl mqueue hugetlbfs autofs "
                    "binfmt_misc efivarfs nsfs rpc_pipefs").split()

# Service name, its custom variables (Icinga 2 syntax) and the direct command
# line that means the same. @A@ and @B@ are the two tmpfs mounts, @INI@ the
# extra-options file.
CASES = [
    ("defaults", 'vars.volprobe_path = [ "@A@", "@B@" ]',
     ["-w", "10%", "-c", "5%", "-p", "@A@", "-p", "@B@"]),
    ("warning_units_inodes",
     'vars.volprobe_path = [ "@A@" ]\nvars.volprobe_warning = "70%"\n'
     'vars.volprobe_units = "KiB"\nvars.volprobe_inode_perfdata = true',
     ["-w", "70%", "-c", "5%", "-u", "KiB", "--inode-perfdata", "-p", "@A@"]),
    ("critical_group",
     'vars.volprobe_path = [ "@A@", "@B@" ]\nvars.volprobe_group = "both"\n'
     'vars.volprobe_critical = "90%"\nvars.volprobe_iwarning = "50%"',
     ["-w", "10%", "-c", "90%", "-W", "50%", "-g", "both", "-p", "@A@", "-p", "@B@"]),
    ("extra_opts_regex",
     'vars.volprobe_extra_opts = "tiny@@INI@"\nvars.volprobe_ereg_path = [ "mnt/b$$" ]\n'
     'vars.volprobe_mountpoint = true\nvars.volprobe_timeout = "20:UNKNOWN"\n'
     'vars.volprobe_errors_only = true',
     ["--extra-opts=tiny@@INI@", "-w", "10%", "-c", "5%", "-M", "-e", "-t", "20:UNKNOWN",
      "-r", "mnt/b$"]),
]

INI = "[tiny]\nunits = kB\niwarning = 99%\nicritical = 98%\n"

STATES = {0: "OK", 1: "WARNING", 2: "CRITICAL", 3: "UNKNOWN"}


def skip(reason):
    print(f"SKIP: {reason}")
    sys.exit(SKIP)


def enter_private_mount_namespace():
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNS) != 0:
        skip(f"no private mount namespace: {os.strerror(ctypes.get_errno())}")
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)


def config(root, definition):
    services = []
    for name, variables, _ in CASES:
        services.append(f'object Service "{name}" {{\n  host_name = "host"\n'
                        f'  check_command = "volprobe"\n  check_interval = 1s\n'
                        f'  retry_interval = 1s\n{variables}\n}}\n')
    text = f"""include "{definition}"
object CheckCommand "host-up" {{
  command = [ "/bin/true" ]
}}
object CheckerComponent "checker" {{ }}
object PerfdataWriter "perfdata" {{
  service_perfdata_path = SpoolDir + "/perfdata/service-perfdata"
  service_temp_path = SpoolDir + "/tmp/service-perfdata"
  host_perfdata_path = SpoolDir + "/perfdata/host-perfdata"
  host_temp_path = SpoolDir + "/tmp/host-perfdata"
  service_format_template = "SERVICEDESC::$service.name$\\tSERVICESTATE::$service.state$\\tSERVICEOUTPUT::$service.output$\\tSERVICEPERFDATA::$service.perfdata$"
  rotation_interval = 1s
}}
object Host "host" {{
  check_command = "host-up"
  check_interval = 1h
}}
""" + "\n".join(services)
    return expand(text, root)


def expand(text, root):
    return (text.replace("@A@", f"{root}/mnt/a").replace("@B@", f"{root}/mnt/b")
            .replace("@INI@", f"{root}/plugins.ini"))


def recorded_results(spool):
    """Service name -> first recorded (state, output, perfdata)."""
    results = {}
    folder = os.path.join(spool, "perfdata")
    for file in sorted(os.listdir(folder)):
        with open(os.path.join(folder, file), encoding="utf-8") as f:
            for line in f:
                fields = dict(field.split("::", 1) for field in line.rstrip("\n").split("\t"))
                results.setdefault(fields["SERVICEDESC"], (
                    fields["SERVICESTATE"], fields["SERVICEOUTPUT"], fields["SERVICEPERFDATA"]))
    return results


def direct_result(binary, args, root):
    argv = [binary] + [expand(a, root) for a in args]
    for t in DEFAULT_EXCLUDES:
        argv += ["-X", t]
    run = subprocess.run(argv, capture_output=True, text=True, env={"LC_ALL": "C"}, timeout=60)
    output, _, perfdata = run.stdout.partition("|")
    return (STATES.get(run.returncode, str(run.returncode)), output.strip(), perfdata.strip())


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    binary, definition = sys.argv[1], os.path.abspath(sys.argv[2])
    icinga2 = shutil.which("icinga2") or (os.path.exists("/usr/sbin/icinga2") and "/usr/sbin/icinga2")
    if not icinga2:
        skip("icinga2 is not installed (scripts/ensure-deps --test installs it)")
    if os.geteuid() != 0:
        skip("needs root for a private mount namespace and tmpfs mounts")
    enter_private_mount_namespace()

    root = tempfile.mkdtemp(prefix="volprobe-icinga2-")
    try:
        for d in ("lib", "log", "cache", "run", "spool/perfdata", "spool/tmp", "mnt/a", "mnt/b"):
            os.makedirs(os.path.join(root, d))
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8m,nr_inodes=1000", "volprobe_a",
                        f"{root}/mnt/a"], check=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16m,nr_inodes=2000", "volprobe_b",
                        f"{root}/mnt/b"], check=True)
        with open(f"{root}/mnt/a/data", "wb") as f:
            f.write(b"\0" * (3 << 20))
        with open(f"{root}/plugins.ini", "w") as f:
            f.write(INI)
        with open(f"{root}/icinga2.conf", "w") as f:
            f.write(config(root, definition))

        settings = [f"-DVolprobeBinary={binary}", "-DRunAsUser=root", "-DRunAsGroup=root",
                    f"-DDataDir={root}/lib", f"-DLogDir={root}/log", f"-DCacheDir={root}/cache",
                    f"-DInitRunDir={root}/run", f"-DSpoolDir={root}/spool"]
        with open(f"{root}/log/daemon.out", "w") as log:
            daemon = subprocess.Popen([icinga2, "daemon", "-c", f"{root}/icinga2.conf"] + settings,
                                      stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 90
            results = {}
            while time.monotonic() < deadline and daemon.poll() is None:
                results = recorded_results(f"{root}/spool")
                if len(results) == len(CASES):
                    break
                time.sleep(0.5)
        finally:
            daemon.terminate()
            daemon.wait(timeout=30)

        failures = 0
        for name, _, args in CASES:
            want = direct_result(binary, args, root)
            got = results.get(name)
            if got != want:
                failures += 1
                print(f"FAIL {name}:\n  Icinga 2 recorded {got}\n  a direct run gave {want}")
            else:
                print(f"ok   {name}: {want[0]}: {want[1]} | {want[2]}")
        if len(results) != len(CASES):
            with open(f"{root}/log/daemon.out") as log:
                print("daemon log (tail):\n" + "".join(log.readlines()[-30:]))
        print(f"{len(CASES) - failures} passed, {failures} failed")
        return 1 if failures else 0
    finally:
        subprocess.run(["umount", "-R", f"{root}/mnt/a"], check=False)
        subprocess.run(["umount", "-R", f"{root}/mnt/b"], check=False)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
