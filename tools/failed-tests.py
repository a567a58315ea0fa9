#!/usr/bin/env python3
"""Prints the tests that failed in CTest's last run of a build folder, each
with the end of its output, so that the end of a long log still names them.

    failed-tests.py <build folder> [lines per test]
"""
import pathlib
import re
import sys


def main() -> int:
    build = pathlib.Path(sys.argv[1])
    keep = int(sys.argv[2]) if len(sys.argv) > 2 else 60
    temporary = build / "Testing" / "Temporary"
    failed_list = temporary / "LastTestsFailed.log"
    if not failed_list.exists():
        print(f"{build}: no list of failed tests (the build itself may have failed)")
        return 0
    names = [line.split(":", 1)[1].strip() for line in failed_list.read_text(errors="replace").splitlines() if ":" in line]
    print(f"{build}: {len(names)} failed: {', '.join(names)}")
    log = (temporary / "LastTest.log").read_text(errors="replace") if (temporary / "LastTest.log").exists() else ""
    for name in names:
        # Each test's block runs from its "Testing:" line to its "end time:" line.
        match = re.search(r"^\d+/\d+ Testing: " + re.escape(name) + r"\n(.*?)^\"" + re.escape(name) + r"\" end time:",
                          log, re.S | re.M)
        print(f"---- {name}")
        if not match:
            print("(no output recorded)")
            continue
        block = match.group(1)
        # Only the test program's own output, without CTest's frame around it.
        start = block.find("Output:\n")
        end = block.find("<end of output>")
        if start >= 0:
            block = block[start + len("Output:\n"):end if end > start else len(block)]
        lines = [line for line in block.splitlines() if not line.startswith("-----")]
        for line in lines[-keep:]:
            print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
