#!/usr/bin/env python3
"""Finds test cases that may skip but are not registered as ctest entries of their own.

  usage: check-skips.py --root DIR --ctest CTEST --build DIR

A case that skips where the system cannot run it (GTEST_SKIP with the reason) runs as a ctest entry of
its own, which ctest shows as skipped when the case skips: a skip inside an entry of several cases
counts as a pass of that entry. So every case of tests/ whose body holds a skip must have, in the
build's ctest list (CTEST --show-only=json-v1, run in the build folder), an entry whose command is an
executable of the case's folder with the filter of that case alone and which takes a skip for a skip
(the SKIPPABLE entries of trevolan_add_gtest, cmake/TrevolanHelpers.cmake).
A skip is any spelling that ends a case as skipped: GTEST_SKIP, the message form GTEST_SKIP_ under it,
and a hand-made result of kind kSkip (GTEST_MESSAGE_(..., ::testing::TestPartResult::kSkip)).
A case is a TEST, GTEST_TEST or TEST_F (named Suite.Case), a TEST_P (Prefix/Suite.Case/Param, one name
per parameter of each INSTANTIATE_TEST_SUITE_P of the suite anywhere under tests/), a TYPED_TEST
(Suite/N.Case) or a TYPED_TEST_P (Prefix/Suite/N.Case). The parameters' names are known only to the
built executable: they are listed with --gtest_list_tests, and each must be an entry of its own; while
the executable is not built, one entry of the case's instances is enough.
A skip outside the body of a case (a helper, a fixture's SetUp, a macro) is reported
as well: which cases it skips cannot be told from the text, so it belongs in the cases' bodies.
Prints one line per finding ("file:line: ...") and exits 1 when there is any; exits 2 on bad usage.
Python 3 standard library only.
"""
import argparse
import fnmatch
import json
import os
import re
import subprocess
import sys

EXTENSIONS = (".cpp", ".h")
# Case macros and how a case's gtest name is made of (prefix, suite, case); None as the prefix: none.
CASE_MACROS = {
    "TEST": lambda prefix, suite, case: f"{suite}.{case}",
    "GTEST_TEST": lambda prefix, suite, case: f"{suite}.{case}",
    "TEST_F": lambda prefix, suite, case: f"{suite}.{case}",
    "TEST_P": lambda prefix, suite, case: f"{prefix + '/' if prefix else ''}{suite}.{case}/*",
    "TYPED_TEST": lambda prefix, suite, case: f"{suite}/*.{case}",
    "TYPED_TEST_P": lambda prefix, suite, case: f"{prefix + '/' if prefix else ''}{suite}/*.{case}",
}
# The macros whose cases exist once per instantiation of their suite, and the instantiating macros.
INSTANTIATED = {
    "TEST_P": ("INSTANTIATE_TEST_SUITE_P", "INSTANTIATE_TEST_CASE_P"),
    "TYPED_TEST_P": ("INSTANTIATE_TYPED_TEST_SUITE_P", "INSTANTIATE_TYPED_TEST_CASE_P"),
}
# Every spelling that ends a case as skipped.
SKIPS = {"GTEST_SKIP", "GTEST_SKIP_", "kSkip"}
SKIP_IN_TEXT = re.compile(r"\b(?:GTEST_SKIP_?|kSkip)\b")


def tokens(src):
    """Yields (text, line) of identifiers and punctuation; comments, strings, characters and
    preprocessor lines are dropped, except that a preprocessor line yields ("#", line) and, for each
    skip in it, (its spelling, line)."""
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
            for m in SKIP_IN_TEXT.finditer(text):
                yield m.group(0), line + text.count("\n", 0, m.start())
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


def instantiations(src):
    """{(instantiating macro, suite): [prefix, ...]} of one source ("" for an empty prefix)."""
    toks = [text for text, _ in tokens(src)]
    macros = {m for pair in INSTANTIATED.values() for m in pair}
    found = {}
    for k, text in enumerate(toks):
        if text not in macros or k + 1 >= len(toks) or toks[k + 1] != "(":
            continue
        if k + 3 < len(toks) and toks[k + 2] == ",":  # an empty prefix
            prefix, suite = "", toks[k + 3]
        elif k + 4 < len(toks) and toks[k + 3] == ",":
            prefix, suite = toks[k + 2], toks[k + 4]
        else:
            continue
        found.setdefault((text, suite), []).append(prefix)
    return found


def case_names(macro, suite, case, instances):
    """The gtest names (patterns where gtest makes several) of one case; [] for a case whose suite is
    instantiated nowhere."""
    make = CASE_MACROS[macro]
    if macro not in INSTANTIATED:
        return [make(None, suite, case)]
    prefixes = []
    for instantiating in INSTANTIATED[macro]:
        prefixes += instances.get((instantiating, suite), [])
    return [make(prefix, suite, case) for prefix in sorted(set(prefixes))]


def skipping_cases(src, instances=None):
    """The cases of one source that hold a skip: ([(gtest name or pattern, line)], [lines of skips
    outside any case body]). `instances`: the instantiations of the whole tree (instantiations() of
    every source, merged); by default those of this source. A case whose suite is instantiated
    nowhere comes back as "<macro>(suite, case) with no instantiation"."""
    if instances is None:
        instances = instantiations(src)
    toks = list(tokens(src))
    cases, outside = [], []
    depth = 0
    case_stack = []  # (depth at which the case's body opened, [names])
    pending = None   # a case header seen, its body not yet open
    k = 0
    while k < len(toks):
        text, line = toks[k]
        if text in CASE_MACROS and k + 5 < len(toks) and toks[k + 1][0] == "(" and toks[k + 3][0] == "," \
                and toks[k + 5][0] == ")":
            suite, case = toks[k + 2][0], toks[k + 4][0]
            pending = case_names(text, suite, case, instances) or [f"{text}({suite}, {case}) with no instantiation"]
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
        elif text in SKIPS:
            if case_stack:
                for name in case_stack[-1][1]:
                    if not any(found == name for found, _ in cases):
                        cases.append((name, line))
            else:
                outside.append(line)
        k += 1
    return cases, outside


def sources(root):
    """(path relative to root, text) of every source under root/tests."""
    tests = os.path.join(root, "tests")
    for folder, dirs, files in os.walk(tests):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(EXTENSIONS):
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    yield os.path.relpath(path, root), f.read()


def find_skips(root):
    """[(path relative to root, line, case or None)] for every skip under root/tests."""
    texts = list(sources(root))
    instances = {}
    for _, src in texts:
        for key, prefixes in instantiations(src).items():
            instances.setdefault(key, []).extend(prefixes)
    found = []
    for rel, src in texts:
        if not SKIP_IN_TEXT.search(src):
            continue
        cases, outside = skipping_cases(src, instances)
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


def list_tests(executable, pattern):
    """The names of the cases of a built gtest executable that match `pattern` (its
    --gtest_list_tests); None when it cannot be run."""
    try:
        listing = subprocess.run([executable, "--gtest_list_tests", f"--gtest_filter={pattern}"],
                                 capture_output=True, text=True, timeout=120)
    except (OSError, subprocess.SubprocessError):
        return None
    if listing.returncode != 0:
        return None
    names, suite = [], ""
    for row in listing.stdout.splitlines():
        if not row.strip():
            continue
        if not row.startswith(" "):
            suite = row.split("#")[0].strip()
        else:
            names.append(suite + row.split("#")[0].strip())
    return names


def in_folder(props, folder):
    return props.get("WORKING_DIRECTORY", "").rstrip("/").endswith(folder)


def check(found, registered, lister=list_tests):
    """The findings: one text per skip that is not a case registered as an entry of its own.
    lister(executable, pattern): the built cases of a pattern (list_tests; replaced in the self-test)."""
    problems = []
    for rel, line, case in found:
        if case is None:
            problems.append(f"{rel}:{line}: a skip outside the body of a test case: move it into "
                            "the cases it skips, so that each can be registered as an entry of its own")
            continue
        if case.endswith(" with no instantiation"):
            problems.append(f"{rel}:{line}: {case} may skip, but no case of it runs: its ctest entries "
                            "cannot be named")
            continue
        folder = os.path.dirname(rel)
        # The entry trevolan_add_gtest makes: `<executable>.<case>`, run in the suite's build folder
        # with that case alone as the filter.
        own = {}
        for name, command, props in registered:
            if not in_folder(props, folder) or not props.get("SKIP_REGULAR_EXPRESSION"):
                continue
            for word in command[1:] if command else [f"--gtest_filter={name.split('.', 1)[-1]}"]:
                single = word[len("--gtest_filter="):] if word.startswith("--gtest_filter=") else None
                if single and not any(c in single for c in "*?:-") and fnmatch.fnmatchcase(single, case) \
                        and name.endswith("." + single):
                    own[single] = name
        if "*" not in case:
            if case not in own:
                problems.append(f"{rel}:{line}: {case} may skip but is not a ctest entry of its own: name it in "
                                "the SKIPPABLE list where its suite is registered")
            continue
        # Several cases under one name: each that the built executables list needs its own entry.
        executables = sorted({command[0] for _, command, props in registered
                              if command and in_folder(props, folder) and os.path.exists(command[0])})
        built = None
        for executable in executables:
            names = lister(executable, case)
            if names is not None:
                built = (built or []) + names
        if built == []:
            problems.append(f"{rel}:{line}: {case} may skip, but the built executables of its folder list no "
                            "such case")
            continue
        missing = [name for name in built or [] if name not in own]
        if built is None and not own:
            missing = [case]
        for name in missing:
            problems.append(f"{rel}:{line}: {name} may skip but is not a ctest entry of its own: name it in "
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
        print("check-skips: no skip found under tests/: the wrong root?", file=sys.stderr)
        return 2
    problems = check(found, entries(listing.stdout))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
