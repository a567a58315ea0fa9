#!/usr/bin/env python3
"""Sums up CTest's last run of a build folder: how many tests passed, failed
and were skipped, the skipped ones grouped by the reason they gave, and the
failed ones each with the end of its output, so that the end of a long log
still shows a run that skipped what it should have run, and what failed.

    test-summary.py <build folder> [lines per failed test]
"""
import collections
import pathlib
import re
import sys

# Each test's block in LastTest.log runs from its "Testing:" line to its
# "end time:" line (a test repeated with --repeat has several).
BLOCK = re.compile(r"^\d+/\d+ Testing: (?P<name>.+?)\n(?P<body>.*?)^\"(?P=name)\" end time:", re.S | re.M)


def program_output(block: str) -> str:
    """Only the test program's own output, without CTest's frame around it."""
    start = block.find("Output:\n")
    end = block.find("<end of output>")
    if start >= 0:
        block = block[start + len("Output:\n"):end if end > start else len(block)]
    return "\n".join(line for line in block.splitlines() if not line.startswith("-----"))


def skip_reason(output: str) -> str:
    """The message of GoogleTest's "Skipped" (the lines after it up to the
    test's result line), on one line."""
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if line.endswith(": Skipped"):
            message = []
            for text in lines[i + 1:]:
                if text.startswith("[  SKIPPED ]") or text.startswith("[       OK ]"):
                    break
                if text.strip():
                    message.append(text.strip())
            return " / ".join(message) or "(no reason given)"
    return "(no reason given)"


def main() -> int:
    build = pathlib.Path(sys.argv[1])
    keep = int(sys.argv[2]) if len(sys.argv) > 2 else 60
    temporary = build / "Testing" / "Temporary"
    log_file = temporary / "LastTest.log"
    if not log_file.exists():
        print(f"{build}: no test results (the build itself may have failed)")
        return 0
    log = log_file.read_text(errors="replace")
    outputs = {}
    skipped = {}
    failed = set()
    for match in BLOCK.finditer(log):
        name, body = match.group("name"), match.group("body")
        outputs[name] = body
        skipped.pop(name, None)
        if "\nTest Failed." in body:
            failed.add(name)
        elif "\nTest Pass Reason:\nSkip" in body:
            skipped[name] = skip_reason(program_output(body))
    # A test whose program was not found is logged as passed, and only the
    # list of failed tests names it. CTest keeps that list from an earlier
    # run when none failed: only tests of this run that did not pass count.
    failed_list = temporary / "LastTestsFailed.log"
    if failed_list.exists():
        for line in failed_list.read_text(errors="replace").splitlines():
            name = line.split(":", 1)[1].strip() if ":" in line else ""
            if name in outputs and "[  PASSED  ]" not in outputs[name] and name not in skipped:
                failed.add(name)
    failed = sorted(failed)
    names = set(outputs)
    passed = len(names - set(failed) - set(skipped))
    print(f"{build}: {len(names)} tests: {passed} passed, {len(failed)} failed, {len(skipped)} skipped")
    reasons = collections.defaultdict(list)
    for name, reason in skipped.items():
        reasons[reason].append(name)
    for reason, tests in sorted(reasons.items(), key=lambda item: (-len(item[1]), item[0])):
        tests.sort()
        shown = ", ".join(tests[:3]) + (f" and {len(tests) - 3} more" if len(tests) > 3 else "")
        print(f"  skipped {len(tests)}: {reason} ({shown})")
    if failed:
        print(f"{build}: {len(failed)} failed: {', '.join(failed)}")
    for name in failed:
        print(f"---- {name}")
        if name not in outputs:
            print("(no output recorded)")
            continue
        for line in program_output(outputs[name]).splitlines()[-keep:]:
            print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
