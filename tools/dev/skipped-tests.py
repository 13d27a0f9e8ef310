#!/usr/bin/env python3
"""Lists the skipped tests of a ctest JUnit report, each with its reason.

Usage: skipped-tests.py JUNIT.xml. Prints one line per skipped test:
"  NAME: REASON", where the reason is GoogleTest's skip message (the lines
after "Skipped" in the test's output) or, for other tests, ctest's own.
Prints nothing when no test was skipped.
"""
import sys
import xml.etree.ElementTree as ET


def reason_of(case):
    out = case.find("system-out")
    text = out.text if out is not None and out.text else ""
    lines = text.splitlines()
    for i, line in enumerate(lines):
        if line.endswith(": Skipped") or line == "Skipped":
            words = []
            for follow in lines[i + 1:]:
                if follow.startswith("[  SKIPPED ]") or not follow.strip():
                    break
                words.append(follow.strip())
            if words:
                return " ".join(words)
    skipped = case.find("skipped")
    return skipped.get("message", "skipped") if skipped is not None else "did not run"


def main():
    root = ET.parse(sys.argv[1]).getroot()
    for case in root.iter("testcase"):
        if case.get("status") == "notrun" or case.find("skipped") is not None:
            name = case.get("name", "?").split("  #")[0]
            print(f"  {name}: {reason_of(case)}")


if __name__ == "__main__":
    main()
