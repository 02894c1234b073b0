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

from icinga2_private import (BASE_CONFIG, DEFAULT_EXCLUDES, all_results, daemon_log_tail,
                             direct_result,
                             enter_private_mount_namespace, find_icinga2, make_instance,
                             require_system_table, skip, start_daemon)

# Service name, its custom variables (Icinga 2 syntax), the direct command
# line that means the same and, for the services that show one of the
# definition's default rules, the literal result (state, output, perfdata)
# both must give. @A@, @B@ and @C@ are tmpfs mounts, @O@ an overlay mount
# whose upper directory lies on @C@, @E@ an ext4 mount, @ROOT@ the directory holding them,
# @INI@ the extra-options file; @X@ stands for the definition's default
# excluded types.
CASES = [
    ("defaults", 'vars.volprobe_path = [ "@A@", "@B@" ]',
     ["-w", "10%", "-c", "5%", "-p", "@A@", "-p", "@B@"], None),
    ("warning_units_inodes",
     'vars.volprobe_path = [ "@A@" ]\nvars.volprobe_warning = "70%"\n'
     'vars.volprobe_units = "KiB"\nvars.volprobe_inode_perfdata = true',
     ["-w", "70%", "-u", "KiB", "--inode-perfdata", "-p", "@A@"], None),
    ("critical_group",
     'vars.volprobe_path = [ "@A@", "@B@" ]\nvars.volprobe_group = "both"\n'
     'vars.volprobe_critical = "90%"\nvars.volprobe_iwarning = "50%"',
     ["-c", "90%", "-W", "50%", "-g", "both", "-p", "@A@", "-p", "@B@"], None),
    # A $ in a regular expression is written $$ in Icinga 2.
    ("extra_opts_regex",
     'vars.volprobe_extra_opts = "tiny@@INI@"\nvars.volprobe_ereg_path = [ "mnt/b$$" ]\n'
     'vars.volprobe_mountpoint = true\nvars.volprobe_timeout = "20:UNKNOWN"\n'
     'vars.volprobe_errors_only = true',
     ["--extra-opts=tiny@@INI@", "-M", "-e", "-t", "20:UNKNOWN", "-r", "mnt/b$", "@X@"], None),
    # -w 10% and -c 5% for a service that sets no threshold of its own.
    ("rule_default_thresholds", 'vars.volprobe_path = [ "@A@" ]',
     ["-w", "10%", "-c", "5%", "-p", "@A@"], (
      "OK",
      "DISK OK - free space: @A@ 5 MiB (62.50% inode=100%);",
      "@A@=3MiB;7;7;0;8")),
    # A threshold of the service's own replaces both defaults.
    ("rule_own_threshold_replaces_defaults",
     'vars.volprobe_path = [ "@A@" ]\nvars.volprobe_warning = "70%"',
     ["-w", "70%", "-p", "@A@"], (
      "WARNING",
      "DISK WARNING - free space: @A@ 5 MiB (62.50% inode=100%);",
      "@A@=3MiB;2;;0;8")),
    # false switches a threshold off; the other keeps its default.
    ("rule_false_switches_threshold_off",
     'vars.volprobe_path = [ "@A@" ]\nvars.volprobe_critical = false',
     ["-w", "10%", "-p", "@A@"], (
      "OK",
      "DISK OK - free space: @A@ 5 MiB (62.50% inode=100%);",
      "@A@=3MiB;7;;0;8")),
    # A section's thresholds get no defaults on top.
    ("rule_extra_opts_without_defaults",
     'vars.volprobe_path = [ "@A@" ]\nvars.volprobe_extra_opts = "tight@@INI@"',
     ["--extra-opts=tight@@INI@", "-p", "@A@"], (
      "WARNING",
      "DISK WARNING - free space: @A@ 5 MiB (62.50% inode=100%);",
      "@A@=3MiB;2;6;0;8")),
    # Scanning the table leaves out the default types (the overlay).
    ("rule_default_excludes_when_scanning", 'vars.volprobe_ereg_path = [ "^@ROOT@/mnt/" ]',
     ["-w", "10%", "-c", "5%", "-r", "^@ROOT@/mnt/", "@X@"], (
      "OK",
      "DISK OK - free space: @A@ 5 MiB (62.50% inode=100%); @B@ 16 MiB (100.00% inode=100%);"
      " @C@ 4 MiB (100.00% inode=99%); @E@ 13 MiB (99.89% inode=99%);",
      "@A@=3MiB;7;7;0;8 @B@=0MiB;14;15;0;16 @C@=0MiB;3;3;0;4 @E@=0MiB;12;13;0;14")),
    # A path the service names is checked whatever its type.
    ("rule_named_path_not_excluded", 'vars.volprobe_path = [ "@O@" ]',
     ["-w", "10%", "-c", "5%", "-p", "@O@"], (
      "OK",
      "DISK OK - free space: @O@ 4 MiB (100.00% inode=99%);",
      "@O@=0MiB;3;3;0;4")),
    # The service extends the default list.
    ("rule_default_excludes_extended",
     'vars.volprobe_ereg_path = [ "^@ROOT@/mnt/" ]\n'
     'vars.volprobe_exclude_type = VolprobeDefaultExcludeTypes + [ "tmpfs" ]',
     ["-w", "10%", "-c", "5%", "-r", "^@ROOT@/mnt/", "@X@", "-X", "tmpfs"], (
      "OK",
      "DISK OK - free space: @E@ 13 MiB (99.89% inode=99%);",
      "@E@=0MiB;12;13;0;14")),
    # -C after the section: its thresholds for its path, the service's
    # own for the service's path.
    ("rule_clear_after_extra_opts",
     'vars.volprobe_extra_opts = "site@@INI@"\nvars.volprobe_clear = true\n'
     'vars.volprobe_path = [ "@B@" ]\nvars.volprobe_critical = "90%"',
     ["--extra-opts=site@@INI@", "-C", "-c", "90%", "-p", "@B@", "@X@"], (
      "WARNING",
      "DISK WARNING - free space: @A@ 5 MiB (62.50% inode=100%); @B@ 16 MiB (100.00% inode=100%);",
      "@A@=3MiB;2;;0;8 @B@=0MiB;;1;0;16")),
    # A path the host lacks is no error: what remains is checked.
    ("rule_ignore_missing_checks_the_rest",
     'vars.volprobe_path = [ "@ROOT@/data", "@A@" ]\nvars.volprobe_ignore_missing = true',
     ["-w", "10%", "-c", "5%", "--ignore-missing", "-p", "@ROOT@/data", "-p", "@A@"], (
      "OK",
      "DISK OK - free space: @A@ 5 MiB (62.50% inode=100%);",
      "@A@=3MiB;7;7;0;8")),
    # With nothing left the check is OK and names what was missing.
    ("rule_ignore_missing_nothing_left",
     'vars.volprobe_path = [ "@ROOT@/data" ]\nvars.volprobe_ignore_missing = true',
     ["-w", "10%", "-c", "5%", "--ignore-missing", "-p", "@ROOT@/data"], (
      "OK",
      "DISK OK - nothing to check: @ROOT@/data not found",
      "")),
]

INI = ("[tiny]\nunits = kB\niwarning = 99%\nicritical = 98%\n"
       "[tight]\nwarning = 70%\ncritical = 20%\n"
       "[site]\nwarning = 70%\npath = @A@\n")

def config(root, definition):
    services = []
    for name, variables, _, _ in CASES:
        services.append(f'object Service "{name}" {{\n  host_name = "host"\n'
                        f'  check_command = "volprobe"\n  check_interval = 1s\n'
                        f'  retry_interval = 1s\n{variables}\n}}\n')
    text = f'include "{definition}"\n' + BASE_CONFIG + "\n".join(services)
    return expand(text, root)


def expand(text, root):
    for mark, path in (("@A@", "mnt/a"), ("@B@", "mnt/b"), ("@C@", "mnt/c"), ("@E@", "mnt/e"),
                       ("@O@", "mnt/o"), ("@INI@", "plugins.ini")):
        text = text.replace(mark, f"{root}/{path}")
    return text.replace("@ROOT@", root)


def direct_argv(binary, args, root):
    argv = [binary]
    for a in args:
        argv += [f"-X{t}" for t in DEFAULT_EXCLUDES] if a == "@X@" else [expand(a, root)]
    return argv


def mount_filesystems(root):
    """Three tmpfs mounts of fixed size and content, an overlay whose upper
    directory lies on the third, and a loop-mounted ext4."""
    for d in ("mnt/a", "mnt/b", "mnt/c", "mnt/e", "mnt/o", "lower"):
        os.makedirs(os.path.join(root, d))
    for name, options in (("a", "size=8m,nr_inodes=1000"), ("b", "size=16m,nr_inodes=2000"),
                          ("c", "size=4m,nr_inodes=500")):
        subprocess.run(["mount", "-t", "tmpfs", "-o", options, f"volprobe_{name}",
                        f"{root}/mnt/{name}"], check=True)
    with open(f"{root}/mnt/a/data", "wb") as f:
        f.write(b"\0" * (3 << 20))
    os.makedirs(f"{root}/mnt/c/upper")
    os.makedirs(f"{root}/mnt/c/work")
    status = subprocess.run(["mount", "-t", "overlay", "-o",
                             f"lowerdir={root}/lower,upperdir={root}/mnt/c/upper,"
                             f"workdir={root}/mnt/c/work", "volprobe_o", f"{root}/mnt/o"],
                            capture_output=True, text=True)
    if status.returncode:
        skip(f"no overlay mount: {status.stderr.strip()}")
    with open(f"{root}/ext4.img", "wb") as f:
        f.truncate(16 << 20)
    subprocess.run(["mkfs.ext4", "-q", "-F", "-m", "5", "-N", "1024", f"{root}/ext4.img"],
                   check=True, capture_output=True)
    status = subprocess.run(["mount", "-o", "loop", f"{root}/ext4.img", f"{root}/mnt/e"],
                            capture_output=True, text=True)
    if status.returncode:
        skip(f"no loop-mounted ext4: {status.stderr.strip()}")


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
        mount_filesystems(root)
        require_system_table(f"{root}/mnt/a")
        with open(f"{root}/plugins.ini", "w") as f:
            f.write(expand(INI, root))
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
        for name, _, args, literal in CASES:
            want = direct_result(direct_argv(binary, args, root))
            got = results.get(name)
            if got != want:
                failures += 1
                print(f"FAIL {name}:\n  Icinga 2 recorded {got}\n  a direct run gave {want}")
            elif literal and got != tuple(expand(t, root) for t in literal):
                failures += 1
                print(f"FAIL {name}:\n  Icinga 2 and a direct run gave {got}\n"
                      f"  not {tuple(expand(t, root) for t in literal)}")
            else:
                print(f"ok   {name}: {want[0]}: {want[1]} | {want[2]}")
        if len(results) != len(CASES):
            print(daemon_log_tail(root))
        print(f"{len(CASES) - failures} passed, {failures} failed")
        return 1 if failures else 0
    finally:
        for d in ("e", "o", "c", "b", "a"):
            subprocess.run(["umount", "-R", f"{root}/mnt/{d}"], check=False,
                           stderr=subprocess.DEVNULL)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
