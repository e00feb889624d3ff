#!/usr/bin/env python3
"""Reads `git diff -U0` on stdin; prints clang-tidy's -line-filter for the changed lines, then the
translation units to check (the changed .cpp files, and a changed header's .cpp beside it)."""
import json
import os
import re
import sys

ranges, current = {}, None
for line in sys.stdin:
    m = re.match(r"^\+\+\+ b/(.*)", line)
    if m:
        current = m.group(1)
        continue
    m = re.match(r"^@@ .* \+(\d+)(?:,(\d+))? @@", line)
    if m and current:
        start, count = int(m.group(1)), int(m.group(2) or 1)
        if count:
            ranges.setdefault(current, []).append([start, start + count - 1])
filters = [{"name": os.path.abspath(name), "lines": lines} for name, lines in ranges.items()]
print(json.dumps(filters))
units = set()
for name in ranges:
    if name.endswith(".cpp"):
        units.add(name)
    elif name.endswith(".h") and os.path.exists(name[:-2] + ".cpp"):
        units.add(name[:-2] + ".cpp")
for unit in sorted(units):
    if os.path.exists(unit):
        print(unit)
