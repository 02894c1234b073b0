#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Measures volprobe against df on mount tables of 1,000 and 10,000 tmpfs mounts.

The mounts are made inside a private mount namespace that this script enters
itself (it re-runs itself under `unshare -m --propagation private`), so the
host's own mount table is never touched. Each command runs several times,
taking turns with those it is compared with; the median wall time, CPU time
(user + system, over all threads and the processes the program waits for)
and the peak resident size of the measured program itself (by
/usr/bin/time) are printed, with the ratios that the performance
targets are stated in. The all-filesystems run is timed again on fewer
processors (the first ones this process may use, as taskset -c gives), and
the threads a run starts are counted where strace is present. Where valgrind is
present, instruction counts (callgrind) are printed as well: they are stable
on a noisy machine.

The small table (the host's own, `-p /` against `df /`) runs in alternating
rounds of at least 500, pinned to a few processors, and prints the ratio of
each round's pair with its spread; --reference adds another binary (an
earlier build) to the same rounds. The floors of a supervised run, built
from bench/floor.c (fork, _exit and wait; plus a shared page, a read of
/proc/self/mountinfo and one statvfs("/") in the child; plus the output
relayed through shared memory), take their turns in the same rounds, so
that volprobe reads both as x df / and as x each floor. At each size the
peak resident size is split between the run and its supervisor.

--extra-args adds arguments to every volprobe command line of --binary (not
to the reference's): with the same binary as --reference, the rounds measure
what those arguments cost. Then everything runs in the private mount
namespace, on fresh tmpfs mounts over /var/lib and /run, so that what the
runs keep (the histories of --predict) stays out of the host's own.

Usage: bench/compare_df.py [--binary build/release/volprobe] [--runs 7]
                           [--sizes 1000,10000] [--processors 4,2]
                           [--pairs 1000] [--pin 3] [--reference BINARY]
                           [--extra-args ARGS] [--small-only] [--no-callgrind]
"""
import argparse
import ctypes
import os
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

mine_at_start = os.sched_getaffinity(0)
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--binary", default=os.path.join(ROOT, "build/release/volprobe"))
    p.add_argument("--runs", type=int, default=7)
    p.add_argument("--sizes", default="1000,10000")
    p.add_argument("--processors", default="4,2",
                   help="also time the all-filesystems run on this many processors only")
    p.add_argument("--no-callgrind", action="store_true")
    p.add_argument("--pairs", type=int, default=1000,
                   help="rounds of the small table (at least 500)")
    p.add_argument("--pin", type=int, default=3,
                   help="processors the small table runs on (the first ones this process may use)")
    p.add_argument("--reference", help="another volprobe binary, measured in the same rounds")
    p.add_argument("--small-only", action="store_true", help="only the small table")
    p.add_argument("--extra-args", default="",
                   help="arguments added to the command lines of --binary, such as --predict")
    p.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    return p.parse_args()


def affinity_for(processors):
    """The first `processors` processors this process may run on (None: all)."""
    if processors is None:
        return None
    mine = sorted(os.sched_getaffinity(0))
    if len(mine) < processors:
        sys.exit(f"bench: {processors} processors wanted, {len(mine)} available")
    return set(mine[:processors])


def spawn(argv, cpus):
    """Runs argv (on `cpus` only, as taskset -c does) with its output thrown
    away; returns the exit code, the wall seconds and the rusage of wait4.

    The program is started by posix_spawn, which does not copy this Python
    process first, so the wall time is the program's own and not that of a
    fork of the interpreter; the processors are set on this process for the
    moment of the spawn, as the child inherits them."""
    devnull = [(os.POSIX_SPAWN_OPEN, fd, os.devnull, os.O_WRONLY, 0) for fd in (1, 2)]
    mine = os.sched_getaffinity(0)
    if cpus is not None:
        os.sched_setaffinity(0, cpus)
    try:
        start = time.perf_counter()
        pid = os.posix_spawnp(argv[0], argv, os.environ, file_actions=devnull)
        _, status, ru = os.wait4(pid, 0)
        wall = time.perf_counter() - start
    finally:
        if cpus is not None:
            os.sched_setaffinity(0, mine)
    code = os.waitstatus_to_exitcode(status)
    if code not in (0, 1, 2, 3):
        sys.exit(f"bench: {' '.join(argv)} exited with {code}")
    return code, wall, ru


def peak_rss(argv, cpus):
    """Peak resident size (KiB) of the measured program itself.

    The rusage of a child forked from Python starts from Python's own size, so
    the program runs under /usr/bin/time, whose child is a fork of a small
    program that execs the measured one at once; its %M is the largest resident
    size of that process and of the processes it waited for (the run under its
    supervisor)."""
    with tempfile.NamedTemporaryFile("r") as out:
        spawn(["/usr/bin/time", "-f", "%M", "-o", out.name] + argv, cpus)
        return int(out.read().split()[-1])


def measure_each(argvs, runs, cpus=None):
    """For each argv: the median wall and CPU seconds (user + system of the
    program, all its threads and the processes it waited for) of `runs` runs,
    and the largest peak resident size (KiB) of min(runs, 3) further runs.
    The commands take turns, run by run, so that a machine that grows busier
    or quieter meanwhile weighs on all of them alike."""
    samples = [([], [], []) for _ in argvs]
    for _ in range(runs):
        for argv, (walls, users, syss) in zip(argvs, samples):
            _, wall, ru = spawn(argv, cpus)
            walls.append(wall)
            users.append(ru.ru_utime)
            syss.append(ru.ru_stime)
    results = []
    for argv, (walls, users, syss) in zip(argvs, samples):
        cpu = [u + s for u, s in zip(users, syss)]
        results.append({
            "wall": statistics.median(walls),
            "user": statistics.median(users),
            "sys": statistics.median(syss),
            "cpu": statistics.median(cpu),
            "rss": max(peak_rss(argv, cpus) for _ in range(min(runs, 3))),
        })
    return results


def threads_started(argv):
    """How many threads one run starts (by strace), or None without strace."""
    if not shutil.which("strace"):
        return None
    with tempfile.NamedTemporaryFile("r") as out:
        subprocess.run(["strace", "-f", "-qq", "-e", "trace=clone,clone3", "-o", out.name]
                       + argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return sum(1 for line in out if "CLONE_THREAD" in line)


def instructions(argv):
    """Instructions counted by callgrind for one run, or None."""
    if not shutil.which("valgrind"):
        return None
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "cg.out")
        r = subprocess.run(
            ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
             "--trace-children=yes"] + argv,
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        counts = re.findall(r"Collected : (\d+)", r.stderr)
        return sum(int(c) for c in counts) if counts else None


def build_floors(tmp):
    """The three floor programs of bench/floor.c, built into `tmp`, as
    (name, path); none without a C compiler."""
    compiler = shutil.which("cc") or shutil.which("gcc")
    if not compiler:
        print("  (no C compiler: the floors are not measured)")
        return []
    names = ["floor fork+_exit+wait", "floor + page, mountinfo, statvfs",
             "floor + output relay"]
    floors = []
    for level, name in enumerate(names, 1):
        out = os.path.join(tmp, f"floor{level}")
        subprocess.run([compiler, "-O2", f"-DFLOOR={level}", "-o", out,
                        os.path.join(ROOT, "bench", "floor.c")], check=True)
        floors.append((name, out))
    return floors


def memory_split(argv):
    """The peak resident sizes (KiB) of the supervisor and of the run of
    one run of argv, read from /proc as they go (VmHWM of each, the last
    seen before it ended): about, as a last growth may go unseen."""
    pid = os.posix_spawnp(argv[0], argv, os.environ, file_actions=[
        (os.POSIX_SPAWN_OPEN, fd, os.devnull, os.O_WRONLY, 0) for fd in (1, 2)])
    peaks = {}

    def hwm(p):
        try:
            with open(f"/proc/{p}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        return int(line.split()[1])
        except (OSError, ValueError):
            return None
        return None

    while True:
        done, _ = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        try:
            with open(f"/proc/{pid}/task/{pid}/children") as f:
                children = [int(c) for c in f.read().split()]
        except OSError:
            children = []
        for who, p in [("supervisor", pid)] + [("run", c) for c in children]:
            value = hwm(p)
            if value is not None:
                peaks[who] = max(peaks.get(who, 0), value)
    return peaks.get("supervisor"), peaks.get("run")


def add_mounts(base, first, last):
    """Mounts small tmpfs filesystems base/m<first> .. base/m<last - 1>."""
    libc = ctypes.CDLL("libc.so.6", use_errno=True)
    for i in range(first, last):
        d = os.path.join(base, f"m{i:05d}")
        os.mkdir(d)
        if libc.mount(b"bench", d.encode(), b"tmpfs", 0, b"size=1m,nr_inodes=1000") != 0:
            sys.exit(f"bench: mount {d}: {os.strerror(ctypes.get_errno())}")


def row(name, m, ref=None, ref_name=""):
    ratio = ""
    if ref:
        ratio = (f"  wall x{m['wall'] / ref['wall']:.2f} cpu x{m['cpu'] / max(ref['cpu'], 1e-4):.2f}"
                 f" rss x{m['rss'] / ref['rss']:.2f} (vs {ref_name})")
    print(f"  {name:<34} wall {m['wall'] * 1000:7.1f} ms  cpu {m['cpu'] * 1000:7.1f} ms"
          f" (user {m['user'] * 1000:6.1f} sys {m['sys'] * 1000:6.1f})"
          f"  rss {m['rss'] / 1024:5.1f} MiB{ratio}")


def print_threads(label, argv):
    count = threads_started(argv)
    if count is not None:
        print(f"  threads started by {label}: {count}")


def run_inside(args):
    """The mount tables of --sizes tmpfs mounts, made below a tmpfs of their
    own so that the mounts and their directories go when the run ends. With
    --extra-args, fresh /var/lib and /run first, and the small table here."""
    libc = ctypes.CDLL("libc.so.6", use_errno=True)
    if args.extra_args:
        for place in ("/var/lib", "/run"):
            if libc.mount(b"bench-state", place.encode(), b"tmpfs", 0, b"mode=0755") != 0:
                sys.exit(f"bench: mount {place}: {os.strerror(ctypes.get_errno())}")
        os.mkdir("/var/lib/volprobe", 0o700)
        run_small(args)
        if args.small_only:
            return
    base = tempfile.mkdtemp(prefix="volprobe-bench-")
    if libc.mount(b"bench-base", base.encode(), b"tmpfs", 0, b"size=64m") != 0:
        os.rmdir(base)
        sys.exit(f"bench: mount {base}: {os.strerror(ctypes.get_errno())}")
    try:
        measure_inside(args, base)
    finally:
        libc.umount2(base.encode(), 2)  # MNT_DETACH: the mounts below go with it
        os.rmdir(base)


def measure_inside(args, base):
    binary = os.path.abspath(args.binary)
    extra = shlex.split(args.extra_args)
    mine = " ".join(["volprobe -w 10% -c 5%"] + extra)
    sizes = [int(s) for s in args.sizes.split(",")]
    restricted = [int(n) for n in args.processors.split(",") if n]
    callgrind = not args.no_callgrind and shutil.which("valgrind")
    thr = ["-w", "10%", "-c", "5%"]
    made = 0
    all_runs = {}
    all_instructions = {}
    for n in sizes:
        add_mounts(base, made, n)
        made = n
        print(f"\n== {n} tmpfs mounts (table has "
              f"{sum(1 for _ in open('/proc/self/mounts'))} entries), median of {args.runs} runs,"
              f" {len(os.sched_getaffinity(0))} processors")
        commands = [["df", "-P"], [binary] + thr + extra]
        if args.reference:
            commands.append([os.path.abspath(args.reference)] + thr)
        df, allfs, *earlier = measure_each(commands, args.runs)
        row("df -P", df)
        row(mine, allfs, df, "df -P")
        for m in earlier:
            row("reference -w 10% -c 5%", m, df, "df -P")
        all_runs[n] = allfs
        some = [os.path.join(base, f"m{i:05d}") for i in range(0, n, max(1, n // 100))][:100]
        modes = [
            ("-A", thr + ["-A"]),
            ("-r '.*'", thr + ["-r", ".*"]),
            ("-g all", ["-g", "all"] + thr),
            ("-e", ["-e"] + thr),
            ("-H", ["-H"] + thr),
            ("-p x100", thr + sum((["-p", p] for p in some), [])),
        ]
        # The modes take turns with a run of all filesystems of their own.
        ref, *by_mode = measure_each([[binary] + thr + extra]
                                     + [[binary] + mode + extra for _, mode in modes], args.runs)
        for (label, _), m in zip(modes, by_mode):
            row(f"volprobe {label}", m, ref, "all filesystems")
        print_threads(mine, [binary] + thr + extra)
        splits = [memory_split([binary] + thr + extra) for _ in range(5)]
        sup = max((a for a, _ in splits if a), default=0)
        run = max((b for _, b in splits if b), default=0)
        print(f"  peak resident size, each process apart: run {run} KiB, supervisor {sup} KiB"
              f" (by /usr/bin/time the larger, {allfs['rss']} KiB; df -P {df['rss']} KiB):"
              f" run x{run / df['rss']:.2f} df -P")
        for processors in restricted:
            cpus = affinity_for(processors)
            cpu_list = ",".join(str(c) for c in sorted(cpus))
            print(f"  -- on {processors} processors (taskset -c {cpu_list})")
            df_r, vp_r, *earlier_r = measure_each(commands, args.runs, cpus)
            row("df -P", df_r)
            row(mine, vp_r, df_r, "df -P")
            for m in earlier_r:
                row("reference -w 10% -c 5%", m, df_r, "df -P")
        if callgrind:
            ci_df = instructions(["df", "-P"])
            ci_vp = instructions([binary] + thr + extra)
            if ci_df and ci_vp:
                all_instructions[n] = ci_vp
                print(f"  instructions: df -P {ci_df:,}  volprobe {ci_vp:,}  ratio x{ci_vp / ci_df:.2f}")
                for label, mode in modes:
                    ci = instructions([binary] + mode + extra)
                    if ci:
                        print(f"  instructions: volprobe {label:<9} {ci:,}"
                              f"  x{ci / ci_vp:.2f} (vs all filesystems)")
    if len(all_runs) >= 2:
        lo, hi = sizes[0], sizes[-1]
        print(f"\n  growth {lo} -> {hi} mounts: wall x{all_runs[hi]['wall'] / all_runs[lo]['wall']:.2f}"
              f"  cpu x{all_runs[hi]['cpu'] / max(all_runs[lo]['cpu'], 1e-4):.2f}", end="")
        if lo in all_instructions and hi in all_instructions:
            print(f"  instructions x{all_instructions[hi] / all_instructions[lo]:.2f}", end="")
        print()


def percentile(values, fraction):
    """The value `fraction` of the way through the sorted values."""
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def ratio_line(label, ratios):
    """The median of per-pair ratios, with the quartiles and the 10th and
    90th percentiles as its spread."""
    return (f"  {label:<5} x{statistics.median(ratios):.3f}"
            f"  (quartiles x{percentile(ratios, 0.25):.3f}..x{percentile(ratios, 0.75):.3f},"
            f" 10-90% x{percentile(ratios, 0.10):.3f}..x{percentile(ratios, 0.90):.3f})")


def run_pairs(commands, pairs):
    """Runs the commands in turn `pairs` times, in an order that alternates
    from round to round (forwards, then backwards), so that whatever the
    machine does meanwhile weighs on each alike and none always runs right
    after another; returns each command's wall and CPU seconds, run by run."""
    walls = [[] for _ in commands]
    cpus = [[] for _ in commands]
    for i in range(pairs):
        order = range(len(commands)) if i % 2 == 0 else reversed(range(len(commands)))
        for k in order:
            _, wall, ru = spawn(commands[k], None)
            walls[k].append(wall)
            cpus[k].append(ru.ru_utime + ru.ru_stime)
    return walls, cpus


def run_small(args):
    """The small table: `volprobe -w 10% -c 5% -p /` against `df /` (and the
    reference binary, when given), in alternating rounds on the processors
    of --pin; the ratio of each round's pair, with its spread."""
    binary = os.path.abspath(args.binary)
    cpus = affinity_for(args.pin)
    os.sched_setaffinity(0, cpus)  # as taskset -c does: every run stays there
    cpu_list = ",".join(str(c) for c in sorted(cpus))
    pairs = max(args.pairs, 500)
    load = os.getloadavg()
    print(f"== the host's own table: {pairs} alternating rounds, pinned to processors {cpu_list}"
          f" (taskset -c {cpu_list}); load average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}")
    thr = ["-w", "10%", "-c", "5%", "-p", "/"]
    commands = [["df", "/"], [binary] + thr + shlex.split(args.extra_args)]
    names = ["df /", " ".join(["volprobe -w 10% -c 5% -p /"] + shlex.split(args.extra_args))]
    if args.reference:
        commands.append([os.path.abspath(args.reference)] + thr)
        names.append("reference -w 10% -c 5% -p /")
    with tempfile.TemporaryDirectory() as tmp:
        floors = build_floors(tmp)
        first_floor = len(commands)
        for name, path in floors:
            commands.append([path])
            names.append(name)
        walls, cpu_times = run_pairs(commands, pairs)
    for name, w, c in zip(names, walls, cpu_times):
        print(f"  {name:<34} wall median {statistics.median(w) * 1e6:7.0f} us"
              f"  cpu median {statistics.median(c) * 1e6:7.0f} us")
    for k in range(1, len(commands)):
        print(f"  {names[k]} / df /, round by round:")
        print(ratio_line("wall", [a / b for a, b in zip(walls[k], walls[0])]))
        print(ratio_line("cpu", [a / max(b, 1e-6) for a, b in zip(cpu_times[k], cpu_times[0])]))
    for k in range(first_floor, len(commands)):
        print(f"  volprobe / {names[k]}, round by round:")
        print(ratio_line("wall", [a / b for a, b in zip(walls[1], walls[k])]))
    if args.reference:
        print("  volprobe / reference, round by round:")
        print(ratio_line("wall", [a / b for a, b in zip(walls[1], walls[2])]))
        print(ratio_line("cpu", [a / max(b, 1e-6) for a, b in zip(cpu_times[1], cpu_times[2])]))
    os.sched_setaffinity(0, mine_at_start)
    print_threads("volprobe -p /", [binary] + thr + shlex.split(args.extra_args))


def main():
    args = parse_args()
    if args.inside:
        run_inside(args)
        return
    if not os.path.exists(args.binary):
        sys.exit(f"bench: {args.binary} not found; build it with: "
                 "cmake --preset release && cmake --build --preset release")
    if not os.path.exists("/usr/bin/time"):
        sys.exit("bench: /usr/bin/time (Debian package time) measures peak memory; install it")
    if not args.extra_args:
        run_small(args)
        if args.small_only:
            return
    cmd = ["unshare", "-m", "--propagation", "private", sys.executable,
           os.path.abspath(__file__), "--inside"] + sys.argv[1:]
    sys.exit(subprocess.call(cmd))


if __name__ == "__main__":
    main()
