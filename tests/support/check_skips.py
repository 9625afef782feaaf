#!/usr/bin/env python3
"""Fails when a test skipped that docs/TESTING.md does not allow to.

    check_skips.py LIST.md DIR...

Reads the GoogleTest XML results (--gtest_output=xml) in each DIR and the
table of allowed skips in LIST.md (the section "Skips the test command
allows": a row is the test as `Suite.Test`, the text its skip message
holds, and why it may skip). Every skip is printed; a skip that no row
allows, a DIR without results, or a row without a reason gives exit
status 1.
"""

import glob
import os
import re
import sys
import xml.etree.ElementTree as ET

HEADING = "## Skips the test command allows"


def allowed_skips(path):
    """The rows of the table: (test, message text, reason)."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    start = text.find(HEADING)
    if start < 0:
        sys.exit(f"check_skips: {path} has no section \"{HEADING[3:]}\"")
    rows = []
    for line in text[start:].split("\n")[1:]:
        if line.startswith("## "):
            break
        cells = [c.strip() for c in line.strip().strip("|").split("|")] if line.startswith("|") else []
        if len(cells) != 3 or cells[0] in ("test", "---"):
            continue
        test, message, reason = (re.sub(r"^`(.*)`$", r"\1", c) for c in cells)
        rows.append((test, message, reason))
    return rows


def skips_in(directory):
    """(test, message, results file) of every skipped test in the XML files."""
    # A value-parameterised suite's name holds a "/": its file is a level down.
    files = sorted(glob.glob(os.path.join(directory, "**", "*.xml"), recursive=True))
    found = []
    for name in files:
        for case in ET.parse(name).getroot().iter("testcase"):
            # A disabled test is "suppressed": not run either.
            if case.get("result") not in ("skipped", "suppressed"):
                continue
            skipped = case.find("skipped")
            message = ""
            if skipped is not None:
                message = (skipped.text or skipped.get("message") or "").strip()
            found.append((f"{case.get('classname')}.{case.get('name')}", message, name))
    return files, found


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    rows = allowed_skips(argv[1])
    failed = False
    for test, message, reason in rows:
        if not reason:
            print(f"check_skips: {argv[1]}: the allowed skip of {test} gives no reason")
            failed = True
    for directory in argv[2:]:
        files, found = skips_in(directory)
        if not files:
            print(f"check_skips: no test results in {directory}")
            failed = True
        for test, message, name in found:
            shown = message.replace("\n", " ")
            if any(test == t and m in message for t, m, _ in rows):
                print(f"allowed skip: {test} ({shown})")
            else:
                print(f"SKIPPED, and docs/TESTING.md does not allow it: {test} ({shown}; {name})")
                failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
