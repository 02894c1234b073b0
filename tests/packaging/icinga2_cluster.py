#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Icinga 2 as operators run it: a master and an agent, each an instance of
its own with certificates of a CA made for the test, talking over loopback
in a network namespace of the test's own (master on 127.0.0.1, agent on
127.0.0.2, nothing else reachable), configured with the README's blocks as
an operator copies them (readme_blocks.py): the definition's include, the
zones and endpoints, the agent's API listener, the hosts, and the
README's services that select paths, the agent being the README's
"agent1" (only the master's address and the nodes' listening addresses
are the test's; its services check every second). The master's services run volprobe on
the agent (command_endpoint = host.name); the agent runs it as nobody, in a
mount namespace of its own where the built package is installed over /usr
(program and command definition) and a tmpfs, a loop-mounted ext4 and two
FUSE mounts that never answer statfs are mounted, and a tmpfs for
--predict with six hours of history prepared in the history file's format. Each result the master
records must come from the agent and equal a direct run of the same command
line on the agent; the default service's result after its first, which
timed out on a hung mount, must name that mount as not responding.

usage: icinga2_cluster.py PACKAGE_DIR HUNG_FS README
PACKAGE_DIR holds the built volprobe_*.deb; HUNG_FS is "none" when the build
has no FUSE filesystem. Exit status 77 (skipped) when root, a network or
mount namespace, overlayfs, loop devices, FUSE, the account, the package or
icinga2 is missing.
"""
import ctypes
import re
import glob
import struct
import grp
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time

from readme_blocks import files
from icinga2_private import (DEFAULT_EXCLUDES, RECORDING_CONFIG, all_records, clean_up,
                             daemon_log_tail, descendants, direct_result,
                             enter_private_mount_namespace, enter_private_network_namespace,
                             find_icinga2, finish, install_certificates, make_certificates,
                             make_instance, skip, start_daemon, wait_for_port)

ACCOUNT, GROUP = "nobody", "nogroup"
AGENT = "agent1"  # the README's first agent
MASTER_PORT, AGENT_PORT = 5665, 5666
DEFINITION = "/usr/share/icinga2/include/plugins-contrib.d/volprobe.conf"
PROGRAM = "/usr/bin/volprobe"
WAIT_FOR_RESULTS = 60  # seconds; the first results come after about 2 s
PR_SET_CHILD_SUBREAPER = 36
MNT_DETACH = 2
CONNECTIONS = "/sys/fs/fuse/connections"
libc = ctypes.CDLL(None, use_errno=True)

# Service name, its custom variables (Icinga 2 syntax) and the command line
# on the agent that means the same. @T@ is the tmpfs, @E@ the ext4, @H@ and
# @S@ two hung FUSE mounts (a run that finds another stuck on its mount says
# so: each service that meets one has its own), @INI@ the extra-options file
# on the agent; @X@ stands for
# the definition's default excluded types.
CASES = [
    ("ok", 'vars.volprobe_path = [ "@T@", "@E@" ]',
     ["-w", "10%", "-c", "5%", "-p", "@T@", "-p", "@E@"]),
    ("warning", 'vars.volprobe_path = [ "@T@" ]\nvars.volprobe_warning = "70%"\n'
     'vars.volprobe_critical = "20%"\nvars.volprobe_units = "KiB"',
     ["-w", "70%", "-c", "20%", "-u", "KiB", "-p", "@T@"]),
    ("critical_group", 'vars.volprobe_path = [ "@T@", "@E@" ]\nvars.volprobe_group = "both"\n'
     'vars.volprobe_critical = "98%"\nvars.volprobe_iwarning = "50%"',
     ["-c", "98%", "-W", "50%", "-g", "both", "-p", "@T@", "-p", "@E@"]),
    ("extra_opts", 'vars.volprobe_extra_opts = "agent@@INI@"\nvars.volprobe_mountpoint = true',
     ["--extra-opts=agent@@INI@", "-M", "@X@"]),
    ("query_timeout", 'vars.volprobe_path = [ "@T@", "@H@" ]\nvars.volprobe_query_timeout = 1',
     ["-w", "10%", "-c", "5%", "--query-timeout", "1", "-p", "@T@", "-p", "@H@"]),
    # 6 MiB left of 16 at 128 KiB in 5 minutes: full in 4 hours (WARNING:
    # more than the critical gate of 20% is free).
    ("predict", 'vars.volprobe_path = [ "@P@" ]\nvars.volprobe_predict = true',
     ["-w", "10%", "-c", "5%", "--predict", "-p", "@P@"]),
    # Icinga 2 would end the check after 8 s: -t stays 5 s short of it.
    ("timeout", 'vars.volprobe_path = [ "@S@" ]\nvars.volprobe_timeout = "30"\ncheck_timeout = 8s',
     ["-w", "10%", "-c", "5%", "-t", "3", "-p", "@S@"]),
]

# The README's services run here (those selecting paths: the whole table
# would meet the hung mounts the cases above give one service each), and
# the command line on the agent that means the same. The agent has a tmpfs
# of 8 MiB at /srv, 7 MiB of it used.
README_CASES = [
    ("data", ["-w", "20%", "-c", "10%", "-p", "/srv"]),
]

# What Icinga 2 records when it ends a check, instead of volprobe's own line.
KILLED = "<Timeout exceeded.>"

INI = "[agent]\nwarning = 50%\ncritical = 40%\npath = @E@\nunits = KiB\n"

# The test's own services, on the README's agent, with the zone spelt out
# as outside zones.d/master.
SERVICE = """apply Service "{name}" {{
  check_command = "volprobe"
  command_endpoint = host.name
  zone = "master"
  check_interval = 1s
  retry_interval = 1s
{variables}
  assign where host.name == "%s"
}}
""" % AGENT.replace("{", "{{")

# Each result's service named with its host, as the README has two.
RECORDING = RECORDING_CONFIG.replace("SERVICEDESC::$service.name$",
                                     "SERVICEDESC::$host.name$!$service.name$")
SERVICE_BLOCK = re.compile(r'^apply Service "([^"]+)" \{\n.*?^\}\n', re.M | re.S)


def run(argv, **kwargs):
    return subprocess.run(argv, check=True, stdin=subprocess.DEVNULL, **kwargs)


class Agent:
    """The agent's mount namespace, held by a sleeping process; commands
    enter it with nsenter."""

    def __init__(self):
        self.holder = subprocess.Popen(["unshare", "--mount", "--propagation", "private",
                                        "sleep", "infinity"], stdin=subprocess.DEVNULL)
        own = os.readlink("/proc/self/ns/mnt")
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                if os.readlink(f"/proc/{self.holder.pid}/ns/mnt") != own:
                    break
            except OSError:
                pass
            time.sleep(0.01)
        else:
            skip("the agent's mount namespace did not come up")
        self.enter = ["nsenter", f"--mount=/proc/{self.holder.pid}/ns/mnt", "--"]

    def run(self, argv, **kwargs):
        return subprocess.run(self.enter + argv, stdin=subprocess.DEVNULL, **kwargs)

    def mount(self, *args):
        status = self.run(["mount"] + list(args), capture_output=True, text=True)
        return status.stderr.strip() if status.returncode else ""

    def mount_minor(self, point):
        with open(f"/proc/{self.holder.pid}/mountinfo") as f:
            for line in f:
                fields = line.split()
                if fields[4] == point:
                    return fields[2].partition(":")[2]
        return None

    def end(self):
        self.holder.kill()
        self.holder.wait()


def install_package(agent, package_dir, root):
    """The package's files over the agent's /usr (a read-only overlay), and
    the directories its tmpfiles.d entry makes, on a private /run."""
    debs = glob.glob(os.path.join(package_dir, "volprobe_*.deb"))
    if len(debs) != 1:
        skip(f"no single built volprobe_*.deb in {package_dir}")
    tree = f"{root}/package"
    run(["dpkg-deb", "-x", debs[0], tree])
    if why := agent.mount("-t", "overlay", "volprobe-package", "-o",
                          f"lowerdir={tree}/usr:/usr", "/usr"):
        skip(f"no overlay of /usr for the package: {why}")
    if why := agent.mount("-t", "tmpfs", "-o", "mode=0755,size=4m", "volprobe-run", "/run"):
        sys.exit(f"cannot mount a private /run for the agent: {why}")
    with open(f"{tree}/usr/lib/tmpfiles.d/volprobe.conf") as f:
        for line in f:
            fields = line.split()
            if fields and fields[0] == "d":
                path, mode = fields[1], fields[2]
                agent.run(["install", "-d", "-m", mode, path], check=True)
    return debs[0]


def mount_filesystems(agent, root):
    """The tmpfs and the ext4 in the agent's namespace, and the directories
    for the hung FUSE mounts."""
    mnt = {k: f"{root}/agent/mnt/{k}" for k in ("tmpfs", "ext4", "hung", "stuck", "predict")}
    for d in mnt.values():
        os.makedirs(d)
    if why := agent.mount("-t", "tmpfs", "-o", "size=8m,nr_inodes=1000", "volprobe_srv", "/srv"):
        sys.exit(f"cannot mount the tmpfs at /srv: {why}")
    agent.run(["dd", "if=/dev/zero", "of=/srv/data", "bs=1M", "count=7"],
              check=True, capture_output=True)
    if why := agent.mount("-t", "tmpfs", "-o", "size=8m,nr_inodes=1000", "volprobe_t",
                          mnt["tmpfs"]):
        sys.exit(f"cannot mount the tmpfs: {why}")
    agent.run(["dd", "if=/dev/zero", f"of={mnt['tmpfs']}/data", "bs=1M", "count=3"],
              check=True, capture_output=True)
    if why := agent.mount("-t", "tmpfs", "-o", "size=16m,nr_inodes=1000", "volprobe_p",
                          mnt["predict"]):
        sys.exit(f"cannot mount the tmpfs for --predict: {why}")
    agent.run(["dd", "if=/dev/zero", f"of={mnt['predict']}/data", "bs=1M", "count=10"],
              check=True, capture_output=True)
    image = f"{root}/ext4.img"
    with open(image, "wb") as f:
        f.truncate(32 << 20)
    run(["mkfs.ext4", "-q", "-F", "-m", "5", "-N", "2048", image], capture_output=True)
    if why := agent.mount("-o", "loop", image, mnt["ext4"]):
        skip(f"no loop-mounted ext4: {why}")
    return mnt


class HungMount:
    """A FUSE mount in the agent's namespace whose statfs never answers."""

    def __init__(self, agent, hung_fs, point):
        self.agent, self.point = agent, point
        self.fs = subprocess.Popen(agent.enter + [hung_fs, "statfs", point],
                                   stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.abort = None
        if self.fs.stdout.readline() != b"ready\n":
            self.end()
            skip("the test filesystem did not mount (FUSE refused)")
        self.abort = f"{CONNECTIONS}/{agent.mount_minor(point)}/abort"

    def end(self):
        """Aborting the connection fails what the filesystem holds: the runs
        stuck on it end. Then the daemon ends and the mount goes."""
        if self.abort and os.path.exists(self.abort):
            with open(self.abort, "w") as f:
                f.write("1")
        self.fs.kill()
        self.fs.wait()
        self.agent.run(["umount", "-l", self.point], capture_output=True)


def fnv64(data):
    h = 0xcbf29ce484222325
    for byte in data:
        h = ((h ^ byte) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return h


def prepare_history(agent, root, point, source):
    """The agent account's history of the tmpfs at POINT (mount source
    SOURCE), as the man page describes the file: the 71 buckets before now's,
    used space rising 128 KiB a bucket to 10 MiB now, in the directory the
    package's service-account place gives nobody on a private /var/lib."""
    if why := agent.mount("-t", "tmpfs", "-o", "mode=0755,size=4m", "volprobe-lib", "/var/lib"):
        sys.exit(f"cannot mount a private /var/lib for the agent: {why}")
    uid = pwd.getpwnam(ACCOUNT).pw_uid
    place = f"/var/lib/volprobe-users/{uid}"
    agent.run(["install", "-d", "-m", "1777", "/var/lib/volprobe-users"], check=True)
    agent.run(["install", "-d", "-m", "0700", "-o", ACCOUNT, "-g", GROUP, place], check=True)
    # The id as statvfs(3) gives it (stat -f prints its halves the other way).
    fsid = agent.run([sys.executable, "-c", "import os, sys; print(os.statvfs(sys.argv[1]).f_fsid)",
                      point], check=True, capture_output=True, text=True).stdout.strip()
    with open("/proc/sys/kernel/random/boot_id") as f:
        boot = f.read().strip()
    key = f"tmpfs\n{source}\n{int(fsid):016x}\n{boot}".encode()
    data = bytearray(1024 + 48 * 2016)
    head = b"VPHIST1\n" + struct.pack("<IIII", 300, 2016, len(key), 0) + key
    data[0:len(head)] = head
    data[504:512] = struct.pack("<Q", fnv64(data[0:504]))
    now = int(time.time()) // 300 * 300
    newest = struct.pack("<q", now - 300)
    data[512:528] = newest + struct.pack("<Q", fnv64(newest))
    mib = 1 << 20
    for k in range(1, 72):
        start, used = now - 300 * k, 10 * mib - k * (128 << 10)
        slot = struct.pack("<qQQQQ", start, 16 * mib - used, used, 998, 2)
        at = 1024 + 48 * ((start // 300) % 2016)
        data[at:at + 48] = slot + struct.pack("<Q", fnv64(slot))
    prepared = f"{root}/history"
    with open(prepared, "wb") as f:
        f.write(data)
    agent.run(["install", "-m", "0600", "-o", ACCOUNT, "-g", GROUP, prepared,
               f"{place}/fs-{fnv64(key):016x}"], check=True)


def expand(text, mnt, ini):
    return (text.replace("@T@", mnt["tmpfs"]).replace("@E@", mnt["ext4"])
            .replace("@P@", mnt["predict"])
            .replace("@H@", mnt["hung"]).replace("@S@", mnt["stuck"]).replace("@INI@", ini))


def direct_argv(args, mnt, ini):
    argv = [PROGRAM]
    for a in args:
        argv += [f"-X{t}" for t in DEFAULT_EXCLUDES] if a == "@X@" else [expand(a, mnt, ini)]
    return argv


def readme_services(text):
    """The README_CASES services of the README's services.conf TEXT, each
    checking every second."""
    wanted = {name for name, _ in README_CASES}
    chosen = [m[0] for m in SERVICE_BLOCK.finditer(text) if m[1] in wanted]
    if len(chosen) != len(wanted):
        sys.exit(f"the README's services.conf lacks one of {sorted(wanted)}")
    return "".join(block.replace('  check_command = "volprobe"\n',
                                 '  check_command = "volprobe"\n  check_interval = 1s\n'
                                 '  retry_interval = 1s\n', 1) for block in chosen)


def master_config(master_root, readme, mnt, ini):
    """The master's icinga2.conf and zones.conf, and its zones.d/master, of
    the README's blocks; the settings that point the daemon at them."""
    given = files(readme, "master")
    zones = f"{master_root}/zones.d/master"
    os.makedirs(zones)
    with open(f"{zones}/hosts.conf", "w") as f:
        f.write(given["/etc/icinga2/zones.d/master/hosts.conf"])
    with open(f"{zones}/services.conf", "w") as f:
        f.write(readme_services(given["/etc/icinga2/zones.d/master/services.conf"]))
    with open(f"{master_root}/zones.conf", "w") as f:
        f.write(given["/etc/icinga2/zones.conf"])
    services = "".join(SERVICE.format(name=name, variables=expand(variables, mnt, ini))
                       for name, variables, _ in CASES)
    with open(f"{master_root}/icinga2.conf", "w") as f:
        f.write(given["/etc/icinga2/icinga2.conf"] + 'include <itl>\ninclude "zones.conf"\n'
                + f'object ApiListener "api" {{\n  bind_host = "127.0.0.1"\n'
                f'  bind_port = {MASTER_PORT}\n}}\n' + RECORDING + services)
    return [f"-DZonesDir={master_root}/zones.d", "-DNodeName=master"]


def agent_config(agent_root, readme):
    """The agent's icinga2.conf of the README's blocks, the master's
    address the test's; the settings of its listener."""
    given = files(readme, "agents")
    zones = given["/etc/icinga2/zones.conf"]
    address = 'host = "192.0.2.10"'
    if address not in zones:
        sys.exit(f"the README's agent zones.conf has no {address}")
    zones = zones.replace(address, f'host = "127.0.0.1"\n  port = {MASTER_PORT}')
    with open(f"{agent_root}/icinga2.conf", "w") as f:
        f.write(given["/etc/icinga2/icinga2.conf"] + zones
                + given["/etc/icinga2/features-enabled/api.conf"])
    return ["-DApiBindHost=127.0.0.2", f"-DApiBindPort={AGENT_PORT}", f"-DNodeName={AGENT}"]


def first_results(spool):
    """Service name -> the first recorded record."""
    results = {}
    for record in all_records(spool):
        results.setdefault(record["SERVICEDESC"], record)
    return results


def wait_for_no_runs(agent, seconds):
    """Whether every process below this one but the agent's namespace holder
    has ended within SECONDS (reaping those that come back to it)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            pass
        if not [p for p in descendants(os.getpid()) if p != agent.holder.pid]:
            return True
        time.sleep(0.05)
    return False


def stop(daemon, failures, what):
    if daemon and daemon.poll() is None:
        daemon.terminate()
        try:
            daemon.wait(timeout=30)
        except subprocess.TimeoutExpired:
            failures.append(f"the {what} did not stop on SIGTERM")
            daemon.kill()
            daemon.wait()


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    package_dir, hung_fs = os.path.abspath(sys.argv[1]), sys.argv[2]
    readme = os.path.abspath(sys.argv[3])
    if hung_fs != "none":
        hung_fs = os.path.abspath(hung_fs)
    started = time.monotonic()
    icinga2 = find_icinga2()
    if os.geteuid() != 0:
        skip("needs root for network and mount namespaces and mounts")
    if hung_fs == "none" or not os.access(hung_fs, os.X_OK):
        skip("the test filesystem needs libfuse3, which the build lacks")
    if not os.access("/dev/fuse", os.R_OK | os.W_OK):
        skip("/dev/fuse is not usable")
    for tool, package in (("nsenter", "util-linux"), ("unshare", "util-linux"),
                          ("dpkg-deb", "dpkg"), ("mkfs.ext4", "e2fsprogs")):
        if not shutil.which(tool):
            skip(f"{tool} is missing (package {package}; scripts/ensure-deps --test installs it)")
    try:
        owner = (pwd.getpwnam(ACCOUNT).pw_uid, grp.getgrnam(GROUP).gr_gid)
    except KeyError:
        skip(f"no account {ACCOUNT}:{GROUP}")
    enter_private_network_namespace()
    enter_private_mount_namespace()
    with open("/proc/self/mounts") as f:
        if not any(line.split()[1] == CONNECTIONS for line in f):
            subprocess.run(["mount", "-t", "fusectl", "fusectl", CONNECTIONS], check=False)
    # Runs left stuck when their parent ends come back to this process.
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)

    root = tempfile.mkdtemp(prefix="volprobe-cluster-")
    os.chmod(root, 0o755)
    agent = master = agent_daemon = None
    hung = []
    failures = []
    try:
        agent = Agent()
        deb = install_package(agent, package_dir, root)
        mnt = mount_filesystems(agent, root)
        prepare_history(agent, root, mnt["predict"], "volprobe_p")
        hung = [HungMount(agent, hung_fs, mnt[k]) for k in ("hung", "stuck")]
        ini = f"{root}/agent/plugins.ini"
        with open(ini, "w") as f:
            f.write(expand(INI, mnt, ini))

        pki = f"{root}/pki"
        os.mkdir(pki)
        make_certificates(icinga2, pki, ["master", AGENT])
        master_root, agent_root = f"{root}/master", f"{root}/agent/icinga2"
        make_instance(master_root)
        make_instance(agent_root, owner)
        install_certificates(pki, "master", master_root)
        install_certificates(pki, AGENT, agent_root, owner)
        # The master finds the definition where the package puts it.
        master_settings = (master_config(master_root, readme, mnt, ini)
                           + ["-I", f"{root}/package/usr/share/icinga2/include"])
        agent_settings = agent_config(agent_root, readme)

        # The direct runs first. A hung mount holds up one run, and every
        # later one sees that: the checks get hung mounts as new as the
        # direct runs had.
        cases = [(name, args) for name, _, args in CASES] + README_CASES
        want = {name: direct_result(direct_argv(args, mnt, ini), user=ACCOUNT,
                                    prefix=agent.enter)
                for name, args in cases}
        for mount in hung:
            mount.end()
        if not wait_for_no_runs(agent, 10):
            failures.append("the direct runs stuck on the hung mounts did not end")
        hung = [HungMount(agent, hung_fs, mnt[k]) for k in ("hung", "stuck")]

        # The master listens, the agent dials it.
        master = start_daemon(icinga2, master_root, None, settings=master_settings)
        if not wait_for_port("127.0.0.1", MASTER_PORT, 30, master):
            failures.append("the master never listened\n" + daemon_log_tail(master_root))
        else:
            agent_daemon = start_daemon(icinga2, agent_root, None, ACCOUNT, GROUP,
                                        settings=agent_settings, prefix=agent.enter)
            checks_started = time.monotonic()
            results = {}
            while (time.monotonic() - checks_started < WAIT_FOR_RESULTS
                   and master.poll() is None and agent_daemon.poll() is None):
                results = first_results(f"{master_root}/spool")
                if all(f"{AGENT}!{name}" in results for name, _ in cases):
                    break
                time.sleep(0.2)
            print(f"first results of {len(results)} services "
                  f"{time.monotonic() - checks_started:.1f} s after the agent started")
            for name, _ in cases:
                record = results.get(f"{AGENT}!{name}")
                got = record and (record["SERVICESTATE"], record["SERVICEOUTPUT"],
                                  record["SERVICEPERFDATA"])
                source = record and record["SERVICECHECKSOURCE"]
                killed = got and KILLED in got[1]
                if got != want[name] or source != AGENT or killed:
                    failures.append(f"{name}:\n  the master recorded {got} from {source}\n"
                                    f"  a direct run on the agent gave {want[name]}")
                else:
                    print(f"ok   {name} (from {source}): {got[0]}: {got[1]} | {got[2]}")
            # The default service's runs after its first, which the hung
            # mount held up to its timeout: each ends at once, naming it.
            named = re.compile(re.escape(f"DISK CRITICAL - {mnt['stuck']} is not responding: "
                                         "no answer for ") + r"[0-9]+ s")
            later = []
            waited = time.monotonic()
            while (not later and time.monotonic() - waited < 20 and master.poll() is None
                   and agent_daemon.poll() is None):
                later = [r for r in all_records(f"{master_root}/spool")
                         if r["SERVICEDESC"] == f"{AGENT}!timeout"][1:]
                time.sleep(0.2)
            after = later and (later[0]["SERVICESTATE"], later[0]["SERVICEOUTPUT"],
                               later[0]["SERVICEPERFDATA"], later[0]["SERVICECHECKSOURCE"])
            if not after or after[0] != "CRITICAL" or not named.fullmatch(after[1]) \
                    or after[2] != "" or after[3] != AGENT:
                failures.append(f"timeout: after the first result the master recorded {after}, "
                                f"not {mnt['stuck']} named as not responding")
            else:
                print(f"ok   timeout, the next result (from {after[3]}): {after[0]}: {after[1]}")
            predicted = results.get(f"{AGENT}!predict")
            if predicted and ("full in 4h" not in predicted["SERVICEOUTPUT"] or
                              "_time_left=14400s;86400:;14400:;0" not in
                              predicted["SERVICEPERFDATA"]):
                failures.append(f"predict: no time left in {predicted}")
            if not all(f"{AGENT}!{name}" in results for name, _ in cases):
                failures.append("not every service has a result\n"
                                + daemon_log_tail(master_root) + daemon_log_tail(agent_root))
        print(f"package {os.path.basename(deb)}")
    finally:
        # The stuck runs end with the hung mounts; then the nodes stop and
        # the namespaces go.
        for mount in hung:
            mount.end()
        stop(agent_daemon, failures, "agent")
        stop(master, failures, "master")
        if agent:
            agent.run(["umount", "-l", "/srv"], check=False, capture_output=True)
            for point in ("ext4", "tmpfs", "predict"):
                agent.run(["umount", "-l", f"{root}/agent/mnt/{point}"], check=False,
                          capture_output=True)
            agent.end()
        clean_up(root, failures)
    return finish(failures, f"{len(CASES) + len(README_CASES)} services, {len(failures)} failures, "
                            f"{time.monotonic() - started:.1f} s in all")


if __name__ == "__main__":
    sys.exit(main())
