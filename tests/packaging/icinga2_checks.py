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
import os
import shutil
import subprocess
import sys
import tempfile
import time

from icinga2_private import (BASE_CONFIG, all_results, daemon_log_tail, direct_result,
                             enter_private_mount_namespace, find_icinga2, make_instance,
                             require_system_table, skip, start_daemon)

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

def config(root, definition):
    services = []
    for name, variables, _ in CASES:
        services.append(f'object Service "{name}" {{\n  host_name = "host"\n'
                        f'  check_command = "volprobe"\n  check_interval = 1s\n'
                        f'  retry_interval = 1s\n{variables}\n}}\n')
    text = f'include "{definition}"\n' + BASE_CONFIG + "\n".join(services)
    return expand(text, root)


def expand(text, root):
    return (text.replace("@A@", f"{root}/mnt/a").replace("@B@", f"{root}/mnt/b")
            .replace("@INI@", f"{root}/plugins.ini"))


def recorded_results(spool):
    """Service name -> first recorded (state, output, perfdata)."""
    results = {}
    for name, result in all_results(spool):
        results.setdefault(name, result)
    return results


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    binary, definition = sys.argv[1], os.path.abspath(sys.argv[2])
    icinga2 = find_icinga2()
    if os.geteuid() != 0:
        skip("needs root for a private mount namespace and tmpfs mounts")
    enter_private_mount_namespace()

    root = tempfile.mkdtemp(prefix="volprobe-icinga2-")
    try:
        make_instance(root)
        for d in ("mnt/a", "mnt/b"):
            os.makedirs(os.path.join(root, d))
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8m,nr_inodes=1000", "volprobe_a",
                        f"{root}/mnt/a"], check=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16m,nr_inodes=2000", "volprobe_b",
                        f"{root}/mnt/b"], check=True)
        require_system_table(f"{root}/mnt/a")
        with open(f"{root}/mnt/a/data", "wb") as f:
            f.write(b"\0" * (3 << 20))
        with open(f"{root}/plugins.ini", "w") as f:
            f.write(INI)
        with open(f"{root}/icinga2.conf", "w") as f:
            f.write(config(root, definition))

        daemon = start_daemon(icinga2, root, binary)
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
            want = direct_result([binary] + [expand(a, root) for a in args])
            got = results.get(name)
            if got != want:
                failures += 1
                print(f"FAIL {name}:\n  Icinga 2 recorded {got}\n  a direct run gave {want}")
            else:
                print(f"ok   {name}: {want[0]}: {want[1]} | {want[2]}")
        if len(results) != len(CASES):
            print(daemon_log_tail(root))
        print(f"{len(CASES) - failures} passed, {failures} failed")
        return 1 if failures else 0
    finally:
        subprocess.run(["umount", "-R", f"{root}/mnt/a"], check=False)
        subprocess.run(["umount", "-R", f"{root}/mnt/b"], check=False)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
