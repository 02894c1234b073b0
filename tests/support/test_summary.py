#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The one line that ends scripts/test: how many tests passed, failed and
were skipped, the skips grouped by their reason (a test's "SKIP: REASON"
line, or the message of a skipped GoogleTest case; reasons that differ in
their numbers only are one, the numbers shown as N), from the JUnit files
of its ctest runs. It fails when more than ALLOWED tests skip for want of
what the README says the machine must provide (mount namespaces on a root
that is a mount point, /dev/fuse, loop devices), so that a machine without
them cannot pass by skipping.

usage: test_summary.py JUNIT_FILE..."""
import collections
import re
import sys
import xml.etree.ElementTree as ET

# Reasons that start so name a facility the machine must provide.
REQUIRED = ("mount namespaces unavailable", "/dev/fuse is not usable", "loop devices are unavailable",
            "no free loop device", "cannot set up a loop device")
ALLOWED = 3


def skip_reason(output):
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if line.startswith("SKIP: "):
            return line[len("SKIP: "):].strip()
        if line.endswith(": Skipped") and i + 1 < len(lines) and lines[i + 1].strip():
            return lines[i + 1].strip()
    return "no reason given"


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    passed = failed = 0
    reasons = collections.Counter()
    for name in sys.argv[1:]:
        for case in ET.parse(name).getroot().iter("testcase"):
            if case.find("skipped") is not None:
                why = skip_reason(case.findtext("system-out") or "")
                reasons[re.sub(r"\d+", "N", why)] += 1
            elif case.find("failure") is not None or case.get("status") == "fail":
                failed += 1
            else:
                passed += 1
    skipped = sum(reasons.values())
    line = f"{passed} passed, {failed} failed, {skipped} skipped"
    if len(reasons) == 1:
        line += f": {next(iter(reasons))}"
    elif reasons:
        line += ": " + "; ".join(f"{n} {why}" for why, n in reasons.most_common())
    missing = sum(n for why, n in reasons.items() if why.startswith(REQUIRED))
    if missing > ALLOWED:
        print(f"{missing} tests skipped for want of what the machine must provide "
              f"(at most {ALLOWED} may): see the README's \"What the tests need\"", flush=True)
    print(line)
    return 1 if missing > ALLOWED else 0


if __name__ == "__main__":
    sys.exit(main())
