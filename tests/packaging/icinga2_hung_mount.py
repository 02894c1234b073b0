#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A private Icinga 2 instance runs its checks as nobody, as the monitoring
daemon runs them as its own account (no /run/user/UID), every 2 seconds for
30 s on a FUSE mount that never answers statfs. A direct run as nobody
asks the mount first and times out; each result recorded after it names
the mount as not responding, in the timeout state, without asking it
again; one process, not one per check, may be left stuck on the mount: a volprobe process of this test's
tree (orphans come back to this process) with a thread in state D, still so
after a check's time. A second service, with volprobe_keep_going, checks
the hung mount between two tmpfs mounts: every result it records names the
hung mount as not responding and carries the performance data of the other
two, as a direct run does. All runs in a private mount namespace with its
own /run and /tmp, so the record of blocked filesystems stays in the test.

usage: icinga2_hung_mount.py VOLPROBE COMMAND_DEFINITION HUNG_FS OPEN_TREE
HUNG_FS is "none" when the build has no FUSE filesystem; OPEN_TREE is the
open_to_accounts command, which lets nobody and the daemon reach the tree. Exit status 77
(skipped) when root, a mount namespace, FUSE, the account or icinga2 is
missing.
"""
import ctypes
import grp
import os
import re
import pwd
import subprocess
import sys
import tempfile
import time

from icinga2_private import (BASE_CONFIG, all_results, clean_up, daemon_log_tail, descendants,
                             direct_result, enter_private_mount_namespace, find_icinga2,
                             finish, make_instance, require_system_table, skip, start_daemon)

ACCOUNT, GROUP = "nobody", "nogroup"
TIMEOUT = 1  # volprobe_timeout, seconds
RUN_FOR = 30  # seconds of checks
LEAST_RESULTS = 10
WANT = ("CRITICAL", "CRITICAL - Plugin timed out", "")
PR_SET_CHILD_SUBREAPER = 36
MNT_DETACH = 2
CONNECTIONS = "/sys/fs/fuse/connections"

SERVICE = """object Service "hung" {{
  host_name = "host"
  check_command = "volprobe"
  check_interval = 2s
  retry_interval = 2s
  vars.volprobe_path = [ "{mnt}" ]
  vars.volprobe_timeout = "{timeout}"
}}

object Service "kept" {{
  host_name = "host"
  check_command = "volprobe"
  check_interval = 2s
  retry_interval = 2s
  vars.volprobe_path = [ "{root}/a", "{mnt}", "{root}/c" ]
  vars.volprobe_timeout = "{kept_timeout}"
  vars.volprobe_keep_going = true
}}
"""
KEPT_TIMEOUT = 2  # a query may take 1 s

libc = ctypes.CDLL(None, use_errno=True)
MS_BIND, MS_REC = 0x1000, 0x4000


def is_stuck_volprobe(pid):
    """Whether PID runs volprobe (by its program, or by its name when the
    main thread has ended) and one of its threads is in state D."""
    try:
        exe = os.path.basename(os.readlink(f"/proc/{pid}/exe"))
    except OSError:
        exe = None
    try:
        with open(f"/proc/{pid}/comm") as f:
            if "volprobe" not in (exe, f.read().strip()):
                return False
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/stat") as f:
                if f.read().rpartition(")")[2].split()[0] == "D":
                    return True
    except OSError:
        pass
    return False


def stuck_volprobes():
    """Volprobe processes of this tree stuck now and after a check's time."""
    first = {p for p in descendants(os.getpid()) if is_stuck_volprobe(p)}
    time.sleep(TIMEOUT + 2)
    return sorted(p for p in first if is_stuck_volprobe(p))


def mount_minor(point):
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields = line.split()
            if fields[4] == point:
                return fields[2].partition(":")[2]
    return None


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    binary, definition, hung_fs = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3]
    open_tree = sys.argv[4]
    icinga2 = find_icinga2()
    if hung_fs == "none" or not os.access(hung_fs, os.X_OK):
        skip("the test filesystem needs libfuse3, which the build lacks")
    if os.geteuid() != 0:
        skip("needs root for a private mount namespace and a FUSE mount")
    if not os.access("/dev/fuse", os.R_OK | os.W_OK):
        skip("/dev/fuse is not usable")
    try:
        owner = (pwd.getpwnam(ACCOUNT).pw_uid, grp.getgrnam(GROUP).gr_gid)
    except KeyError:
        skip(f"no account {ACCOUNT}:{GROUP}")
    enter_private_mount_namespace(open_tree)
    # The project and its build may lie below /tmp (a clone in /tmp/fresh):
    # they stay reachable on the private /tmp.
    kept = {}
    for path in [__file__] + sys.argv[1:]:
        parts = os.path.realpath(path).split("/")
        if len(parts) > 3 and parts[1] == "tmp" and "/tmp/" + parts[2] not in kept:
            top = "/tmp/" + parts[2]
            kept[top] = os.open(top, os.O_PATH | os.O_DIRECTORY)
    for point, mode in (("/run", "0755"), ("/tmp", "1777")):
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"mode={mode},size=16m",
                        "volprobe" + point.replace("/", "-"), point], check=True)
    for top, held in kept.items():
        os.mkdir(top, 0o755)
        if libc.mount(f"/proc/self/fd/{held}".encode(), top.encode(), None,
                      MS_BIND | MS_REC, None) != 0:
            sys.exit(f"cannot keep {top} on the private /tmp: "
                     f"{os.strerror(ctypes.get_errno())}")
        os.close(held)
    with open("/proc/self/mounts") as f:
        fusectl = any(line.split()[1] == CONNECTIONS for line in f)
    if not fusectl:
        subprocess.run(["mount", "-t", "fusectl", "fusectl", CONNECTIONS], check=False)
    # Runs left stuck when their parent ends come back to this process.
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)

    root = tempfile.mkdtemp(prefix="volprobe-icinga2-")
    os.chmod(root, 0o755)
    mnt = f"{root}/mnt"
    os.mkdir(mnt)
    for healthy in ("a", "c"):
        os.mkdir(f"{root}/{healthy}")
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m,mode=0755", "volprobe-kept",
                        f"{root}/{healthy}"], check=True)
    make_instance(root, owner)
    fs = daemon = connection = None
    failures = []
    try:
        fs = subprocess.Popen([hung_fs, "statfs", mnt], stdout=subprocess.PIPE,
                              stdin=subprocess.DEVNULL)
        if fs.stdout.readline() != b"ready\n":
            skip("the test filesystem did not mount (FUSE refused)")
        minor = mount_minor(mnt)
        if minor is None:
            skip("the test filesystem is not in the mount table")
        require_system_table(mnt)
        connection = f"{CONNECTIONS}/{minor}/abort"
        with open(f"{root}/icinga2.conf", "w") as f:
            f.write(f'include "{definition}"\n' + BASE_CONFIG
                    + SERVICE.format(mnt=mnt, timeout=TIMEOUT, root=root,
                                     kept_timeout=KEPT_TIMEOUT))

        want = direct_result([binary, "-w", "10%", "-c", "5%", "-t", str(TIMEOUT), "-p", mnt],
                             user=ACCOUNT)
        if want != WANT:
            failures.append(f"a direct run as {ACCOUNT} gave {want}, not {WANT}")

        daemon = start_daemon(icinga2, root, binary, ACCOUNT, GROUP)
        started = time.monotonic()
        results = kept = []
        while daemon.poll() is None and time.monotonic() - started < RUN_FOR + 60:
            recorded = all_results(f"{root}/spool")
            results = [r for name, r in recorded if name == "hung"]
            kept = [r for name, r in recorded if name == "kept"]
            if (time.monotonic() - started >= RUN_FOR and len(results) >= LEAST_RESULTS
                    and len(kept) >= LEAST_RESULTS):
                break
            time.sleep(0.5)
        stuck = stuck_volprobes()
        print(f"{len(results)} results in {time.monotonic() - started:.0f} s")
        named = re.compile(re.escape(f"DISK CRITICAL - {mnt} is not responding: no answer for ")
                           + r"[0-9]+ s")
        print(f"the last result {results[-1:]}")
        for i, (state, output, perf) in enumerate(results):
            if state != "CRITICAL" or not named.fullmatch(output) or perf != "":
                failures.append(f"result {i}: Icinga 2 recorded {(state, output, perf)}, "
                                f"not the mount named as not responding")
        if len(results) < LEAST_RESULTS:
            failures.append(f"only {len(results)} results recorded\n" + daemon_log_tail(root))
        # The other filesystems of the kept service, measured and graphed
        # while the hung one is named.
        perfdata = f"{root}/a=0MiB;0;0;0;1 {root}/c=0MiB;0;0;0;1"
        healthy = f"{root}/a 1 MiB (100.00% inode=100%)", f"{root}/c 1 MiB (100.00% inode=100%)"
        print(f"{len(kept)} kept results, the last {kept[-1:]}")
        for i, (state, output, perf) in enumerate(kept):
            if (state != "CRITICAL" or perf != perfdata or not all(h in output for h in healthy)
                    or f"{mnt} is not responding: no answer " not in output):
                failures.append(f"kept result {i}: {(state, output, perf)}")
        if len(kept) < LEAST_RESULTS:
            failures.append(f"only {len(kept)} kept results recorded\n" + daemon_log_tail(root))
        print(f"stuck volprobe processes: {len(stuck)} {stuck}")
        if len(stuck) != 1:
            failures.append(f"{len(stuck)} volprobe processes stuck on the mount, not 1")
    finally:
        # Aborting the connection fails what the filesystem holds: the stuck
        # runs end. Then the instance stops, and the mount goes unlooked at.
        if connection:
            with open(connection, "w") as f:
                f.write("1")
        if daemon:
            daemon.terminate()
            try:
                daemon.wait(timeout=30)
            except subprocess.TimeoutExpired:
                failures.append("the instance did not stop on SIGTERM")
                daemon.kill()
        if fs:
            fs.kill()
            fs.wait()
        libc.umount2(mnt.encode(), MNT_DETACH)
        for healthy in ("a", "c"):
            libc.umount2(f"{root}/{healthy}".encode(), MNT_DETACH)
        clean_up(root, failures)
    return finish(failures, "ok" if not failures else f"{len(failures)} failures")


if __name__ == "__main__":
    sys.exit(main())
