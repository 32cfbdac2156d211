#!/usr/bin/env python3
"""Prints "TOTAL FAILED" for a JUnit XML report (CTest's, Vitest's, ...)."""
import sys
import xml.etree.ElementTree as ET

root = ET.parse(sys.argv[1]).getroot()
total = failed = 0
for case in root.iter("testcase"):
    total += 1
    if case.find("failure") is not None or case.find("error") is not None:
        failed += 1
    elif case.get("status") == "fail":
        failed += 1
print(total, failed)
