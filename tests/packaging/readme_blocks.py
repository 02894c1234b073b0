# SPDX-License-Identifier: GPL-3.0-or-later
"""The configuration blocks of the README, as an operator copies them: each
fenced block whose first line is a comment naming its file and the nodes it
goes on, as in

    ```
    // /etc/icinga2/zones.conf (master)
    ...
    ```

("//" for Icinga 2, ";" for an ini file; the nodes "master", "agents" or
"master and agents"). Blocks naming the same file on a node are parts of
that file, in their order."""
import re

HEADER = re.compile(r"^(?://|;) (/\S+) \((master|agents|master and agents)\)$")
NODES = ("master", "agents")


def blocks(readme):
    """[(path, nodes, text)] of every marked block, in README order; a
    fenced block with a comment first line that does not fit the pattern
    is an error, so that a typo does not drop a block from the tests."""
    found = []
    lines = open(readme, encoding="utf-8").read().split("\n")
    i = 0
    while i < len(lines):
        if lines[i] != "```":
            i += 1
            continue
        end = lines.index("```", i + 1)
        body = lines[i + 1:end]
        i = end + 1
        if not body or not body[0].startswith(("//", ";")):
            continue
        match = HEADER.match(body[0])
        if not match:
            raise ValueError(f"{readme}: a configuration block's first line names no file "
                             f"and nodes: {body[0]!r}")
        nodes = tuple(n for n in NODES if n in match[2])
        found.append((match[1], nodes, "\n".join(body) + "\n"))
    return found


def files(readme, node):
    """{path: text} of the files the README gives NODE ("master" or
    "agents")."""
    result = {}
    for path, nodes, text in blocks(readme):
        if node in nodes:
            result[path] = result.get(path, "") + text
    return result
