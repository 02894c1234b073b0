#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The README's Icinga 2 configuration validates as written: its blocks
(readme_blocks.py) are laid out as the files they name, for the master and
for an agent, each beside a stock-like icinga2.conf, and `icinga2 daemon -C`
accepts both with the command definition in the place the package gives it.
An ini block is a section of the sample configuration, line for line.

usage: icinga2_readme.py README DEFINITION SAMPLE_INI
Exit status 77 (skipped) when icinga2 is not installed."""
import os
import shutil
import subprocess
import sys
import tempfile

from icinga2_private import find_icinga2, install_certificates, make_certificates
from readme_blocks import NODES, blocks, files

# What Debian's own icinga2.conf has besides the README's line, less what
# the nodes here do not use.
STOCK = 'include <itl>\ninclude "zones.conf"\ninclude "features-enabled/*.conf"\n'


def lay_out(root, node, readme, definition, pki):
    """The node's files under ROOT, its include directory holding the
    definition and its certificate from PKI; returns the settings that make
    the instance use them."""
    name = "master" if node == "master" else "agent1"
    etc = f"{root}/etc"
    for path, text in files(readme, node).items():
        target = etc + path.removeprefix("/etc")
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "a") as f:
            f.write(text)
    with open(f"{etc}/icinga2/icinga2.conf", "a") as f:
        f.write(STOCK)
    os.makedirs(f"{etc}/icinga2/features-enabled", exist_ok=True)
    os.makedirs(f"{etc}/icinga2/zones.d", exist_ok=True)
    include = f"{root}/include/plugins-contrib.d"
    os.makedirs(include)
    shutil.copy(definition, include)
    for d in ("log", "cache", "run", "spool"):
        os.makedirs(f"{root}/{d}")
    install_certificates(pki, name, root)
    return ["-c", f"{etc}/icinga2/icinga2.conf", "-I", f"{root}/include",
            "-DRunAsUser=root", "-DRunAsGroup=root", f"-DDataDir={root}/lib",
            f"-DLogDir={root}/log", f"-DCacheDir={root}/cache", f"-DInitRunDir={root}/run",
            f"-DSpoolDir={root}/spool", f"-DZonesDir={etc}/icinga2/zones.d",
            f"-DNodeName={name}"]


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    readme, definition, sample = sys.argv[1:]
    icinga2 = find_icinga2()
    failures = []
    found = blocks(readme)
    print(f"{len(found)} configuration blocks in the README")
    sample_text = open(sample).read()
    for path, _, text in found:
        if path.endswith(".ini"):
            section = text.split("\n", 1)[1]
            if section not in sample_text:
                failures.append(f"{path}: not a section of {sample} as written:\n{section}")
    with tempfile.TemporaryDirectory() as top:
        make_certificates(icinga2, f"{top}/pki", ["master", "agent1"])
        for node in NODES:
            settings = lay_out(f"{top}/{node}", node, readme, definition, f"{top}/pki")
            run = subprocess.run([icinga2, "daemon", "-C"] + settings, capture_output=True,
                                 text=True, stdin=subprocess.DEVNULL)
            if run.returncode:
                failures.append(f"icinga2 daemon -C for the {node} ended {run.returncode}:\n"
                                + run.stdout[-3000:] + run.stderr[-2000:])
            else:
                print(f"ok   the configuration of the {node} validates")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
