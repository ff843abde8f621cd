#!/usr/bin/env python3
"""Fails when an executable needs a shared library it must not map.

needed_libraries.py EXECUTABLE PREFIX...: every DT_NEEDED entry of
EXECUTABLE (as readelf lists them) is checked against the prefixes; one that
starts with any of them is printed with the prefix and the test fails.
"""
import re
import subprocess
import sys


def main():
    executable, forbidden = sys.argv[1], sys.argv[2:]
    listing = subprocess.run(["readelf", "-d", executable], check=True, capture_output=True, text=True).stdout
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", listing)
    if not needed:
        print(f"{executable}: readelf listed no needed libraries:\n{listing}")
        return 1
    bad = [(name, prefix) for name in needed for prefix in forbidden if name.startswith(prefix)]
    for name, prefix in bad:
        print(f"{executable} needs {name} (matches {prefix})")
    print("needed: " + ", ".join(needed))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
