#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Prints the accessibility tree of every application on the session's accessibility bus, one
# node a line: depth, role, name, description and flags (s showing, f focused, c checked),
# separated by tabs. Run with the system's python3, which has pyatspi.
import sys

import pyatspi


def clean(text):
    return (text or "").replace("\t", " ").replace("\n", " ")


def walk(node, depth, out):
    try:
        role = node.getRoleName()
        name = node.name
        description = node.description
        states = node.getState()
    except Exception:  # a node that went while we read
        return
    flags = ""
    if states.contains(pyatspi.STATE_SHOWING):
        flags += "s"
    if states.contains(pyatspi.STATE_FOCUSED):
        flags += "f"
    if states.contains(pyatspi.STATE_CHECKED):
        flags += "c"
    out.append(f"{depth}\t{role}\t{clean(name)}\t{clean(description)}\t{flags}")
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            walk(child, depth + 1, out)


def main():
    desktop = pyatspi.Registry.getDesktop(0)
    out = []
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None:
            walk(app, 0, out)
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
