#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks that two builds of volprobe write the same bytes and exit alike.

Runs a reference build and a candidate build with many option sets on a mount
table of varied tmpfs mounts (sizes, fill levels, names with blanks, a mount
over another, bind mounts, shared device names), made inside a private mount
namespace that this script enters itself; then again on a regular-file table
of those mounts with remote entries and an entry that cannot be stat'ed in the
middle. Prints every difference; exits 1 when there is one. Run as root.

Usage: bench/same_output.py --reference OLD_BINARY [--binary build/release/volprobe]
                            [--mounts 300]
"""
import argparse
import ctypes
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MS_BIND = 4096


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--reference", required=True)
    p.add_argument("--binary", default=os.path.join(ROOT, "build/release/volprobe"))
    p.add_argument("--mounts", type=int, default=300)
    p.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    return p.parse_args()


def mount(libc, source, target, fstype, flags, data):
    if libc.mount(source.encode(), target.encode(), fstype.encode() if fstype else None,
                  flags, data.encode() if data else None) != 0:
        sys.exit(f"same_output: mount {target}: {os.strerror(ctypes.get_errno())}")


def make_table(base, count):
    """Tmpfs mounts of varied size and fill; returns some of their paths."""
    libc = ctypes.CDLL("libc.so.6", use_errno=True)
    paths = []
    for i in range(count):
        name = f"m{i:04d}" if i % 7 else f"m {i:04d}"  # some names need \040
        d = os.path.join(base, name)
        os.mkdir(d)
        size_kib = 256 * (1 + i % 13)
        device = "shared" if i % 5 == 0 else f"dev{i}"
        mount(libc, device, d, "tmpfs", 0, f"size={size_kib}k,nr_inodes={50 + i % 17 * 10}")
        with open(os.path.join(d, "fill"), "wb") as f:
            f.write(b"x" * (size_kib * 1024 * (i % 10) // 10))
        for j in range(i % 4):
            open(os.path.join(d, f"f{j}"), "w").close()
        paths.append(d)
    # A filesystem mounted over another, and two binds of one filesystem.
    mount(libc, "over", paths[3], "tmpfs", 0, "size=512k")
    os.mkdir(os.path.join(paths[4], "sub"))
    bind = os.path.join(base, "bind")
    os.mkdir(bind)
    mount(libc, paths[4], bind, None, MS_BIND, None)
    return paths


def root_device():
    """The device of the root filesystem, whose fine figures move on a busy host."""
    for line in open("/proc/self/mounts"):
        fields = line.split()
        if fields[1] == "/":
            device = fields[0]
    return device


def option_sets(base, paths):
    thr = ["-w", "10%", "-c", "5%"]
    p = paths
    sub = os.path.join(p[4], "sub")
    some = sum((["-p", x] for x in p[::13]), [])
    return [
        thr, ["-w", "50%", "-c", "20%"], ["-w", "90%", "-c", "40%", "-v"],
        thr + ["-n"], thr + ["-M"], thr + ["-e"], ["-e", "-w", "60%", "-c", "30%"],
        thr + ["--inode-perfdata"], ["-W", "40%", "-K", "20%"] + thr + ["--inode-perfdata"],
        thr + ["-u", "bytes", "-x", root_device()], thr + ["-u", "kB", "-x", root_device()], thr + ["-u", "GB"], thr + ["-f"],
        ["-w", "100", "-c", "50"], ["-w", "100", "-c", "50", "--combined-thresholds"] + thr,
        thr + ["-H"], ["-w", "60%", "-c", "30%", "-H"], thr + ["-A"], thr + ["-r", ".*"],
        thr + ["-R", "M 00"], thr + ["-A", "-i", "m00[0-4]"], thr + ["-A", "-I", "SHARED"],
        ["-g", "all"] + thr, ["-g", "G"] + thr + ["-r", "m00[1-3]"],
        ["-g", "G"] + thr + ["-r", "m001", "-r", "m001"],
        ["-g", "G"] + thr + ["-p", p[1], "-p", p[2], "-p", p[1]],
        thr + some, thr + some + some, ["-E"] + thr + some,
        thr + ["-p", sub, "-p", p[4], "-p", os.path.join(base, "bind")],
        thr + ["-p", p[3], "-p", p[3]],
        thr + ["-C", "-w", "20%", "-c", "10%", "-p", p[1], "-p", p[2]],
        thr + ["-p", p[5], "-C"] + thr + ["-p", p[6], "-g", "X"],
        thr + ["-p", p[5], "-C", "-g", "H"] + thr + ["-p", p[6], "-p", p[7], "-p", p[6]],
        ["-g", "G"] + thr + ["-p", p[1], "-p", p[2], "-C"] + thr + ["-p", p[1], "-p", p[8]],
        ["-g", "G"] + thr + ["-C"] + thr + ["-p", p[2]],
        ["-g", "G"] + thr + ["-C", "-w", "1%", "-c", "1%", "-p", p[2], "-r", "m000"],
        thr + ["-r", "m00[12]", "-p", p[1], "-p", p[12]],
        thr + ["-x", "shared"], thr + ["-X", "tmpfs"], thr + ["-N", "tmpfs"], thr + ["-l"],
        thr + ["--skip-fake-fs"], thr + [p[9]], ["80", "90", p[9]],
        thr + ["-p", "/nonexistent"], ["-p", p[1]], thr + ["-r", "nomatchatall"],
        thr + ["-p", p[1], "-vvv"], ["-vvv"] + thr + ["-g", "G", "-p", p[1], "-p", p[2]],
    ] + group_sets(base, paths)


def group_sets(base, paths):
    """Groups over shared filesystems (a bind mount, a subdirectory, a mount
    point named twice), -C between groups, -vvv, and selections of 100
    filesystems or more, which are measured by worker threads."""
    thr = ["-w", "10%", "-c", "5%"]
    p = paths
    sub = os.path.join(p[4], "sub")
    bind = os.path.join(base, "bind")
    many = ["-r", "m0[01]"]  # about 200 of the mounts
    return [
        ["-g", "S"] + thr + ["-p", p[4], "-p", bind, "-p", sub, "-p", p[5]],
        thr + ["-p", p[4], "-C", "-g", "S"] + thr + ["-p", bind, "-p", sub, "-p", p[5]],
        ["-g", "S"] + thr + ["-p", sub, "-p", p[4], "-C"] + thr + ["-p", bind, "-p", p[4]],
        ["-g", "S"] + thr + ["-p", p[3], "-p", p[3], "-p", p[2]],
        ["-g", "A"] + thr + ["-p", p[1], "-p", p[2], "-C", "-g", "B"] + thr + ["-p", p[2], "-p", p[3]],
        ["-g", "A"] + thr + ["-r", "m00[1-3]", "-C", "-g", "B", "-w", "1%", "-c", "1%", "-r", "m00[2-5]"],
        ["-g", "A"] + thr + ["-p", p[1], "-C", "-g", "A"] + thr + ["-p", p[2]],
        ["-g", "P"] + thr + ["-r", "^/proc$|^/sys$|m000[1-3]"],
        ["-vvv", "-g", "P"] + thr + ["-r", "^/proc$|^/sys$|m000[1-3]"],
        ["-vvv", "-g", "S"] + thr + ["-p", sub, "-p", p[4], "-p", bind, "-C"] + thr + ["-p", p[6]],
        ["-vvv", "-g", "A"] + thr + ["-r", "m00[1-3]", "-C", "-g", "B"] + thr + ["-r", "m001"],
        ["-vvv"] + thr + ["-x", root_device()], ["-vvv", "-g", "all"] + thr + ["-r", "^/proc$|m0"], ["-vvv", "-H"] + thr + many,
        thr + many, thr + many + ["-H"], thr + many + ["-e", "-M"],
        ["-g", "G"] + thr + many, ["-g", "G"] + thr + many + ["-C"] + thr + ["-r", "m02"],
        ["-W", "40%", "-K", "20%"] + thr + many + ["--inode-perfdata", "--combined-thresholds"],
        thr + many + ["-x", "shared", "-X", "tmpfs"] + ["-p", p[7]],
        # Threshold texts a record never takes, and one that is refused.
        ["-H", "-w", "90%", "-c", "80%", "-p", p[1], "-c", "5:1%", "-w", "3:"],
        thr + ["-p", p[1], "-w", "5:1%", "-p", p[2]], ["-W", "3:1", "-w", "1%"] + ["-p", p[1]],
    ]


def use_regular_table(base, paths):
    """Makes /etc/mtab (in this namespace only) a regular file: the mounts as
    the kernel lists them, with remote entries and an entry whose mount point
    is gone (its stat fails) in the middle. Returns the option sets for it."""
    lines = open("/proc/self/mounts").read().splitlines(keepends=True)
    middle = len(lines) // 2
    def entry(device, path, fs_type):
        return f"{device} {path.replace(' ', chr(92) + '040')} {fs_type} rw 0 0\n"
    extra = [entry(f"server:/export{i}", paths[20 + i], "nfs") for i in range(3)]
    extra.append(entry("gone", f"{base}/gone", "tmpfs"))
    extra.append(entry("//host/share", paths[40], "cifs"))
    lines[middle:middle] = extra
    etc = tempfile.mkdtemp(prefix="volprobe-etc-")
    subprocess.run(["cp", "-a", "/etc/.", etc], check=True)
    if os.path.lexists(os.path.join(etc, "mtab")):
        os.unlink(os.path.join(etc, "mtab"))
    with open(os.path.join(etc, "mtab"), "w") as f:
        f.writelines(lines)
    libc = ctypes.CDLL("libc.so.6", use_errno=True)
    mount(libc, etc, "/etc", None, MS_BIND, None)
    # The root filesystem's fine figures move on a busy host.
    thr = ["-w", "10%", "-c", "5%", "-x", root_device()]
    sets = [thr, thr + ["-l"], thr + ["-l", "-L"], thr + ["-e"], thr + ["-H"],
            thr + ["-vvv"], ["-g", "G"] + thr + ["-r", "m00[2-4]"], thr + ["-A", "-l"]]
    # The same without the failing entry, which ends every run above.
    return sets + [o + ["-x", "gone"] for o in sets]


# Each build keeps its record of blocked queries in a /run of its own, so
# that neither meets the directory the other made (the two may make it
# with different modes) and both start from the same state.
private_runs = {}


def run(binary, args, env):
    libc = ctypes.CDLL("libc.so.6", use_errno=True)
    if binary not in private_runs:
        private_runs[binary] = tempfile.mkdtemp(prefix="volprobe-run-")
    mount(libc, private_runs[binary], "/run", None, MS_BIND, None)
    try:
        r = subprocess.run([binary] + args, capture_output=True, env=env)
    finally:
        # Detached: a process the run left behind may still hold it.
        if libc.umount2(b"/run", 2) != 0:
            sys.exit(f"same_output: umount /run: {os.strerror(ctypes.get_errno())}")
    return r.returncode, r.stdout, r.stderr


def compare(args, sets, envs, counts):
    """Runs both builds with each option set in each environment; counts
    the cases, the differences and the unstable cases."""
    for env in envs:
        for opts in sets:
            counts["cases"] += 1
            # The host's own filesystems change under a busy machine: a case
            # differs only when the candidate never matched a reference that
            # stood still around it.
            stable = False
            for _ in range(8):
                want = run(args.reference, opts, env)
                got = run(args.binary, opts, env)
                if run(args.reference, opts, env) == want:
                    stable = True
                    if got == want:
                        break
            if not stable:
                counts["unstable"] += 1
                print(f"UNSTABLE (the reference changed between runs): {' '.join(opts)}")
                continue
            if os.environ.get("SAME_OUTPUT_SHOW"):
                print(" ".join(opts), want[0], want[1][:160])
            if want != got:
                counts["differences"] += 1
                print(f"DIFFERENT: {' '.join(opts)}\n  reference {want[0]} {want[1][:300]!r}\n"
                      f"  candidate {got[0]} {got[1][:300]!r}")


def run_inside(args):
    base = tempfile.mkdtemp(prefix="volprobe-same-")
    paths = make_table(base, args.mounts)
    envs = [dict(os.environ, LC_ALL="C")]
    # A locale with a two-byte decimal point, compiled for this run.
    locales = tempfile.mkdtemp(prefix="volprobe-locale-")
    source = os.path.join(ROOT, "tests/fixtures/locales/multibyte_numeric")
    subprocess.run(["localedef", "-c", "-i", source, "-f", "UTF-8",
                    os.path.join(locales, "multibyte")], capture_output=True)
    if os.path.isdir(os.path.join(locales, "multibyte")):
        envs.append(dict(os.environ, LC_ALL="", LC_NUMERIC="multibyte", LOCPATH=locales))
    else:
        print("same_output: no localedef; the C locale only")
    counts = {"cases": 0, "differences": 0, "unstable": 0}
    compare(args, option_sets(base, paths), envs, counts)
    # Then a regular-file table with a failing entry and remote ones.
    compare(args, use_regular_table(base, paths), envs, counts)
    cases, differences, unstable = counts["cases"], counts["differences"], counts["unstable"]
    print(f"{cases} option sets in {len(envs)} locales, {differences} different, "
          f"{unstable} unstable")
    sys.exit(1 if differences else 0)


def main():
    args = parse_args()
    if args.inside:
        run_inside(args)
        return
    cmd = ["unshare", "-m", "--propagation", "private", sys.executable,
           os.path.abspath(__file__), "--inside"] + sys.argv[1:]
    sys.exit(subprocess.call(cmd))


if __name__ == "__main__":
    main()
