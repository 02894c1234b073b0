#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Every option of the help screen (volprobe -h) must have an entry in the
OPTIONS section of the man page and, except -h/-V/-H, a custom variable in the
Icinga 2 command definition (volprobe_ + long name with "-" as "_"). Every
other line of the help screen but the version line, the synopsis and the
example command lines must be a text of the message template, so that it can
be translated.

usage: help_coverage.py VOLPROBE MAN_PAGE COMMAND_DEFINITION TEMPLATE
"""
import re
import subprocess
import sys

OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z][\w-]*)")
# Options that end the run without a check, and the table for a person at a
# terminal, which a monitoring host cannot read: no variable in the
# definition.
NOT_FOR_CHECKS = {"-h", "--help", "-V", "--version", "--human"}


def help_options(binary):
    """The options (short and long) of each entry's first line, in order."""
    text = subprocess.run([binary, "-h"], capture_output=True, text=True, check=True,
                          env={"LC_ALL": "C"}).stdout
    entries = []
    for line in text.split("\n\nExamples:")[0].splitlines():
        if re.match(r"^ {1,5}-", line):
            names = []
            for part in line.split(","):
                m = OPTION.match(part.strip().split("=")[0].split(" ")[0])
                if m:
                    names.append(m.group(1))
            if names:
                entries.append(names)
    return entries


def template_lines(path):
    """Patterns of the lines of the template's messages (formats filled)."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    patterns = []
    for entry in re.findall(r'^msgid ((?:".*"\n)+)', text, re.M):
        msgid = "".join(re.findall(r'"(.*)"', entry))
        msgid = msgid.replace('\\"', '"').replace("\\n", "\n").replace("\\\\", "\\")
        for line in msgid.split("\n"):
            if line.strip():
                pattern = re.escape(line.strip())
                pattern = re.sub(r"%(?:\\-)?[0-9.]*[sd]", ".*", pattern).replace("%%", "%")
                patterns.append(re.compile(pattern))
    return patterns


def untranslatable_lines(binary, patterns):
    """Help lines that should be translated but are no text of the template."""
    text = subprocess.run([binary, "-h"], capture_output=True, text=True, check=True,
                          env={"LC_ALL": "C"}).stdout
    lines = text.splitlines()
    missing = []
    for number, line in enumerate(lines):
        if (number == 0 or not line.strip() or re.match(r"^ {1,5}-", line)
                or line.startswith((" volprobe ", "[")) or (number > 0 and lines[number - 1] == "Usage:")):
            continue
        if not any(p.fullmatch(line.strip()) for p in patterns):
            missing.append(line)
    return missing


def man_tags(path):
    """Options named in the tags (.TP/.TQ lines) of the OPTIONS section."""
    tags, in_options, tag_next = set(), False, False
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith(".SH"):
                in_options = line.split(None, 1)[1].strip() == "OPTIONS"
                continue
            if not in_options:
                continue
            if line.startswith((".TP", ".TQ")):
                tag_next = True
                continue
            if tag_next:
                plain = re.sub(r"\\f[BIRP]", "", line).replace("\\-", "-")
                tags.update(m.group(1).split("=")[0] for m in OPTION.finditer(plain))
                tag_next = False
    return tags


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    binary, man, definition, template = sys.argv[1:]
    entries = help_options(binary)
    if len(entries) < 10:
        print(f"FAIL: only {len(entries)} option entries read from {binary} -h")
        return 1
    tags = man_tags(man)
    with open(definition, encoding="utf-8") as f:
        conf = f.read()
    failures = []
    for names in entries:
        for name in names:
            if name not in tags:
                failures.append(f"{name} is in the help screen but has no entry in the OPTIONS "
                                f"section of {man}: add a .TP entry naming it")
        long_names = [n for n in names if n.startswith("--")]
        if long_names and long_names[0] not in NOT_FOR_CHECKS:
            var = "volprobe_" + long_names[0][2:].replace("-", "_")
            if f"${var}$" not in conf:
                failures.append(f"{long_names[0]} is in the help screen but {definition} has no "
                                f"argument using ${var}$")
    for line in untranslatable_lines(binary, template_lines(template)):
        failures.append(f"the help line {line!r} is no text of {template}: mark its text with "
                        f"N_() or _() and run the target update-po")
    for f in failures:
        print("FAIL: " + f)
    print(f"{sum(len(n) for n in entries)} options and the texts of the help screen checked, "
          f"{len(failures)} problems")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
