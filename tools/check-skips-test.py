#!/usr/bin/env python3
"""Self-test of check-skips.py: the cases a source's skips belong to (every spelling of a skip, every
kind of case, a parameterised case by the names gtest gives it), and the verdict on each kind of
registration (an entry of its own, none, one of another folder, one that takes a skip for a pass, one
for all the instances of a parameterised case).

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

# Every spelling of a skip, in a case and in a macro; a TEST_P case named as gtest names it, once per
# instantiation (one of them in another source), and the typed cases.
SPELLINGS = r"""
#define SKIP_QUIETLY() GTEST_SKIP_("quiet")
TEST(Spelled, WithTheMessageMacro) {
  if (Probe()) GTEST_SKIP_("the message form under GTEST_SKIP");
}
TEST(Spelled, ByHand) {
  GTEST_MESSAGE_("made by hand", ::testing::TestPartResult::kSkip);
}
TEST(Spelled, NotAtAll) {
  int GTEST_SKIPPED = 0;
}
TEST_P(Ways, Skips) {
  if (GetParam() == 2) GTEST_SKIP() << "not here";
}
TEST_P(Ways, NeverSkips) {}
INSTANTIATE_TEST_SUITE_P(Both, Ways, testing::Values(1, 2));
TEST_P(Lonely, Skips) { GTEST_SKIP(); }
TYPED_TEST(Typed, Skips) { GTEST_SKIP(); }
TYPED_TEST_P(TypedP, Skips) { GTEST_SKIP(); }
INSTANTIATE_TYPED_TEST_SUITE_P(Ints, TypedP, IntTypes);
"""
instances = checker.instantiations(SPELLINGS)
for key, prefixes in checker.instantiations("INSTANTIATE_TEST_SUITE_P(, Ways, testing::Values(3));").items():
    instances.setdefault(key, []).extend(prefixes)
cases, outside = checker.skipping_cases(SPELLINGS, instances)
expect("cases of every spelling and kind", cases,
       [("Spelled.WithTheMessageMacro", 4), ("Spelled.ByHand", 7), ("Ways.Skips/*", 13),
        ("Both/Ways.Skips/*", 13), ("TEST_P(Lonely, Skips) with no instantiation", 17), ("Typed/*.Skips", 18),
        ("Ints/TypedP/*.Skips", 19)])
expect("a skip of the message form in a macro", outside, [2])

# A TEST_P case: every instance the built executable lists is an entry of its own.
P_FOUND = [("tests/gui/WaysTest.cpp", 13, "Both/Ways.Skips/*")]
EXE = "/b/tests/gui/gui_tests"
SKIPPING = {"WORKING_DIRECTORY": "/b/tests/gui", "SKIP_REGULAR_EXPRESSION": ["\\[  SKIPPED \\]"]}


def instance(param):
    name = f"Both/Ways.Skips/{param}"
    return ("gui_tests." + name, [EXE, "--gtest_brief=1", f"--gtest_filter={name}"], SKIPPING)


P_SUITE = ("gui_tests", [EXE, "--gtest_brief=1"], {"WORKING_DIRECTORY": "/b/tests/gui"})
P_ALL = ("gui_tests.Both/Ways.Skips/*", [EXE, "--gtest_filter=Both/Ways.Skips/*"], SKIPPING)
P_MISNAMED = ("gui_tests.Ways.Skips", [EXE, "--gtest_filter=Ways.Skips"], SKIPPING)
P_UNBUILT = ("gui_tests.Both/Ways.Skips/0", [], SKIPPING)
LISTED = ["Both/Ways.Skips/0", "Both/Ways.Skips/1"]
real_exists = checker.os.path.exists
checker.os.path.exists = lambda path: path == EXE or real_exists(path)
for what, registered, listed, problems in [
        ("an entry per instance", [P_SUITE, instance(0), instance(1)], LISTED, []),
        ("an instance without its entry", [P_SUITE, instance(0)], LISTED, ["Both/Ways.Skips/1"]),
        ("one entry of every instance", [P_SUITE, P_ALL], LISTED, LISTED),
        ("an entry of the name without prefix and parameter", [P_SUITE, P_MISNAMED], LISTED, LISTED),
        ("an executable that lists no instance", [P_SUITE, instance(0)], [], ["no such case"]),
        ("an executable that cannot be listed", [P_SUITE, instance(0)], None, []),
        ("nothing built yet, an instance registered", [P_UNBUILT], None, []),
        ("nothing built yet, nothing registered", [], None, ["Both/Ways.Skips/*"])]:
    said = checker.check(P_FOUND, registered, lambda exe, pattern, listed=listed: listed)
    expect(what + ": findings", len(said), len(problems))
    for name in problems:
        expect(what + ": names " + name, any(name in problem for problem in said), True)
checker.os.path.exists = real_exists
expect("a case instantiated nowhere", len(checker.check(
    [("tests/gui/A.cpp", 3, "TEST_P(Lonely, Skips) with no instantiation")], [SUITE, OWN])), 1)

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
