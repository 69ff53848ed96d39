#!/usr/bin/env python3
"""Finds test cases that may skip but are not registered as ctest entries of their own.

  usage: check-skips.py --root DIR --ctest CTEST --build DIR

A case that skips where the system cannot run it (GTEST_SKIP with the reason) runs as a ctest entry of
its own, which ctest shows as skipped when the case skips: a skip inside an entry of several cases
counts as a pass of that entry. So every case of tests/ whose body holds a GTEST_SKIP must have, in the
build's ctest list (CTEST --show-only=json-v1, run in the build folder), an entry whose command is an
executable of the case's folder with the filter of that case alone and which takes a skip for a skip
(the SKIPPABLE entries of trevolan_add_gtest, cmake/TrevolanHelpers.cmake).
A GTEST_SKIP outside the body of a TEST or TEST_F (a helper, a fixture's SetUp, a macro) is reported
as well: which cases it skips cannot be told from the text, so it belongs in the cases' bodies.
Prints one line per finding ("file:line: ...") and exits 1 when there is any; exits 2 on bad usage.
Python 3 standard library only.
"""
import argparse
import json
import os
import re
import subprocess
import sys

EXTENSIONS = (".cpp", ".h")
CASE_MACROS = {"TEST", "TEST_F"}
SKIP = "GTEST_SKIP"


def tokens(src):
    """Yields (text, line) of identifiers and punctuation; comments, strings, characters and
    preprocessor lines are dropped, except that a preprocessor line yields ("#", line) and, for each
    GTEST_SKIP in it, (GTEST_SKIP, line)."""
    i, n, line = 0, len(src), 1
    at_line_start = True
    while i < n:
        c = src[i]
        if c == "\n":
            line += 1
            i += 1
            at_line_start = True
            continue
        if c.isspace():
            i += 1
            continue
        if c == "#" and at_line_start:
            # The whole directive, with its continued lines.
            j = i
            while j < n and (src[j] != "\n" or src[j - 1] == "\\"):
                j += 1
            text = src[i:j]
            yield "#", line
            for m in re.finditer(r"\bGTEST_SKIP\b", text):
                yield SKIP, line + text.count("\n", 0, m.start())
            line += text.count("\n")
            i = j
            continue
        at_line_start = False
        if src.startswith("//", i):
            j = src.find("\n", i)
            i = n if j < 0 else j
        elif src.startswith("/*", i):
            j = src.find("*/", i + 2)
            j = n if j < 0 else j + 2
            line += src.count("\n", i, j)
            i = j
        elif c == "R" and src.startswith('R"', i):
            m = re.match(r'R"([^(\s]*)\(', src[i:])
            end = src.find(")" + m.group(1) + '"', i) if m else -1
            j = n if end < 0 else end + len(m.group(1)) + 2
            line += src.count("\n", i, j)
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and src[j] != c:
                j += 2 if src[j] == "\\" else 1
            i = j + 1
        elif c.isalpha() or c == "_":
            j = i
            while j < n and (src[j].isalnum() or src[j] == "_"):
                j += 1
            yield src[i:j], line
            i = j
        elif c.isdigit():
            j = i
            while j < n and (src[j].isalnum() or src[j] in "._'"):
                j += 1
            i = j
        else:
            yield c, line
            i += 1


def skipping_cases(src):
    """The cases of one source that hold a GTEST_SKIP: ([(suite.case, line)], [lines of skips outside
    any case body])."""
    toks = list(tokens(src))
    cases, outside = [], []
    depth = 0
    case_stack = []  # (depth at which the case's body opened, name)
    pending = None   # a case header seen, its body not yet open
    k = 0
    while k < len(toks):
        text, line = toks[k]
        if text in CASE_MACROS and k + 5 < len(toks) and toks[k + 1][0] == "(" and toks[k + 3][0] == "," \
                and toks[k + 5][0] == ")":
            pending = toks[k + 2][0] + "." + toks[k + 4][0]
            k += 6
            continue
        if text == "{":
            depth += 1
            if pending:
                case_stack.append((depth, pending))
                pending = None
        elif text == "}":
            if case_stack and case_stack[-1][0] == depth:
                case_stack.pop()
            depth -= 1
        elif text == ";":
            pending = None
        elif text == SKIP:
            if case_stack:
                name = case_stack[-1][1]
                if not any(found == name for found, _ in cases):
                    cases.append((name, line))
            else:
                outside.append(line)
        k += 1
    return cases, outside


def find_skips(root):
    """[(path relative to root, line, case or None)] for every GTEST_SKIP under root/tests."""
    found = []
    tests = os.path.join(root, "tests")
    for folder, dirs, files in os.walk(tests):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(EXTENSIONS):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                src = f.read()
            if SKIP not in src:
                continue
            rel = os.path.relpath(path, root)
            cases, outside = skipping_cases(src)
            found += [(rel, line, case) for case, line in cases]
            found += [(rel, line, None) for line in outside]
    return found


def entries(ctest_json):
    """[(name, command, properties)] of the ctest list (the command is empty while the executable
    is not built)."""
    result = []
    for test in json.loads(ctest_json).get("tests", []):
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        result.append((test.get("name", ""), test.get("command") or [], props))
    return result


def check(found, registered):
    """The findings: one text per skip that is not a case registered as an entry of its own."""
    problems = []
    for rel, line, case in found:
        if case is None:
            problems.append(f"{rel}:{line}: GTEST_SKIP outside the body of a TEST or TEST_F: move it into "
                            "the cases it skips, so that each can be registered as an entry of its own")
            continue
        folder = os.path.dirname(rel)
        # The entry trevolan_add_gtest makes: `<executable>.<case>`, run in the suite's build folder
        # with that case alone as the filter.
        own = [name for name, command, props in registered
               if name.endswith("." + case)
               and props.get("WORKING_DIRECTORY", "").rstrip("/").endswith(folder)
               and (not command or f"--gtest_filter={case}" in command[1:])
               and props.get("SKIP_REGULAR_EXPRESSION")]
        if not own:
            problems.append(f"{rel}:{line}: {case} may skip but is not a ctest entry of its own: name it in "
                            "the SKIPPABLE list where its suite is registered")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--ctest", required=True)
    parser.add_argument("--build", required=True)
    args = parser.parse_args()
    listing = subprocess.run([args.ctest, "--show-only=json-v1"], cwd=args.build, capture_output=True,
                             text=True)
    if listing.returncode != 0:
        print(f"check-skips: {args.ctest} --show-only=json-v1 failed: {listing.stderr}", file=sys.stderr)
        return 2
    found = find_skips(args.root)
    if not found:
        print("check-skips: no GTEST_SKIP found under tests/: the wrong root?", file=sys.stderr)
        return 2
    problems = check(found, entries(listing.stdout))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
