#!/usr/bin/env python3
"""Prints "TOTAL FAILED" for a JUnit XML report (CTest's, Vitest's, ...).

With a second argument, appends the name of every failing case to that file, one per line, so that
the end of the test run can list them again where a reader of a long log will look.
"""
import sys
import xml.etree.ElementTree as ET

root = ET.parse(sys.argv[1]).getroot()
total = 0
failing = []
for case in root.iter("testcase"):
    total += 1
    # CTest reports a test program that was never built as one case named NAME_NOT_BUILT, "notrun"
    # like a skipped test: a gap in the run, not a pass.
    if (case.find("failure") is not None or case.find("error") is not None
            or case.get("status") == "fail" or case.get("name", "").endswith("_NOT_BUILT")):
        name = case.get("name", "?")
        classname = case.get("classname")
        failing.append(f"{classname}: {name}" if classname and classname != name else name)
if len(sys.argv) > 2 and failing:
    with open(sys.argv[2], "a", encoding="utf-8") as out:
        out.writelines(f"{name}\n" for name in failing)
print(total, len(failing))
