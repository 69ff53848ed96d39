#!/usr/bin/env python3
"""Self-test of check-skips.py: the cases a source's skips belong to, and the verdict on each kind of
registration (an entry of its own, none, one of another folder, one that takes a skip for a pass).

  usage: check-skips-test.py
"""
import importlib.util
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
loader_spec = importlib.util.spec_from_file_location("check_skips", os.path.join(HERE, "check-skips.py"))
checker = importlib.util.module_from_spec(loader_spec)
loader_spec.loader.exec_module(checker)

SOURCE = r'''
// TEST(Commented, Out) { GTEST_SKIP(); }
static void Helper() {
  GTEST_SKIP() << "outside";
}
#define SKIP_ON_ROOT() if (geteuid() == 0) GTEST_SKIP()
TEST(Plain, Skips) {
  const char* text = "GTEST_SKIP() { }";
  char brace = '}';
  if (Probe()) { GTEST_SKIP() << "no probe"; }
  GTEST_SKIP() << "twice in one case is one case";
}
TEST_F(Fixture, InALambda) {
  auto f = [&] { if (x) GTEST_SKIP(); };
  f();
}
TEST(Plain, NeverSkips) {
  const char* raw = R"(GTEST_SKIP())";
}
class Other : public testing::Test {
  void SetUp() override { GTEST_SKIP(); }
};
'''

failures = []


def expect(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")


cases, outside = checker.skipping_cases(SOURCE)
expect("cases", cases, [("Plain.Skips", 10), ("Fixture.InALambda", 14)])
expect("skips outside a case", outside, [4, 6, 21])

FOUND = [("tests/gui/ExportTest.cpp", 10, "Export.ReadOnly")]
OWN = ("gui_tests.Export.ReadOnly", ["/b/tests/gui/gui_tests", "--gtest_brief=1", "--gtest_filter=Export.ReadOnly"],
       {"WORKING_DIRECTORY": "/b/tests/gui", "SKIP_REGULAR_EXPRESSION": ["\\[  SKIPPED \\]"]})
UNBUILT = ("gui_tests.Export.ReadOnly", [], OWN[2])
SUITE = ("gui_tests", ["/b/tests/gui/gui_tests", "--gtest_brief=1"], {"WORKING_DIRECTORY": "/b/tests/gui"})
NO_SKIP = ("gui_tests.Export.ReadOnly", OWN[1], {"WORKING_DIRECTORY": "/b/tests/gui"})
ELSEWHERE = ("sources_tests.Export.ReadOnly", ["/b/tests/sources/sources_tests", "--gtest_filter=Export.ReadOnly"],
             {"WORKING_DIRECTORY": "/b/tests/sources", "SKIP_REGULAR_EXPRESSION": ["x"]})
OTHER_FILTER = ("gui_tests.Export.ReadOnly", ["/b/tests/gui/gui_tests", "--gtest_filter=Export.*"], OWN[2])
for what, registered, problems in [
        ("an entry of its own", [SUITE, OWN], 0),
        ("an entry of its own, not built yet", [SUITE, UNBUILT], 0),
        ("only the suite's entry", [SUITE], 1),
        ("an entry that takes a skip for a pass", [SUITE, NO_SKIP], 1),
        ("an entry of another folder", [SUITE, ELSEWHERE], 1),
        ("an entry of several cases", [SUITE, OTHER_FILTER], 1)]:
    expect(what, len(checker.check(FOUND, registered)), problems)
expect("a skip outside a case", len(checker.check([("tests/gui/A.cpp", 3, None)], [SUITE, OWN])), 1)

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
