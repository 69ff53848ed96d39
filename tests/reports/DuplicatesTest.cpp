// Duplicate search: the scoring rule and its worked numbers, the pair scan (years, siblings, who is
// searched), the planted duplicates of a GEDCOM fixture in each mode, the pruned scan against the plain
// all-pairs scan on random trees, and the written report.
#include "app/reports/Duplicates.h"
#include "tests/reports/FamilyLinks.h"
#include "tests/reports/ReportsTestApp.h"

#include "app/core/GDate.h"
#include "app/core/GedcomReader.h"
#include "app/core/PersonList.h"
#include "app/core/UnitFunc.h"
#include "platform/qt/IniFile.h"
#include "tools/SyntheticGedcom.h"

#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <utility>

namespace {

using reportstest::EnsureApp;

TPers4 Rec(const QString& sex, const QString& fam, const QString& im, const QString& ot, int yearR = 0,
           TDateTime dayR = kUnknownDate) {
  TPers4 r;
  r.sex = sex;
  r.Fam = fam;
  r.Im = im;
  r.Ot = ot;
  r.iYearR = yearR;
  r.dDateR = dayR;
  return r;
}

TDuplicateOptions NoParents() {
  TDuplicateOptions o;
  o.Father = false;
  o.Mother = false;
  o.Who = TDuplicateWho::All;
  return o;
}

// ---------------------------------------------------------------- the scoring rule

TEST(DuplicateScore, TwoMenWithEqualNamesAndNoDatesScore3030Of38) {
  const TaPers4 recs{TPers4{}, Rec("M", "Соколов", "Иван", "Петрович"), Rec("M", "Соколов", "Иван", "Петрович")};
  const TDuplicateOptions o = NoParents();
  const TDuplicateWeights w = DuplicateWeights(o);
  EXPECT_EQ(w.TotalM, 38);
  QString detail = QStringLiteral("M");
  const int score = ScoreDuplicatePair(recs, 1, 2, w.TotalM, detail, false, o);
  EXPECT_EQ(score, 1000 + 1000 + 700 + 6 * 30 + 5 * 30);
  EXPECT_EQ(detail, QStringLiteral("(10+10+7+1+1=30/38)"));
  EXPECT_EQ(DuplicatePercentText(score, w.TotalM), QStringLiteral("79.7"));
}

TEST(DuplicateScore, FieldRulesTable) {
  struct Case {
    const char* what;
    TPers4 a, b;
    const char* sex;
    bool similarity;
    int expected;
  };
  const int base = 6 * 30 + 5 * 30;  // no dates
  const Case cases[] = {
      {"men: one surname missing scores 20 per weight point", Rec("M", "", "Иван", "Петрович"),
       Rec("M", "Соколов", "Иван", "Петрович"), "M", false, 200 + 1000 + 700 + base},
      {"women: one surname missing scores 50", Rec("F", "", "Анна", "Ивановна"), Rec("F", "Орлова", "Анна", "Ивановна"),
       "F", false, 5 * 50 + 10 * 20 + 1000 + 700 + base},
      {"different first names score 0 in the exact mode", Rec("M", "Соколов", "Иван", "Петрович"),
       Rec("M", "Соколов", "Пётр", "Петрович"), "M", false, 1000 + 0 + 700 + base},
      {"one first name missing scores 10, one patronymic missing 30", Rec("M", "Соколов", "", ""),
       Rec("M", "Соколов", "Иван", "Петрович"), "M", false, 1000 + 100 + 210 + base},
      {"similar first names score by similarity", Rec("M", "Соколов", "Иван", "Петрович"),
       Rec("M", "Соколов", "Ивна", "Петрович"), "M", true, 1000 + 10 * 50 + 700 + base},
      {"similar men's surnames with one initial", Rec("M", "Соколов", "Иван", "Петрович"),
       Rec("M", "Сокалов", "Иван", "Петрович"), "M", true, 10 * 85 + 1000 + 700 + base},
      {"men's surnames with different initials keep one hundredth", Rec("M", "Соколов", "Иван", "Петрович"),
       Rec("M", "Токолов", "Иван", "Петрович"), "M", true, 1 + 1000 + 700 + base},
      {"unknown sex: no surname, no maiden surname", Rec("", "Соколов", "Иван", "Петрович"),
       Rec("", "Иванов", "Иван", "Петрович"), "", false, 1000 + 700 + base},
      {"birth years 15 apart, one exact day unknown: -50 per weight point",
       Rec("M", "Соколов", "Иван", "Петрович", 1850, 100.0), Rec("M", "Соколов", "Иван", "Петрович", 1865), "M",
       false, 2700 + 6 * (10 - 15) * 10 + 5 * 30},
      {"two different exact birth days score 0", Rec("M", "Соколов", "Иван", "Петрович", 1850, 100.0),
       Rec("M", "Соколов", "Иван", "Петрович", 1850, 101.0), "M", false, 2700 + 0 + 5 * 30},
      {"equal birth years score full weight", Rec("M", "Соколов", "Иван", "Петрович", 1850),
       Rec("M", "Соколов", "Иван", "Петрович", 1850), "M", false, 2700 + 600 + 5 * 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TaPers4 recs{TPers4{}, c.a, c.b};
    TDuplicateOptions o = NoParents();
    o.Similarity = c.similarity;
    QString detail = QString::fromUtf8(c.sex);
    EXPECT_EQ(ScoreDuplicatePair(recs, 1, 2, 38, detail, false, o), c.expected);
  }
}

TEST(DuplicateScore, DetailTextOfAWomanAndOfParents) {
  TPers4 a = Rec("F", "Орлова", "Анна", "Ивановна", 1870);
  a.FamR = QStringLiteral("Лебедева");
  TPers4 b = a;
  const TaPers4 recs{TPers4{}, a, b};
  const TDuplicateOptions o = NoParents();
  QString detail = QStringLiteral("F");
  EXPECT_EQ(ScoreDuplicatePair(recs, 1, 2, 43, detail, false, o), 500 + 1000 + 1000 + 700 + 600 + 150);
  EXPECT_EQ(detail, QStringLiteral("(5+(10)+10+7+6+1=39/43)"));
  // As a parent (the mothers' comparison): no surname part; the maiden part stays for "F".
  detail = QStringLiteral("F");
  EXPECT_EQ(ScoreDuplicatePair(recs, 1, 2, 38, detail, true, o), 1000 + 1000 + 700 + 600 + 150);
  EXPECT_EQ(detail, QStringLiteral("((10)+10+7+6+1=34/38)"));
  // Two unknown fathers (the empty record) still score the "not both" parts.
  detail = QStringLiteral("M");
  EXPECT_EQ(ScoreDuplicatePair(recs, 0, 0, 28, detail, true, o), 100 + 210 + 180 + 150);
  EXPECT_EQ(detail, QStringLiteral("(1+2+1+1=6/28)"));
}

TEST(DuplicateScore, WeightSumsAreAtLeastOne) {
  TDuplicateOptions o;
  o.FirstName = o.Patronymic = o.Birth = o.Death = o.Maiden = false;
  const TDuplicateWeights w = DuplicateWeights(o);
  EXPECT_EQ(w.Common, 1);
  EXPECT_EQ(w.CommonF, 1);
  EXPECT_EQ(w.TotalM, 11);
  EXPECT_EQ(w.TotalF, 6);
}

TEST(DuplicateScore, PercentRoundsHalvesToEven) {
  EXPECT_EQ(DuplicatePercentText(3030, 38), QStringLiteral("79.7"));
  EXPECT_EQ(DuplicatePercentText(3000, 40), QStringLiteral("75"));
  EXPECT_EQ(DuplicatePercentText(7625, 100), QStringLiteral("76.2"));  // 76.25 -> 76.2
  EXPECT_EQ(DuplicatePercentText(7635, 100), QStringLiteral("76.4"));  // 76.35 -> 76.4
}

// ---------------------------------------------------------------- the scan on small trees

struct Tree {
  Model m;
  std::int64_t Person(const QString& sex, const QString& surname, const QString& first, const QString& patr,
                      const QString& birth = {}, const QString& death = {}) {
    TINDI p;
    p.SEX = sex;
    p.SURN1 = surname;
    if (sex == u"F") p.SURN0 = surname;
    p.FIRS1 = first;
    p.PATR1 = patr;
    p.FIO1 = FormatFullName(surname, first, patr, QString(), QStringLiteral("123"));
    if (!birth.isEmpty()) p.BIRT_DATE = GDate_RDates(birth);
    if (!death.isEmpty()) {
      p.DEAT = QStringLiteral("+");
      p.DEAT_DATE = GDate_RDates(death);
    }
    m.aIndi.push_back(std::move(p));
    return std::int64_t(m.aIndi.size()) - 1;
  }
  std::int64_t Family(std::int64_t husb, std::int64_t wife, std::initializer_list<std::int64_t> children,
                      const QString& marriage = {}) {
    TFAM f;
    f.HUSB = husb;
    f.WIFE = wife;
    if (!marriage.isEmpty()) f.MARR_DATE = GDate_RDates(marriage);
    return reportstest::AddFamily(m, f, children);
  }
  std::vector<std::pair<std::int64_t, std::int64_t>> Pairs(const TDuplicateOptions& o, std::int64_t current = 0) {
    m.aPers4.clear();
    BuildDuplicateRecords(m);
    ResolveDuplicateParents(m);
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const TDuplicatePair& p : FindDuplicatePairs(m, o, current)) out.emplace_back(p.d, p.p);
    return out;
  }
};

using PairList = std::vector<std::pair<std::int64_t, std::int64_t>>;

TEST(DuplicateScan, CurrentPersonIsPairedWithPersonsBeforeAndAfterHim) {
  Tree t;
  const auto a = t.Person("M", "Соколов", "Иван", "Петрович");
  const auto b = t.Person("M", "Соколов", "Иван", "Петрович");
  const auto c = t.Person("M", "Соколов", "Иван", "Петрович");
  t.Person("F", "Соколова", "Иван", "Петрович");  // another sex: never paired
  TDuplicateOptions o = NoParents();
  o.Who = TDuplicateWho::CurrentOnly;
  EXPECT_EQ(t.Pairs(o, b), (PairList{{b, a}, {b, c}}));
  EXPECT_EQ(t.Pairs(o, a), (PairList{{a, b}, {a, c}}));
  o.Who = TDuplicateWho::All;
  EXPECT_EQ(t.Pairs(o), (PairList{{a, b}, {a, c}, {b, c}}));
}

TEST(DuplicateScan, WhoIsSearched) {
  Tree t;
  const auto m1 = t.Person("M", "Соколов", "Иван", "Петрович");
  const auto f1 = t.Person("F", "Орлова", "Анна", "Ивановна");
  const auto m2 = t.Person("M", "Соколов", "Иван", "Петрович");
  const auto f2 = t.Person("F", "Орлова", "Анна", "Ивановна");
  // Neither "M" nor "F": no surname rule, so at most (1000 + 700 + 600 + 150) / 38 = 64.5 %.
  const auto u1 = t.Person("", "Ильин", "Фёдор", "Петрович", "1850");
  const auto u2 = t.Person("", "Ильин", "Фёдор", "Петрович", "1850");
  TDuplicateOptions o = NoParents();
  o.Threshold = 60;
  o.Who = TDuplicateWho::Men;  // leaves out the women only
  EXPECT_EQ(t.Pairs(o), (PairList{{m1, m2}, {u1, u2}}));
  o.Who = TDuplicateWho::Women;  // leaves out the men only
  EXPECT_EQ(t.Pairs(o), (PairList{{f1, f2}, {u1, u2}}));
  o.Who = TDuplicateWho::All;
  EXPECT_EQ(t.Pairs(o), (PairList{{m1, m2}, {f1, f2}, {u1, u2}}));
}

TEST(DuplicateScan, YearRulesRuleOutPairs) {
  Tree t;
  // Died in 1840, before the other's first family year (a child born 1845).
  const auto a = t.Person("M", "Соколов", "Иван", "Петрович", "1800", "1840");
  const auto b = t.Person("M", "Соколов", "Иван", "Петрович", "1805");
  const auto child = t.Person("M", "Соколов", "Пётр", "Иванович", "1845");
  t.Family(b, 0, {child});
  // Born in 1900, after the other's last family year (a marriage in 1880), and 35 years apart.
  const auto c = t.Person("M", "Ильин", "Фёдор", "Петрович", "1865");
  const auto d = t.Person("M", "Ильин", "Фёдор", "Петрович", "1900");
  t.Family(c, 0, {}, QStringLiteral("1880"));
  // Born 30 years apart: still compared.
  const auto e = t.Person("M", "Орлов", "Фёдор", "Петрович", "1800");
  const auto f = t.Person("M", "Орлов", "Фёдор", "Петрович", "1830");
  TDuplicateOptions o = NoParents();
  o.Threshold = 10;
  const PairList pairs = t.Pairs(o);
  EXPECT_EQ(std::count(pairs.begin(), pairs.end(), std::make_pair(a, b)), 0);
  EXPECT_EQ(std::count(pairs.begin(), pairs.end(), std::make_pair(c, d)), 0);
  EXPECT_EQ(std::count(pairs.begin(), pairs.end(), std::make_pair(e, f)), 1);
}

TEST(DuplicateScan, SiblingsAreLeftOutOnlyWhenAsked) {
  Tree t;
  const auto father = t.Person("M", "Ильин", "Фёдор", "", "1870");
  const auto s1 = t.Person("M", "Ильин", "Николай", "Фёдорович", "1901", "1902");
  const auto s2 = t.Person("M", "Ильин", "Николай", "Фёдорович", "1902");
  t.Family(father, 0, {s1, s2});
  // Two persons without known parents are no siblings.
  const auto x = t.Person("M", "Орлов", "Пётр", "Ильич");
  const auto y = t.Person("M", "Орлов", "Пётр", "Ильич");
  TDuplicateOptions o = NoParents();
  EXPECT_EQ(t.Pairs(o), (PairList{{x, y}}));
  o.ExcludeSiblings = false;
  EXPECT_EQ(t.Pairs(o), (PairList{{s1, s2}, {x, y}}));
}

TEST(DuplicateScan, EmptyDateTextCountsAsUnknown) {
  Tree t;
  // One has a death date, the other no death record at all (a date no parser filled): the death field
  // scores "unknown" (30 per point), not "two different days" (0).
  const auto a = t.Person("M", "Соколов", "Иван", "Петрович", {}, "12 MAR 1910");
  const auto b = t.Person("M", "Соколов", "Иван", "Петрович");
  EXPECT_EQ(t.m.aIndi[std::size_t(b)].DEAT_DATE.DDATE, kUnknownDate);
  BuildDuplicateRecords(t.m);
  EXPECT_EQ(t.m.aPers4[std::size_t(b)].dDateS, kUnknownDate);
  QString detail = QStringLiteral("M");
  EXPECT_EQ(ScoreDuplicatePair(t.m.aPers4, a, b, 38, detail, false, NoParents()), 2700 + 180 + 150);
}

TEST(DuplicateScan, ParentsAddTheirScoresAndTotals) {
  Tree t;
  const auto f1 = t.Person("M", "Ильин", "Фёдор", "Петрович", "1870");
  const auto f2 = t.Person("M", "Ильин", "Фёдор", "Петрович", "1870");
  const auto a = t.Person("M", "Ильин", "Николай", "Фёдорович", "1901");
  const auto b = t.Person("M", "Ильин", "Николай", "Фёдорович", "1901");
  t.Family(f1, 0, {a});
  t.Family(f2, 0, {b});
  TDuplicateOptions o;
  o.Who = TDuplicateWho::All;
  o.Threshold = 60;
  t.Pairs(o);
  const auto pairs = FindDuplicatePairs(t.m, o, 0);
  // The fathers (no parents of their own: 4930 / 104 = 47.4 %) stay below; the sons reach 64.8 %.
  ASSERT_EQ(pairs.size(), 1u);
  const TDuplicatePair& sons = pairs[0];
  EXPECT_EQ(sons.d, a);
  // Own: 1000+1000+700+600+150; fathers: 1000+700+600+150; mothers (both unknown): 200+100+210+180+150.
  EXPECT_EQ(sons.score, 3450 + 2450 + 840);
  EXPECT_EQ(sons.total, 38 + 28 + 38);
  const TDuplicateDetail detail = DuplicatePairDetail(t.m.aPers4, o, sons);
  EXPECT_EQ(detail.fatherDetail, QStringLiteral(" + (10+7+6+1=24/28)"));
  EXPECT_EQ(detail.motherDetail, QStringLiteral(" + ((2)+1+2+1+1=8/38)"));
}

// ---------------------------------------------------------------- planted duplicates of a GEDCOM file

struct Planted : ::testing::Test {
  Model m;
  void SetUp() override {
    Ged_Indi(m, QStringLiteral(TREVOLAN_SOURCE_DIR "/tests/data/reports/duplicates/planted.ged"));
    PreparePersonsAfterLoad(m);
  }
  std::vector<std::tuple<QString, QString, QString>> Run(const TDuplicateOptions& o, std::int64_t current = 0) {
    m.aPers4.clear();
    BuildDuplicateRecords(m);
    ResolveDuplicateParents(m);
    std::vector<std::tuple<QString, QString, QString>> out;
    for (const TDuplicatePair& p : FindDuplicatePairs(m, o, current))
      out.emplace_back(m.aIndi[std::size_t(p.d)].INDI, m.aIndi[std::size_t(p.p)].INDI,
                       DuplicatePercentText(p.score, p.total));
    return out;
  }
  std::int64_t Find(const char* id) const {
    for (std::size_t i = 1; i < m.aIndi.size(); ++i)
      if (m.aIndi[i].INDI == QLatin1String(id)) return std::int64_t(i);
    return 0;
  }
};

using Found = std::vector<std::tuple<QString, QString, QString>>;
std::tuple<QString, QString, QString> P(const char* a, const char* b, const char* pct) {
  return {QString::fromLatin1(a), QString::fromLatin1(b), QString::fromLatin1(pct)};
}

TEST_F(Planted, ExactModeFindsCopiesAndOtherYears) {
  // @I1@/@I2@: copies (one without death); @I3@ born three years later; @I10@/@I11@: "1870" and "ABT 1870".
  // Not found: misspelt names (@I4@, @I6@, @I12@), swapped first name and patronymic (@I5@), a copy born
  // 40 years later (@I7@), the two brothers of one name (@I20@, @I21@).
  EXPECT_EQ(Run(NoParents()), (Found{P("@I1@", "@I2@", "90.8"), P("@I1@", "@I3@", "86.1"), P("@I2@", "@I3@", "86.1"),
                                     P("@I10@", "@I11@", "91.9")}));
}

TEST_F(Planted, SimilarityModeAlsoFindsMisspeltNames) {
  TDuplicateOptions o = NoParents();
  o.Similarity = true;
  EXPECT_EQ(Run(o), (Found{P("@I1@", "@I2@", "90.8"), P("@I1@", "@I3@", "86.1"), P("@I1@", "@I4@", "77.6"),
                           P("@I1@", "@I6@", "86.8"), P("@I2@", "@I3@", "86.1"), P("@I2@", "@I4@", "77.6"),
                           P("@I2@", "@I6@", "86.8"), P("@I3@", "@I6@", "82.1"), P("@I10@", "@I11@", "91.9"),
                           P("@I10@", "@I12@", "78.8"), P("@I11@", "@I12@", "78.8")}));
}

TEST_F(Planted, SiblingsOfOneNameWithoutTheSiblingRule) {
  TDuplicateOptions o = NoParents();
  o.ExcludeSiblings = false;
  o.Who = TDuplicateWho::Men;
  const Found found = Run(o);
  EXPECT_NE(std::find(found.begin(), found.end(), P("@I20@", "@I21@", "76.3")), found.end());
}

TEST_F(Planted, CurrentPersonMode) {
  TDuplicateOptions o = NoParents();
  o.Who = TDuplicateWho::CurrentOnly;
  EXPECT_EQ(Run(o, Find("@I3@")), (Found{P("@I3@", "@I1@", "86.1"), P("@I3@", "@I2@", "86.1")}));
  EXPECT_EQ(Run(o, Find("@I12@")), Found{});
  o.Similarity = true;
  EXPECT_EQ(Run(o, Find("@I12@")), (Found{P("@I12@", "@I10@", "78.8"), P("@I12@", "@I11@", "78.8")}));
}

TEST_F(Planted, DefaultParentOptionsLowerScoresOfPersonsWithoutParents) {
  // With the fathers and mothers compared (the defaults), two unknown parents score only their "not both"
  // parts, so even exact copies stay below 75 %.
  TDuplicateOptions o;
  o.Who = TDuplicateWho::All;
  EXPECT_EQ(Run(o), Found{});
  o.Threshold = 45;
  const Found found = Run(o);
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found.front(), P("@I1@", "@I2@", "47.4"));  // (3450 + 640 + 840) / (38 + 28 + 38)
}

// ---------------------------------------------------------------- pruned scan = plain scan

// Random trees with few, similar names (so that many texts are equal, similar or missing), random dates
// and families; random options. The pruned scan must give exactly the plain scan's pairs.
TEST(DuplicatePruning, PrunedScanEqualsPlainScanOnRandomTrees) {
  std::mt19937 rng(20261211);
  const auto pick = [&](std::initializer_list<const char*> list) {
    std::uniform_int_distribution<std::size_t> d(0, list.size() - 1);
    return QString::fromUtf8(*(list.begin() + d(rng)));
  };
  const auto chance = [&](int percent) { return int(rng() % 100) < percent; };
  long long totalPairs = 0;
  for (int trial = 0; trial < 120; ++trial) {
    Tree t;
    // Mostly small trees; a few larger ones, where the name selections are small enough to be gathered.
    const int n = trial < 10 ? 400 + int(rng() % 200) : 60 + int(rng() % 80);
    t.m.aIndi.reserve(t.m.aIndi.size() + std::size_t(n));
    for (int i = 0; i < n; ++i) {
      const QString sex = pick({"M", "M", "F", "F", "", "U"});
      const QString fam = chance(15) ? QString() : pick({"Соколов", "Сокалов", "Соколова", "Иванов", "Иванова", "Ив", "Tokolov"});
      const QString im = chance(15) ? QString() : pick({"Иван", "Ивна", "Пётр", "Петр", "Анна", "Ана", "I"});
      const QString ot = chance(30) ? QString() : pick({"Петрович", "Петровна", "Иванович", "Ивановна"});
      QString birth, death;
      if (chance(70)) birth = chance(50) ? QString::number(1800 + rng() % 60)
                                         : QStringLiteral("%1 MAR %2").arg(1 + rng() % 3).arg(1800 + rng() % 60);
      if (chance(40)) death = QString::number(1840 + rng() % 60);
      const auto p = t.Person(sex, fam, im, ot, birth, death);
      if (sex == u"F" && chance(50)) t.m.aIndi[std::size_t(p)].SURN0 = pick({"Орлова", "Ильина", "Орлова"});
    }
    for (int f = 0; f < n / 4; ++f) {
      const std::int64_t h = 1 + std::int64_t(rng() % n), w = 1 + std::int64_t(rng() % n);
      const std::int64_t c1 = 1 + std::int64_t(rng() % n), c2 = 1 + std::int64_t(rng() % n);
      if (t.m.aIndi[std::size_t(c1)].FAMC || t.m.aIndi[std::size_t(c2)].FAMC || c1 == c2) continue;
      t.Family(chance(80) ? h : 0, chance(80) ? w : 0, {c1, c2}, chance(30) ? QStringLiteral("1850") : QString());
    }
    TDuplicateOptions o;
    const auto weight = [&] { return 1 + int(rng() % 10); };
    o.SurnameMen = chance(80), o.SurnameMenWeight = weight();
    o.SurnameWomen = chance(80), o.SurnameWomenWeight = weight();
    o.Maiden = chance(80), o.MaidenWeight = weight();
    o.FirstName = chance(80), o.FirstNameWeight = weight();
    o.Patronymic = chance(80), o.PatronymicWeight = weight();
    o.Birth = chance(80), o.BirthWeight = weight();
    o.Death = chance(80), o.DeathWeight = weight();
    o.Father = chance(40), o.Mother = chance(40);
    o.Similarity = chance(50);
    o.Threshold = 10 + 5 * int(rng() % 19);
    o.ExcludeSiblings = chance(50);
    o.Who = static_cast<TDuplicateWho>(rng() % 4);
    const std::int64_t current = 1 + std::int64_t(rng() % n);
    BuildDuplicateRecords(t.m);
    ResolveDuplicateParents(t.m);
    const auto plain = FindDuplicatePairs(t.m, o, current, false);
    const auto pruned = FindDuplicatePairs(t.m, o, current, true);
    ASSERT_EQ(plain.size(), pruned.size()) << "trial " << trial;
    // (the trial and pair are named on a failure only: a trace object per pair cost more than the scan)
    for (std::size_t i = 0; i < plain.size(); ++i) {
      const auto where = [&] { return testing::Message() << "trial " << trial << " pair " << i; };
      EXPECT_EQ(pruned[i].d, plain[i].d) << where();
      EXPECT_EQ(pruned[i].p, plain[i].p) << where();
      EXPECT_EQ(pruned[i].score, plain[i].score) << where();
      EXPECT_EQ(pruned[i].total, plain[i].total) << where();
      EXPECT_EQ(pruned[i].siblings, plain[i].siblings) << where();
      const TDuplicateDetail a = DuplicatePairDetail(t.m.aPers4, o, pruned[i]);
      const TDuplicateDetail b = DuplicatePairDetail(t.m.aPers4, o, plain[i]);
      EXPECT_EQ(a.detail, b.detail) << where();
      EXPECT_EQ(a.fatherDetail, b.fatherDetail) << where();
      EXPECT_EQ(a.motherDetail, b.motherDetail) << where();
    }
    totalPairs += long(plain.size());
  }
  EXPECT_GT(totalPairs, 500);  // the trials do find pairs, so the comparison means something
}

// Random trees where one birth in ten has no date (and a few have a day without a year), with parents,
// few and similar names and births over a century, searched at low thresholds in both modes: the pruned
// scan gives exactly the plain scan's pairs.
TEST(DuplicatePruning, UndatedBirthsGiveThePlainScansPairsAtLowThresholds) {
  std::mt19937 rng(20261213);
  const auto pick = [&](std::initializer_list<const char*> list) {
    return QString::fromUtf8(*(list.begin() + std::ptrdiff_t(rng() % list.size())));
  };
  const auto chance = [&](int percent) { return int(rng() % 100) < percent; };
  long long pairs = 0;
  for (int trial = 0; trial < 4; ++trial) {
    Tree t;
    const int n = 400 + int(rng() % 200);
    for (int i = 0; i < n; ++i) {
      const bool man = chance(50);
      const QString sex = chance(3) ? QString() : man ? QStringLiteral("M") : QStringLiteral("F");
      const QString fam = chance(10) ? QString() : pick({"Соколов", "Сокалов", "Иванов", "Ильин", "Орлов"});
      const QString im = chance(10) ? QString() : man ? pick({"Иван", "Ивн", "Пётр", "Илья"}) : pick({"Анна", "Ана", "Мария"});
      const QString ot = chance(25) ? QString() : pick({"Петрович", "Иванович", "Петровна"});
      const int year = 1800 + int(i * 100 / n);
      QString birth, death;
      if (!chance(10)) birth = chance(50) ? QString::number(year) : QStringLiteral("%1 MAR %2").arg(1 + rng() % 3).arg(year);
      else if (chance(20)) birth = QStringLiteral("5 MAR 900");  // a day without a year the rule reads
      if (chance(60)) death = QString::number(year + 30 + int(rng() % 50));
      t.Person(sex, man ? fam : fam + QStringLiteral("а"), im, ot, birth, death);
    }
    // Parents from a little earlier in the tree.
    for (std::int64_t c = 40; c + 2 < n; c += 3) {
      const std::int64_t h = 1 + std::int64_t(rng() % std::uint64_t(c / 2)), w = 1 + std::int64_t(rng() % std::uint64_t(c / 2));
      t.Family(chance(85) ? h : 0, chance(85) ? w : 0, {c, c + 1});
    }
    BuildDuplicateRecords(t.m);
    ResolveDuplicateParents(t.m);
    for (const bool similarity : {false, true})
      for (const bool parents : {true, false})
        for (const int threshold : {30, 50, 75}) {
          TDuplicateOptions o;
          o.Who = TDuplicateWho::All;
          o.Similarity = similarity;
          o.Father = o.Mother = parents;
          o.Threshold = threshold;
          o.ExcludeSiblings = chance(50);
          SCOPED_TRACE(testing::Message() << "trial " << trial << " similarity " << similarity << " parents "
                                          << parents << " threshold " << threshold);
          const auto plain = FindDuplicatePairs(t.m, o, 0, false);
          const auto fast = FindDuplicatePairs(t.m, o, 0, true);
          ASSERT_EQ(fast.size(), plain.size());
          for (std::size_t i = 0; i < plain.size(); ++i) {
            ASSERT_EQ(fast[i].d, plain[i].d) << i;
            ASSERT_EQ(fast[i].p, plain[i].p) << i;
            ASSERT_EQ(fast[i].score, plain[i].score) << i;
            ASSERT_EQ(DuplicatePairDetail(t.m.aPers4, o, fast[i]).detail,
                      DuplicatePairDetail(t.m.aPers4, o, plain[i]).detail) << i;
          }
          pairs += long(plain.size());
        }
  }
  EXPECT_GT(pairs, 5000);
}

// Trees shaped as real trees are, searched for everybody at the thresholds 30, 50 and 75 in both modes,
// with and without the parents: the pruned scan gives exactly the plain scan's pairs, also where it falls
// back to the plain pass. Both of trevolan-synth's shapes: the pool of first names in two forms, and the
// lines of generations from the 1650s (a hundred surnames in their forms, second marriages, dates in every
// form); one birth in ten undated.
TEST(DuplicatePruning, PoolNamedTreesGiveThePlainScansPairs) {
  for (const synth::Names shape : {synth::Names::Pool, synth::Names::Generations}) {
  Model m;
  Ged_IndiFromBytes(m, QByteArray::fromStdString(synth::MakeTree(2500, true, 10, shape)));
  PreparePersonsAfterLoad(m);
  ASSERT_TRUE(BuildDuplicateRecords(m));
  ResolveDuplicateParents(m);
  long long found = 0;
  for (const bool similarity : {false, true})
    for (const bool parents : {true, false})
      for (const int threshold : {30, 50, 75}) {
        TDuplicateOptions o;
        o.Who = TDuplicateWho::All;
        o.Similarity = similarity;
        o.Father = o.Mother = parents;
        o.Threshold = threshold;
        SCOPED_TRACE(testing::Message() << "shape " << int(shape) << " similarity " << similarity << " parents "
                                        << parents << " threshold " << threshold);
        const auto plain = FindDuplicatePairs(m, o, 0, false);
        const auto fast = FindDuplicatePairs(m, o, 0, true);
        ASSERT_EQ(fast.size(), plain.size());
        for (std::size_t i = 0; i < plain.size(); ++i) {
          ASSERT_EQ(fast[i].d, plain[i].d) << i;
          ASSERT_EQ(fast[i].p, plain[i].p) << i;
          ASSERT_EQ(fast[i].score, plain[i].score) << i;
          ASSERT_EQ(DuplicatePairDetail(m.aPers4, o, fast[i]).detail, DuplicatePairDetail(m.aPers4, o, plain[i]).detail)
              << i;
        }
        found += long(plain.size());
      }
  EXPECT_GT(found, 1000) << int(shape);
  }
}

// A generated tree of a few thousand persons (few names, so that most persons share them) and the
// planted fixture: the fast scan gives the plain scan's pairs, in both modes, for all persons and for each
// sex. A stop part-way keeps the pairs of a run of records from the first: a prefix of the whole result.
TEST(DuplicatePruning, GeneratedAndPlantedTreesGiveThePlainScansPairs) {
  Model generated;
  Ged_IndiFromBytes(generated, QByteArray::fromStdString(synth::MakeTree(3000, true)));
  PreparePersonsAfterLoad(generated);
  Model planted;
  Ged_Indi(planted, QStringLiteral(TREVOLAN_SOURCE_DIR "/tests/data/reports/duplicates/planted.ged"));
  PreparePersonsAfterLoad(planted);
  long long found = 0;
  for (Model* m : {&generated, &planted}) {
    ASSERT_TRUE(BuildDuplicateRecords(*m));
    ResolveDuplicateParents(*m);
    for (const bool similarity : {false, true})
      for (const TDuplicateWho who : {TDuplicateWho::All, TDuplicateWho::Men, TDuplicateWho::Women})
        for (const int threshold : {60, 75}) {
          TDuplicateOptions o;
          o.Similarity = similarity;
          o.Who = who;
          o.Threshold = threshold;
          const auto plain = FindDuplicatePairs(*m, o, 0, false);
          const auto fast = FindDuplicatePairs(*m, o, 0, true);
          ASSERT_EQ(fast.size(), plain.size()) << similarity << " " << int(who) << " " << threshold;
          for (std::size_t i = 0; i < plain.size(); ++i) {
            EXPECT_EQ(fast[i].d, plain[i].d) << i;
            EXPECT_EQ(fast[i].p, plain[i].p) << i;
            EXPECT_EQ(fast[i].score, plain[i].score) << i;
          }
          found += long(plain.size());
        }
  }
  EXPECT_GT(found, 50);

  // Stopped at the first progress report: whatever was scanned by then is a prefix of the whole result.
  // The generated tree is scanned by worker threads; the planted one, a single chunk, by the calling thread,
  // which reports before it scans: stopped there, it keeps nothing.
  TDuplicateOptions o;
  o.Who = TDuplicateWho::All;
  o.Threshold = 60;
  for (Model* m : {&generated, &planted}) {
    // (the planted copies have no parents: compared, the parents would keep them below the threshold)
    const TDuplicateOptions opts = m == &planted ? NoParents() : o;
    const auto whole = FindDuplicatePairs(*m, opts, 0, true);
    int calls = 0;
    const auto stopped = FindDuplicatePairs(*m, opts, 0, true, [&](std::int64_t, std::int64_t) {
      if (++calls == 1) m->AbortFlag = true;
    });
    m->AbortFlag = false;
    EXPECT_GE(calls, 1);
    ASSERT_LE(stopped.size(), whole.size());
    for (std::size_t i = 0; i < stopped.size(); ++i) {
      EXPECT_EQ(stopped[i].d, whole[i].d) << i;
      EXPECT_EQ(stopped[i].p, whole[i].p) << i;
    }
    if (m == &planted) {
      EXPECT_FALSE(whole.empty());
      EXPECT_TRUE(stopped.empty());
    }
  }
}

// The hard cases of the pruned scan, each a pair among neighbours that share its names and lie a few
// years around it (so that the index is walked, not only its small ranges read): known days that differ
// (the date's whole part lost, whatever the year), a date without a year but with a day (before the year
// 1000), missing dates on one or both sides, years at the edge of a date's reach, missing and similar
// texts, surnames with another initial, parents with such dates or unknown. Over weights, thresholds and
// both modes, the pruned scan gives exactly the plain scan's pairs, and each case's pair is found under
// some of the options.
TEST(DuplicatePruning, HardCasesAmongNeighboursGiveThePlainScansPairs) {
  struct Date {
    int year = 0;
    double day = kUnknownDate;
  };
  struct Person {
    const char* sex;
    const char* fam;
    const char* famR;
    const char* im;
    const char* ot;
    Date birth, death;
  };
  const auto P = [](const char* sex, const char* fam, const char* im, const char* ot, Date birth = {},
                    Date death = {}, const char* famR = "") { return Person{sex, fam, famR, im, ot, birth, death}; };
  const Date none;
  struct Case {
    const char* what;
    Person a, b;
    Person fatherA, fatherB;  // sex "" for an unknown father
  };
  const Person noFather = P("", "", "", "");
  const Case cases[] = {
      {"known birth days that differ", P("M", "Соколов", "Иван", "Петрович", {1850, 1000}, {1900}),
       P("M", "Соколов", "Иван", "Петрович", {1852, 1500}, {1900}), noFather, noFather},
      {"one birth without a year", P("M", "Соколов", "Иван", "Петрович", {1850, 1000}, {1900}),
       P("M", "Соколов", "Иван", "Петрович", none, {1900}), noFather, noFather},
      {"a day without a year on one side", P("M", "Орлов", "Пётр", "Ильич", {0, -300000}, {1901}),
       P("M", "Орлов", "Пётр", "Ильич", {1850, 1000}, {1901}), noFather, noFather},
      {"the same day without a year on both sides", P("F", "Орлова", "Анна", "Ильинична", {0, -300000}),
       P("F", "Орлова", "Анна", "Ильинична", {0, -300000}), noFather, noFather},
      {"no dates at all", P("M", "Ильин", "Фёдор", "Петрович"), P("M", "Ильин", "Фёдор", "Петрович"), noFather,
       noFather},
      {"births 10 years apart, days unknown", P("M", "Ильин", "Фёдор", "Петрович", {1840}, {1890}),
       P("M", "Ильин", "Фёдор", "Петрович", {1850}, {1890}), noFather, noFather},
      {"births 11 years apart and deaths that differ by day", P("M", "Ильин", "Фёдор", "Петрович", {1840}, {1890, 20000}),
       P("M", "Ильин", "Фёдор", "Петрович", {1851}, {1890, 20001}), noFather, noFather},
      {"one death missing, one birth day known", P("F", "Лебедева", "Мария", "Ивановна", {1870, 5000}, {1930, 30000}, "Зуева"),
       P("F", "Лебедева", "Мария", "Ивановна", {1871}, none, "Зуева"), noFather, noFather},
      {"missing patronymic and maiden surname", P("F", "Лебедева", "Мария", "Ивановна", {1870}, {}, "Зуева"),
       P("F", "Лебедева", "Мария", "", {1870}), noFather, noFather},
      {"missing surname and first name", P("M", "", "Иван", "Петрович", {1860}), P("M", "Соколов", "", "Петрович", {1860}),
       noFather, noFather},
      {"similar names", P("M", "Соколов", "Иван", "Петрович", {1850}), P("M", "Сокалов", "Ивна", "Петровч", {1851}),
       noFather, noFather},
      {"surnames with another initial", P("M", "Соколов", "Иван", "Петрович", {1850}),
       P("M", "Токолов", "Иван", "Петрович", {1850}), noFather, noFather},
      {"fathers with known birth days that differ", P("M", "Ильин", "Николай", "Фёдорович", {1901}),
       P("M", "Ильин", "Николай", "Фёдорович", {1901}), P("M", "Ильин", "Фёдор", "Петрович", {1870, 4000}, {1930}),
       P("M", "Ильин", "Фёдор", "Петрович", {1871, 4100}, {1930})},
      {"one father unknown", P("M", "Ильин", "Николай", "Фёдорович", {1901}), P("M", "Ильин", "Николай", "Фёдорович", {1901}),
       P("M", "Ильин", "Фёдор", "Петрович", {1870}), noFather},
      {"unknown sex", P("", "Ильин", "Николай", "Фёдорович", {1901}), P("", "Ильин", "Николай", "Фёдорович", {1903}),
       noFather, noFather},
  };

  std::mt19937 rng(5604);
  Model m;
  m.aPers4.assign(1, TPers4{});
  const auto add = [&](const Person& x, std::int64_t father) {
    TPers4 r;
    const std::int64_t i = std::int64_t(m.aPers4.size());
    r.ID = QString::number(i);
    r.sex = QString::fromUtf8(x.sex);
    r.Fam = QString::fromUtf8(x.fam);
    r.FamR = QString::fromUtf8(x.famR);
    r.Im = QString::fromUtf8(x.im);
    r.Ot = QString::fromUtf8(x.ot);
    r.Name = r.Fam + u' ' + r.Im;
    r.iYearR = x.birth.year;
    r.dDateR = x.birth.day;
    r.iYearS = x.death.year;
    r.dDateS = x.death.day;
    r.id_0 = QString::number(father);
    r.i_0 = std::int32_t(father);
    r.id_1 = QStringLiteral("0");
    m.aPers4.push_back(r);
    return i;
  };
  // A neighbour: the person with dates moved a few years (or to another day, or away) and a text dropped
  // now and then.
  const auto nudge = [&](Person x) {
    const auto move = [&](Date& d) {
      switch (rng() % 6) {
        case 0: d = {}; break;
        case 1: d.day = d.day == kUnknownDate ? double(rng() % 3) * 1000 : kUnknownDate; break;
        default:
          if (d.year != 0) d.year += int(rng() % 25) - 12;
          if (d.day != kUnknownDate) d.day += double(rng() % 2);
      }
    };
    move(x.birth);
    move(x.death);
    if (rng() % 5 == 0) x.ot = "";
    if (rng() % 7 == 0) x.im = "";
    return x;
  };
  std::vector<std::pair<std::int64_t, std::int64_t>> casePairs;
  for (const Case& c : cases) {
    const auto father = [&](const Person& f) { return *f.sex ? add(f, 0) : std::int64_t(0); };
    const std::int64_t fa = father(c.fatherA), fb = father(c.fatherB);
    const std::int64_t a = add(c.a, fa);
    for (int k = 0; k < 10; ++k) add(nudge(k % 2 ? c.a : c.b), k % 3 == 0 ? fb : fa);
    const std::int64_t b = add(c.b, fb);
    casePairs.push_back({a, b});
  }

  struct Weights {
    int surname, maiden, first, patronymic, birth, death;
  };
  const Weights weightSets[] = {{10, 10, 10, 7, 6, 5}, {1, 1, 1, 1, 10, 10}, {10, 10, 10, 10, 1, 1}, {3, 8, 2, 9, 7, 4}};
  std::vector<int> caseFound(std::size(cases), 0);
  long long pairs = 0;
  for (const bool similarity : {false, true})
    for (const bool parents : {false, true})
      for (const Weights& wt : weightSets)
        for (const int threshold : {40, 55, 70, 75, 85, 100}) {
          TDuplicateOptions o;
          o.Who = TDuplicateWho::All;
          o.Similarity = similarity;
          o.Father = o.Mother = parents;
          o.Threshold = threshold;
          o.ExcludeSiblings = false;
          o.SurnameMenWeight = wt.surname;
          o.SurnameWomenWeight = (wt.surname + 1) / 2;
          o.MaidenWeight = wt.maiden;
          o.FirstNameWeight = wt.first;
          o.PatronymicWeight = wt.patronymic;
          o.BirthWeight = wt.birth;
          o.DeathWeight = wt.death;
          const auto plain = FindDuplicatePairs(m, o, 0, false);
          const auto fast = FindDuplicatePairs(m, o, 0, true);
          SCOPED_TRACE(testing::Message() << "similarity " << similarity << " parents " << parents << " weights "
                                          << wt.surname << "," << wt.birth << " threshold " << threshold);
          ASSERT_EQ(fast.size(), plain.size());
          for (std::size_t i = 0; i < plain.size(); ++i) {
            ASSERT_EQ(fast[i].d, plain[i].d) << i;
            ASSERT_EQ(fast[i].p, plain[i].p) << i;
            ASSERT_EQ(fast[i].score, plain[i].score) << i;
          }
          pairs += long(plain.size());
          for (std::size_t c = 0; c < casePairs.size(); ++c)
            for (const TDuplicatePair& p : plain)
              if (p.d == casePairs[c].first && p.p == casePairs[c].second) ++caseFound[c];
        }
  EXPECT_GT(pairs, 1000);
  for (std::size_t c = 0; c < casePairs.size(); ++c) EXPECT_GT(caseFound[c], 0) << cases[c].what;
}

// The work of the pruned scan, counted in index entries and persons visited, at two sizes of a tree, in
// both modes with the default options, everybody searched. The plain scan's work grows with the square
// (16 times for 4 times the persons), as did the former sweep of everyone born within 30 years.
// - Trees whose births spread with their size (as a tree grows by more generations and families): the
//   near pairs grow with the persons, and the work no faster than n log n (4.7 times here; 5 allowed).
// - The generated trees of the benchmarks: 108 names and births over a fixed 300 years, so that near
//   pairs (and matches) grow with the square. The work still grows far slower than the square.
// Each kind also with one birth in ten undated, as in real trees: a person without a birth year is
// narrowed by his other fields, and a partner without one costs the date's missing part, so the growth
// stays the same. A search of the index counts as a visit whether or not it finds its key.
// - Trees named as real trees are (trevolan-synth's pool: a few first names in a Russian and a Ukrainian
//   form, patronymics from the fathers' names, inherited surnames; one birth in ten undated): a name and
//   its other form lose little in the similarity mode, so that the walk of the person's own and his
//   parents' fields together let in everyone of similar names within a few decades, and its work grew
//   7.9 times (the exact mode 6.1) for 4 times the persons. Walked by the own fields, the father's and the
//   mother's apart, it grows 5.5 times.
// - Trees of generations from the 1650s (trevolan-synth's "generations": a hundred surnames in their
//   forms, second marriages, married names, dates in every form, one birth in ten undated): the lines grow
//   by generations, so that a larger tree holds more persons in its last decades and its near pairs grow
//   faster than the tree. Its unmarried women have no maiden surname, the heaviest text of a woman's own
//   fields: walked in the order that leads with it, every maiden surname would be entered at no loss, and
//   the walks ran out of their budget (and the plain pass followed); they are walked in an order that
//   leads with the next text; the work grows under 9 times for 4 times the persons.
TEST(DuplicatePruning, WorkGrowsWithTheTreeNotWithItsPairs) {
  // `undated`: one birth in ten has no date, as in real trees.
  const auto spreadOf = [](std::int64_t n, bool undated) {
    static const char* const male[] = {"Иван", "Пётр", "Николай", "Алексей", "Фёдор", "Михаил", "Степан", "Илья"};
    static const char* const female[] = {"Анна", "Мария", "Евдокия", "Ольга", "Татьяна", "Вера", "Софья"};
    static const char* const patr[] = {"Иванов", "Петров", "Николаев", "Алексеев"};
    static const char* const sur[] = {"Северцев", "Кузнецов", "Орлов", "Соколов", "Лебедев", "Ильин"};
    std::mt19937 rng{std::uint32_t(n)};
    Model m;
    m.aPers4.assign(std::size_t(n) + 1, TPers4{});
    for (std::int64_t i = 1; i <= n; ++i) {
      TPers4& r = m.aPers4[std::size_t(i)];
      const bool man = i % 2 == 1;
      const unsigned k = rng() % 1000;
      r.ID = QString::number(i);
      r.sex = man ? QStringLiteral("M") : QStringLiteral("F");
      r.Fam = QString::fromUtf8(sur[k % 6]) + (man ? QString() : QStringLiteral("а"));
      r.Im = QString::fromUtf8(man ? male[k % 8] : female[k % 7]);
      r.Ot = QString::fromUtf8(patr[k % 4]) + (man ? QStringLiteral("ич") : QStringLiteral("на"));
      r.Name = r.Fam + u' ' + r.Im;
      // Forty persons a year; half the dates with a day, most deaths known.
      r.iYearR = 1100 + int(i / 40);
      if (rng() % 2) r.dDateR = r.iYearR * 365.0 + rng() % 365;
      if (rng() % 4) {
        r.iYearS = r.iYearR + 40 + int(rng() % 40);
        if (rng() % 2) r.dDateS = r.iYearS * 365.0 + rng() % 365;
      }
      const std::int64_t f = i / 4;
      r.i_0 = f >= 1 && 2 * f - 1 < i ? std::int32_t(2 * f - 1) : 0;
      r.i_1 = f >= 1 && 2 * f < i ? std::int32_t(2 * f) : 0;
      r.id_0 = QString::number(r.i_0);
      r.id_1 = QString::number(r.i_1);
      if (undated && rng() % 10 == 0) {
        r.iYearR = 0;
        r.dDateR = kUnknownDate;
      }
    }
    return m;
  };
  const auto spread = [&](std::int64_t n) { return spreadOf(n, false); };
  const auto spreadUndated = [&](std::int64_t n) { return spreadOf(n, true); };
  const auto generatedOf = [](std::int64_t n, int undated) {
    Model m;
    Ged_IndiFromBytes(m, QByteArray::fromStdString(synth::MakeTree(n, true, undated)));
    PreparePersonsAfterLoad(m);
    BuildDuplicateRecords(m);
    ResolveDuplicateParents(m);
    return m;
  };
  const auto generated = [&](std::int64_t n) { return generatedOf(n, 0); };
  const auto generatedUndated = [&](std::int64_t n) { return generatedOf(n, 10); };
  const auto shaped = [](std::int64_t n, synth::Names shape) {
    Model m;
    Ged_IndiFromBytes(m, QByteArray::fromStdString(synth::MakeTree(n, true, 10, shape)));
    PreparePersonsAfterLoad(m);
    BuildDuplicateRecords(m);
    ResolveDuplicateParents(m);
    return m;
  };
  const auto pool = [&](std::int64_t n) { return shaped(n, synth::Names::Pool); };
  const auto generations = [&](std::int64_t n) { return shaped(n, synth::Names::Generations); };
  struct Kind {
    const char* what;
    std::function<Model(std::int64_t)> make;
    double allowed;
  };
  const Kind kinds[] = {{"births spread with the tree", spread, 5.0},
                        {"births spread with the tree, one in ten undated", spreadUndated, 5.0},
                        {"generated trees", generated, 8.0},
                        {"generated trees, one birth in ten undated", generatedUndated, 8.0},
                        {"names from a small pool in forms, one birth in ten undated", pool, 6.0},
                        {"generations from the 1650s, a hundred surnames in forms, second marriages, dates in "
                         "every form, one birth in ten undated",
                         generations, 9.0}};
  const std::int64_t sizes[2] = {4000, 16000};
  for (const Kind& kind : kinds) {
    // Each tree is made once and scanned in both modes.
    const Model models[2] = {kind.make(sizes[0]), kind.make(sizes[1])};
    for (const bool similarity : {false, true}) {
      SCOPED_TRACE(testing::Message() << kind.what << ", similarity " << similarity);
      TDuplicateOptions o;
      o.Who = TDuplicateWho::All;
      o.Similarity = similarity;
      TDuplicateScanCost cost[2];
      for (int k = 0; k < 2; ++k) {
        const Model& m = models[k];
        FindDuplicatePairs(m, o, 0, true, {}, &cost[k]);
        // Few of the visited persons are scored: the index, not the score, rules out the rest.
        EXPECT_LT(cost[k].scored, sizes[k]);
      }
      ASSERT_GT(cost[0].visits, 0);
      EXPECT_LT(double(cost[1].visits) / double(cost[0].visits), kind.allowed)
          << cost[0].visits << " then " << cost[1].visits;
    }
  }
}

// ---------------------------------------------------------------- the written report

struct TextRun {
  QString text;
  TColor color;
  bool bold;
  bool underline;
};

std::vector<TextRun> Runs(const QTextDocument& doc) {
  std::vector<TextRun> out;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    if (b != doc.begin()) out.push_back({QStringLiteral("\n"), -1, false, false});
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      const QColor c = f.charFormat().foreground().color();
      out.push_back({f.text(), TColor(c.red() | (c.green() << 8) | (c.blue() << 16)),
                     f.charFormat().fontWeight() >= QFont::Bold, f.charFormat().fontUnderline()});
    }
  }
  return out;
}

TEST(DuplicateReport, WritesHeadMatchesParentsAndTime) {
  EnsureApp();
  Tree t;
  const auto father = t.Person("M", "Ильин", "Фёдор", "", "1870");
  const auto a = t.Person("F", "Ильина", "Анна", "Фёдоровна", "1901");
  const auto b = t.Person("F", "Ильина", "Анна", "Фёдоровна", "1901");
  t.Family(father, 0, {a, b});
  TDuplicateOptions o;
  o.Who = TDuplicateWho::CurrentOnly;
  o.ExcludeSiblings = false;
  o.Threshold = 50;
  QTextDocument doc;
  const auto translate = [](const QString& key, const QString& def) {
    return key == u"*PD" ? QStringLiteral("СЕСТРА") : def;
  };
  const auto pairs = FindDoubleGedcom(t.m, o, a, &doc, translate);
  ASSERT_EQ(pairs.size(), 1u);
  const QStringList lines = doc.toPlainText().split(u'\n');
  ASSERT_EQ(lines.size(), 7);
  EXPECT_EQ(lines[0], QStringLiteral("Ильина Анна Фёдоровна (1901-)"));
  EXPECT_EQ(lines[1], QStringLiteral("  отец - Ильин Фёдор (1870-)"));
  EXPECT_EQ(lines[2], QStringLiteral("  мать - ?"));
  const QString pct = DuplicatePercentText(pairs[0].score, pairs[0].total);
  const TDuplicateDetail detail = DuplicatePairDetail(t.m.aPers4, o, pairs[0]);
  EXPECT_EQ(lines[3], QStringLiteral(" - сестра Ильина Анна Фёдоровна (1901-) ") + detail.detail +
                          detail.fatherDetail + detail.motherDetail + QStringLiteral(" = ") +
                          QString::number(pairs[0].score / 100) + u'/' + QString::number(pairs[0].total) +
                          QStringLiteral(" = ") + pct + u'%');
  EXPECT_EQ(lines[4], QStringLiteral("   отец - Ильин Фёдор (1870-)"));
  EXPECT_EQ(lines[5], QStringLiteral("   мать - ?"));
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^Time: \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d$")).match(lines[6]).hasMatch())
      << lines[6].toStdString();
  // Colours: the head in red (a woman), bold and underlined; fathers in blue, mothers in red.
  const std::vector<TextRun> runs = Runs(doc);
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs[0].color, 255);
  EXPECT_TRUE(runs[0].bold);
  EXPECT_TRUE(runs[0].underline);
  const auto runOf = [&](const QString& text) {
    for (const TextRun& r : runs)
      if (r.text.startsWith(text)) return r;  // equal formats merge into one fragment
    return TextRun{};
  };
  EXPECT_EQ(runOf(QStringLiteral("  отец - ")).color, 0xFF0000);
  EXPECT_EQ(runOf(QStringLiteral("  мать - ")).color, 255);
  const TextRun match = runOf(QStringLiteral("Ильина Анна Фёдоровна (1901-) "));
  EXPECT_TRUE(match.bold);
  EXPECT_FALSE(match.underline);
}

TEST(DuplicateReport, RecordsAreBuiltOncePerLoadAndAStopEmptiesThem) {
  EnsureApp();
  Tree t;
  t.Person("M", "Соколов", "Иван", "Петрович");
  t.Person("M", "Соколов", "Иван", "Петрович");
  TDuplicateOptions o = NoParents();
  QTextDocument doc;
  EXPECT_EQ(FindDoubleGedcom(t.m, o, 1, &doc).size(), 1u);
  // A second search uses the kept records: a change of the model after the build is not seen.
  t.m.aIndi[2].FIRS1 = QStringLiteral("Пётр");
  EXPECT_EQ(FindDoubleGedcom(t.m, o, 1, &doc).size(), 1u);
  // A stop during the build empties the records; the report still ends with its time line.
  t.m.aPers4.clear();
  int calls = 0;
  const auto stopAtOnce = [&](std::int64_t, std::int64_t) {
    if (++calls == 1) t.m.AbortFlag = true;
  };
  EXPECT_TRUE(FindDoubleGedcom(t.m, o, 1, &doc, {}, stopAtOnce).empty());
  EXPECT_TRUE(t.m.aPers4.empty());
  EXPECT_TRUE(doc.toPlainText().startsWith(QStringLiteral("Time: ")));
  // The next search rebuilds them from the changed model.
  EXPECT_TRUE(FindDoubleGedcom(t.m, o, 1, &doc).empty());
  EXPECT_FALSE(t.m.aPers4.empty());
}

// ---------------------------------------------------------------- the most pairs kept, and failures

constexpr std::int64_t kNoLimit = std::numeric_limits<std::int64_t>::max();

// The pane's text without its time line.
QString PaneMessage(const QTextDocument& doc) {
  QStringList lines = doc.toPlainText().split(u'\n');
  if (!lines.isEmpty() && lines.back().startsWith(QStringLiteral("Time: "))) lines.removeLast();
  return lines.join(u'\n');
}

// A translation file of the program as the window reads it.
TDuplicateTranslate ShippedLanguage(const char* file) {
  const auto ini = std::make_shared<platform::TIniFile>(QStringLiteral(TREVOLAN_SOURCE_DIR "/LNG/") + QLatin1String(file));
  return [ini](const QString& key, const QString& def) { return ini->ReadString(QStringLiteral("Language"), key, def); };
}

// Searches whose matches pass the most pairs kept (made small here) stop and say how many they had found,
// the most kept and the threshold, in the program's language and in the shipped ones, and write no pair;
// at the limit exactly the list is the one found without a limit. Trees of both real shapes, both modes,
// the pruned and the plain scan, everybody, men only and the current person alone; the trees are large
// enough to be scanned by worker threads.
TEST(DuplicateLimit, MatchesPastTheMostKeptEndInAMessageWithTheirCount) {
  EnsureApp();
  struct Case {
    synth::Names shape;
    int threshold;
    bool similarity;
    bool parents;
    TDuplicateWho who;
    bool pruned;
  };
  const Case cases[] = {
      {synth::Names::Generations, 30, true, false, TDuplicateWho::All, true},
      {synth::Names::Generations, 40, true, true, TDuplicateWho::All, true},
      {synth::Names::Generations, 75, true, false, TDuplicateWho::Men, true},
      {synth::Names::Pool, 40, true, false, TDuplicateWho::All, true},
      {synth::Names::Pool, 60, false, false, TDuplicateWho::All, false},
      {synth::Names::Pool, 30, false, false, TDuplicateWho::CurrentOnly, true},
  };
  std::map<synth::Names, std::unique_ptr<Model>> trees;
  for (const synth::Names shape : {synth::Names::Generations, synth::Names::Pool}) {
    auto m = std::make_unique<Model>();
    Ged_IndiFromBytes(*m, QByteArray::fromStdString(synth::MakeTree(1500, true, 10, shape)));
    PreparePersonsAfterLoad(*m);
    ASSERT_TRUE(BuildDuplicateRecords(*m));
    ResolveDuplicateParents(*m);
    trees[shape] = std::move(m);
  }
  const QRegularExpression russian(QStringLiteral(
      "^Поиск остановлен: найдено уже (\\d+) пар, а список вмещает не больше (\\d+)\\. Поднимите порог "
      "«Показывать с % выше» \\(сейчас (\\d+)%\\)\\.$"));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "shape " << int(c.shape) << " threshold " << c.threshold << " similarity "
                                    << c.similarity << " who " << int(c.who) << " pruned " << c.pruned);
    Model& m = *trees[c.shape];
    TDuplicateOptions o;
    o.Threshold = c.threshold;
    o.Similarity = c.similarity;
    o.Father = o.Mother = c.parents;
    o.Who = c.who;
    o.MaxPairs = kNoLimit;
    const std::int64_t current = 700;
    const std::vector<TDuplicatePair> whole = FindDuplicatePairs(m, o, current, c.pruned);
    const std::int64_t n = std::int64_t(whole.size());
    ASSERT_GE(n, 3);
    // At the limit: the same pairs.
    o.MaxPairs = n;
    const std::vector<TDuplicatePair> kept = FindDuplicatePairs(m, o, current, c.pruned);
    ASSERT_EQ(kept.size(), whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
      EXPECT_EQ(kept[i].d, whole[i].d) << i;
      EXPECT_EQ(kept[i].p, whole[i].p) << i;
      EXPECT_EQ(kept[i].score, whole[i].score) << i;
      EXPECT_EQ(kept[i].total, whole[i].total) << i;
      EXPECT_EQ(kept[i].siblings, whole[i].siblings) << i;
    }
    // One below: every match was found before the search could tell, so the count is all of them; further
    // below, the count is somewhere past the limit.
    for (const std::int64_t limit : {n - 1, n / 3}) {
      SCOPED_TRACE(testing::Message() << "limit " << limit);
      o.MaxPairs = limit;
      try {
        FindDuplicatePairs(m, o, current, c.pruned);
        ADD_FAILURE() << "no error past the limit";
      } catch (const EDuplicateSearch& e) {
        EXPECT_EQ(e.kind(), EDuplicateSearch::kTooManyPairs);
        EXPECT_GT(e.found(), limit);
        EXPECT_LE(e.found(), n);
        if (limit == n - 1) {
          EXPECT_EQ(e.found(), n);
        }
      }
      // The report: the message, in red, and the time line; no pair.
      QTextDocument doc;
      EXPECT_TRUE(FindDoubleGedcom(m, o, current, &doc).empty());
      const QRegularExpressionMatch said = russian.match(PaneMessage(doc));
      ASSERT_TRUE(said.hasMatch()) << PaneMessage(doc).toStdString();
      EXPECT_GT(said.captured(1).toLongLong(), limit);
      EXPECT_LE(said.captured(1).toLongLong(), n);
      EXPECT_EQ(said.captured(2).toLongLong(), limit);
      EXPECT_EQ(said.captured(3).toInt(), c.threshold);
      EXPECT_EQ(Runs(doc).front().color, 255);
      // The shipped languages have their own texts, with the same numbers.
      for (const auto& [file, timeWord] : {std::pair{"English.lng", "Time: "}, std::pair{"Ukrainian.lng", "Час: "}}) {
        FindDoubleGedcom(m, o, current, &doc, ShippedLanguage(file));
        const QString text = PaneMessage(doc);
        EXPECT_FALSE(russian.match(text).hasMatch()) << file;
        EXPECT_TRUE(text.contains(QStringLiteral(" %1.").arg(limit))) << file << ": " << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("%1%)").arg(c.threshold))) << file << ": " << text.toStdString();
        // The time line after it is in the same language.
        EXPECT_TRUE(doc.toPlainText().split(u'\n').last().startsWith(QString::fromUtf8(timeWord)))
            << file << ": " << doc.toPlainText().toStdString();
      }
    }
  }
}

// The advice of a search that ends without its list names a control the user can still change, by its
// caption in the user's language: the threshold below its highest, else the search of the current person
// only (a threshold at 100 cannot go higher). Both kinds that give advice, in the built-in Russian and in
// each shipped language, whose file holds every key these ask for.
TEST(DuplicateLimit, TheAdviceNamesAControlTheUserCanStillChange) {
  const auto builtIn = [](const QString&, const QString& def) { return def; };
  const std::pair<const char*, TDuplicateTranslate> languages[] = {
      {"built-in", builtIn}, {"English.lng", ShippedLanguage("English.lng")},
      {"Ukrainian.lng", ShippedLanguage("Ukrainian.lng")}};
  for (const auto& [name, translate] : languages) {
    const QString threshold = translate(QStringLiteral("ShowAbovePercent"), QStringLiteral("Показывать с % выше"));
    const QString onePerson = translate(QStringLiteral("OnlyCurrentPerson"), QStringLiteral("Только текущая персона"));
    for (const EDuplicateSearch::Kind kind : {EDuplicateSearch::kTooManyPairs, EDuplicateSearch::kOutOfMemory})
      for (const int at : {10, 75, kDuplicateTopThreshold - 5, kDuplicateTopThreshold}) {
        SCOPED_TRACE(testing::Message() << name << " kind " << int(kind) << " threshold " << at);
        TDuplicateOptions o;
        o.Threshold = at;
        o.Who = TDuplicateWho::All;
        const QString text = DuplicateSearchErrorText(EDuplicateSearch(kind, "stopped", 100007), o, translate);
        EXPECT_TRUE(text.contains(QStringLiteral("%1%").arg(at))) << text.toStdString();
        if (kind == EDuplicateSearch::kTooManyPairs) {
          EXPECT_TRUE(text.contains(QStringLiteral("100007"))) << text.toStdString();
        }
        EXPECT_TRUE(text.contains(at < kDuplicateTopThreshold ? threshold : onePerson)) << text.toStdString();
        if (name != std::string("built-in")) {
          EXPECT_FALSE(text.contains(QStringLiteral("Поиск"))) << text.toStdString();  // not the Russian default
        }
      }
  }
}

// The seam's state: which stage's pieces throw what, and whether one threw on a thread of the search.
std::atomic<int> gThrowStage{-1};
std::atomic<bool> gThrowMemory{false};
std::atomic<bool> gThrewOffTheCaller{false};
std::thread::id gCaller;

// The calling thread (which sorts too) waits there until a worker has failed, so that a worker's failure is
// the one that ends the search.
void ThrowingPiece(int stage, std::int64_t) {
  if (stage != gThrowStage.load()) return;
  if (std::this_thread::get_id() == gCaller) {
    while (!gThrewOffTheCaller) std::this_thread::yield();
    return;
  }
  gThrewOffTheCaller = true;
  if (gThrowMemory) throw std::bad_alloc();
  throw std::runtime_error("piece failed");
}

// A piece of the search's work that fails on a worker thread (the sort of the index, the scan of a record),
// by running out of memory or otherwise, ends the search with its reason on the calling thread, and the
// report with its message: no exception leaves a thread (which would end the program). The next search
// gives the whole list again.
TEST(DuplicateLimit, AFailingWorkerEndsTheSearchWithItsReason) {
  EnsureApp();
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor: the search starts no worker thread";
  Model m;
  Ged_IndiFromBytes(m, QByteArray::fromStdString(synth::MakeTree(5000, true, 10, synth::Names::Generations)));
  PreparePersonsAfterLoad(m);
  ASSERT_TRUE(BuildDuplicateRecords(m));
  ResolveDuplicateParents(m);
  TDuplicateOptions o;
  o.Who = TDuplicateWho::All;
  o.Threshold = 50;
  const std::vector<TDuplicatePair> whole = FindDuplicatePairs(m, o, 0);
  ASSERT_FALSE(whole.empty());
  gCaller = std::this_thread::get_id();
  SetDuplicateWorkHook(ThrowingPiece);
  struct Case {
    int stage;
    bool memory;
    EDuplicateSearch::Kind kind;
    const char* message;
  };
  const Case cases[] = {
      {kDuplicateSortStage, true, EDuplicateSearch::kOutOfMemory,
       "Недостаточно памяти для поиска дублей. Поднимите порог «Показывать с % выше» (сейчас 50%)."},
      {kDuplicateSortStage, false, EDuplicateSearch::kFailed, "Поиск дублей не выполнен: piece failed"},
      {kDuplicateScanStage, true, EDuplicateSearch::kOutOfMemory,
       "Недостаточно памяти для поиска дублей. Поднимите порог «Показывать с % выше» (сейчас 50%)."},
      {kDuplicateScanStage, false, EDuplicateSearch::kFailed, "Поиск дублей не выполнен: piece failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "stage " << c.stage << " memory " << c.memory);
    gThrowStage = c.stage;
    gThrowMemory = c.memory;
    gThrewOffTheCaller = false;
    try {
      FindDuplicatePairs(m, o, 0);
      ADD_FAILURE() << "the failure was not reported";
    } catch (const EDuplicateSearch& e) {
      EXPECT_EQ(e.kind(), c.kind);
    }
    EXPECT_TRUE(gThrewOffTheCaller) << "no piece failed on a worker thread";
    QTextDocument doc;
    EXPECT_TRUE(FindDoubleGedcom(m, o, 0, &doc).empty());
    EXPECT_EQ(PaneMessage(doc), QString::fromUtf8(c.message));
  }
  SetDuplicateWorkHook(nullptr);
  gThrowStage = -1;
  EXPECT_EQ(FindDuplicatePairs(m, o, 0).size(), whole.size());
}

// The report command on trees of 460 men of one name (105,570 matching pairs, past the most kept): no pair
// on its output, the search's message in the command's language, exit 1. Its advice can be followed: below
// the highest threshold a higher one is accepted; at the highest (the men share their dates too, so every
// pair matches at 100%) the search of one person it names lists that person's 459 doubles.
TEST(DuplicateLimit, ReportCommandSaysTheCountAndPrintsNoPair) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const auto run = [&](const QString& tree, const std::string& options, std::string& out, QString& said) {
    const std::string command = std::string("'") + TREVOLAN_REPORT_TOOL + "' duplicates '" + tree.toStdString() +
                                "' " + options + " 2>'" + dir.filePath(QStringLiteral("err")).toStdString() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    out.clear();
    char buffer[4096];
    for (std::size_t k; (k = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, k);
    const int status = pclose(pipe);
    QFile err(dir.filePath(QStringLiteral("err")));
    said = err.open(QIODevice::ReadOnly) ? QString::fromUtf8(err.readAll()) : QString();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  const struct {
    bool dated;
    int threshold;
    const char* advice;  // the message after the count of the most kept
  } cases[] = {
      {false, 50, "\\. Raise the threshold SpinEdit12 \\(now 50%\\)"},
      {true, kDuplicateTopThreshold,
       ", with the threshold SpinEdit12 at its highest already \\(100%\\)\\. Search for one person: "
       "--set RadioButton3=1 --person ID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.threshold);
    const QString tree = dir.filePath(QStringLiteral("alike%1.ged").arg(c.threshold));
    {
      QFile f(tree);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      QByteArray text = "0 HEAD\n1 CHAR UTF-8\n";
      for (int i = 1; i <= 460; ++i) {
        text += "0 @I" + QByteArray::number(i) + "@ INDI\n1 NAME Иван Петрович /Соколов/\n1 SEX M\n";
        if (c.dated) text += "1 BIRT\n2 DATE 1 JAN 1900\n1 DEAT\n2 DATE 2 FEB 1970\n";
      }
      text += "0 TRLR\n";
      ASSERT_EQ(f.write(text), text.size());
    }
    const std::string options = "--set RadioButton6=1 --set CheckBox73=0 --set CheckBox74=0 --set SpinEdit12=" +
                                std::to_string(c.threshold);
    std::string out;
    QString said;
    EXPECT_EQ(run(tree, options, out, said), 1);
    EXPECT_EQ(out, "");
    const QRegularExpressionMatch m = QRegularExpression(
        QStringLiteral("^trevolan-report: the duplicate search stopped: it had found (\\d+) pairs already, and the "
                       "list holds no more than 100000") + QLatin1String(c.advice) + QStringLiteral("\n$")).match(said);
    ASSERT_TRUE(m.hasMatch()) << said.toStdString();
    EXPECT_GT(m.captured(1).toLongLong(), 100000);
    EXPECT_LE(m.captured(1).toLongLong(), 460 * 459 / 2);
    if (c.threshold < kDuplicateTopThreshold) {
      EXPECT_NE(run(tree, options + " --set SpinEdit12=" + std::to_string(c.threshold + 5), out, said), 2)
          << said.toStdString();
    } else {
      EXPECT_EQ(run(tree, options + " --set RadioButton3=1 --person @I1@", out, said), 0) << said.toStdString();
      EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 459) << said.toStdString();
    }
  }
}

}  // namespace
