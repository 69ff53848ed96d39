/*
 * Tests the two descendant builders and their shared de-duplication helper. SxPotGedcom fills a
 * flat list of TPers2 entries and a TTreeNodes tree, with numbering, node texts, filters and links
 * for repeated persons. FillTree2 fills a TFanList with entries and angle ranges for a fan chart.
 * DistinctLinks reduces a link list to its first copies. Each test builds a model in memory with
 * TreeBuilder (Person, Family, Id) or from GEDCOM bytes, runs a builder with options, and checks
 * what it produced, including that cyclic or heavily repeated links and a progress callback that
 * answers "no" still end with short results.
 */
#include "app/charts/Descendants.h"
#include "app/charts/DistinctLinks.h"
#include "Fixtures.h"
#include "app/core/GedcomReader.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Root and wife with son A and daughter B; A has A1 (son) and A2 (daughter); B has B1 (daughter).
struct Family3 : TreeBuilder {
  // Ids returned by Person. aw is A's wife and bh is B's husband, so the tree holds 9 persons: 3
  // spouses and 6 blood relatives.
  std::int64_t r, w, a, b, aw, bh, a1, a2, b1;
  Family3() {
    // Only the root gets birth and death years; NodeTextsWithSpousesAndEvents expects them shown
    // as full dates in his node text.
    r = Person(QStringLiteral("R r"), QStringLiteral("M"), QStringLiteral("1900"), QStringLiteral("1970"));
    w = Person(QStringLiteral("W w"), QStringLiteral("F"));
    a = Person(QStringLiteral("A a"), QStringLiteral("M"));
    b = Person(QStringLiteral("B b"), QStringLiteral("F"));
    aw = Person(QStringLiteral("Aw aw"), QStringLiteral("F"));
    bh = Person(QStringLiteral("Bh bh"), QStringLiteral("M"));
    a1 = Person(QStringLiteral("A1 a1"), QStringLiteral("M"));
    a2 = Person(QStringLiteral("A2 a2"), QStringLiteral("F"));
    b1 = Person(QStringLiteral("B1 b1"), QStringLiteral("F"));
    Family(r, w, {a, b});
    // The empty fourth argument gives this family no marriage record, which
    // NodeTextsWithSpousesAndEvents relies on when it expects "супруга" rather than "жена" for Aw.
    Family(a, aw, {a1, a2}, QString());
    Family(bh, b, {b1});
  }
};

QString NumOf(const std::vector<TPers2>& list, std::int64_t person) {
  for (const TPers2& e : list)
    if (e.ID == Id(person) && e.ER_ID == 0) return e.Num;
  return QStringLiteral("<none>");
}

TEST(SxPotGedcom, NumbersChildrenInEachSystem) {
  Family3 t;
  struct Case { TNumbering n; const char* r; const char* a; const char* b; const char* a1; const char* a2; const char* b1; };
  // Every expected number ends in a space. Sequential counts generation by generation (R 1, A 2, B
  // 3, A1 4). D'Aboville appends the child's index to the parent's number, so A2 is 1.1.2.
  // Konovalov writes the parent's sequential number, a dash, then the person's own, so A1 is 2-4.
  const Case cases[] = {
      {TNumbering::None, "", "", "", "", "", ""},
      {TNumbering::Sequential, "1 ", "2 ", "3 ", "4 ", "5 ", "6 "},
      {TNumbering::DAboville, "1 ", "1.1 ", "1.2 ", "1.1.1 ", "1.1.2 ", "1.2.1 "},
      {TNumbering::Konovalov, "1 ", "1-2 ", "1-3 ", "2-4 ", "2-5 ", "3-6 "},
  };
  for (const Case& c : cases) {
    TDescendantOptions o;
    o.Numbering = c.n;
    std::vector<TPers2> list;
    TTreeNodes tree;
    // ASSERT ends this test if a build fails, before the numbers are compared.
    ASSERT_TRUE(SxPotGedcom(t.m, list, tree, Id(t.r), o));
    const std::pair<std::int64_t, const char*> want[] = {{t.r, c.r}, {t.a, c.a}, {t.b, c.b},
                                                         {t.a1, c.a1}, {t.a2, c.a2}, {t.b1, c.b1}};
    // The numbering value and person id are streamed so a failure names its case.
    for (const auto& [p, num] : want) EXPECT_EQ(NumOf(list, p), QString::fromLatin1(num)) << int(c.n) << " " << p;
  }
}

TEST(SxPotGedcom, NodeTextsWithSpousesAndEvents) {
  Family3 t;
  TDescendantOptions o;
  o.Numbering = TNumbering::DAboville;
  std::vector<TPers2> list;
  TTreeNodes tree;
  SxPotGedcom(t.m, list, tree, Id(t.r), o);
  // Node 0 is the root; spouse nodes come before the children, so the root's children are wife, A,
  // B. StateImage is 1 for the man, 2 for the woman B and -1 for the wife's spouse node.
  const TTreeNode& root = tree[0];
  EXPECT_EQ(root.Text, QStringLiteral("1  R r (род.01.01.1900, бр., ум.02.02.1970)"));
  EXPECT_EQ(root.StateImage, 1);
  ASSERT_EQ(root.Children.size(), 3u);  // wife, A, B
  EXPECT_EQ(tree[root.Children[0]].Text, QStringLiteral("жена W w (род.?, бр.)"));
  EXPECT_EQ(tree[root.Children[0]].StateImage, -1);
  const TTreeNode& a = tree[root.Children[1]];
  EXPECT_EQ(tree[a.Children[0]].Text, QStringLiteral("супруга Aw aw (род.?, бр.)")) << "no marriage record";
  const TTreeNode& b = tree[root.Children[2]];
  EXPECT_EQ(b.StateImage, 2);
  EXPECT_EQ(tree[b.Children[0]].Text, QStringLiteral("муж Bh bh (род.?, бр.)"));
}

TEST(SxPotGedcom, AFamilyWithoutAWifeShowsTheWordAlone) {
  TreeBuilder t;
  const auto h = t.Person(QStringLiteral("H h"), QStringLiteral("M"));
  // A family with no wife (id 0) and no children still gives a spouse node, with an empty name and
  // an entry whose ID is "0".
  t.Family(h, 0, {}, QString());
  std::vector<TPers2> list;
  TTreeNodes tree;
  SxPotGedcom(t.m, list, tree, Id(h), {});
  ASSERT_EQ(tree.Count(), 2);
  // Two spaces remain where the empty name would stand.
  EXPECT_EQ(tree[1].Text, QStringLiteral("супруга  (род.?)"));
  EXPECT_EQ(list[1].ID, QStringLiteral("0"));
}

TEST(SxPotGedcom, FiltersByLineAndSex) {
  Family3 t;
  // All gives 9 nodes: R, W, A, Aw, A1, A2, B, Bh, B1. Line gives 7 because B's husband and child
  // are left out.
  struct Case { TLineFilter f; int nodes; } cases[] = {
      {TLineFilter::All, 9}, {TLineFilter::Women, 3}, {TLineFilter::Men, 3}, {TLineFilter::Line, 7}};
  // Women: R, B, B1. Men: R, A, A1. Line: every slot of R and of A; B is a woman and not expanded.
  for (const Case& c : cases) {
    TDescendantOptions o;
    o.Filter = c.f;
    std::vector<TPers2> list;
    TTreeNodes tree;
    SxPotGedcom(t.m, list, tree, Id(t.r), o);
    EXPECT_EQ(tree.Count(), c.nodes) << int(c.f);
  }
}

TEST(SxPotGedcom, MarriageTextsKeepCommasInsidePlaces) {
  TreeBuilder t;
  const auto h = t.Person(QStringLiteral("H h"), QStringLiteral("M"));
  const auto w1 = t.Person(QStringLiteral("W one"), QStringLiteral("F"));
  const auto w2 = t.Person(QStringLiteral("W two"), QStringLiteral("F"));
  // Two families of one man, so his entry lists two marriages numbered 1бр. and 2бр. in family
  // order.
  const auto f1 = t.Family(h, w1, {});
  const auto f2 = t.Family(h, w2, {});
  t.m.aFam[size_t(f1)].MARR_DATE.NORM = QStringLiteral("01.01.1900");
  t.m.aFam[size_t(f1)].MARR_PLAC = QStringLiteral("Kyiv, Ukraine");
  t.m.aFam[size_t(f2)].MARR_DATE.NORM = QStringLiteral("02.02.1910");
  TDescendantOptions o;
  o.EventPlace = true;
  std::vector<TPers2> list;
  TTreeNodes tree;
  SxPotGedcom(t.m, list, tree, Id(h), o);
  // The place's own comma stays inside the first marriage; the second marriage has a date and no
  // place.
  EXPECT_EQ(list[0].Date3, QStringLiteral(", 1бр.01.01.1900 Kyiv, Ukraine, 2бр.02.02.1910"));
}

TEST(SxPotGedcom, APersonReachedTwiceIsLinkedToHisFirstNode) {
  // Grandparents' grandchildren (first cousins) married; their child is under both.
  TreeBuilder t;
  const auto g = t.Person(QStringLiteral("G g"), QStringLiteral("M"));
  const auto s1 = t.Person(QStringLiteral("S one"), QStringLiteral("M"));
  const auto s2 = t.Person(QStringLiteral("S two"), QStringLiteral("F"));
  const auto c1 = t.Person(QStringLiteral("C one"), QStringLiteral("M"));
  const auto c2 = t.Person(QStringLiteral("C two"), QStringLiteral("F"));
  const auto kid = t.Person(QStringLiteral("K id"), QStringLiteral("F"));
  // G's grandchildren C1 (through S1) and C2 (through S2) are the parents of kid, so the descent
  // reaches kid twice.
  t.Family(g, 0, {s1, s2});
  t.Family(s1, 0, {c1});
  t.Family(0, s2, {c2});
  t.Family(c1, c2, {kid});
  std::vector<TPers2> list;
  TTreeNodes tree;
  SxPotGedcom(t.m, list, tree, Id(g), {});
  std::vector<int> kidNodes;
  for (const TPers2& e : list)
    if (e.ID == Id(kid)) kidNodes.push_back(e.Node);
  ASSERT_EQ(kidNodes.size(), 2u);
  // The second node for kid points at the first, carries StateImage 5 and is not expanded.
  EXPECT_EQ(tree[kidNodes[1]].Link, kidNodes[0]);
  EXPECT_EQ(tree[kidNodes[1]].StateImage, 5);
  EXPECT_TRUE(tree[kidNodes[1]].Children.empty());
}

TEST(SxPotGedcom, NoPersonShowsNothing) {
  Family3 t;
  // An empty id, a non-number, "0" and an id past the model all make both builders return false
  // and leave their outputs empty.
  for (const QString& cur : {QString(), QStringLiteral("Not found"), QStringLiteral("0"), QStringLiteral("77")}) {
    std::vector<TPers2> list;
    TTreeNodes tree;
    EXPECT_FALSE(SxPotGedcom(t.m, list, tree, cur, {}));
    EXPECT_TRUE(tree.Empty());
    TFanList fan;
    EXPECT_FALSE(FillTree2(t.m, fan, cur, {}));
    EXPECT_TRUE(fan.aPers2.empty());
  }
}

TEST(SxPotGedcom, LongNotesAreCutWithoutSplittingASurrogatePair) {
  EXPECT_EQ(CutText(QStringLiteral("abc"), 5), QStringLiteral("abc"));
  // One character outside the Basic Multilingual Plane, stored as a surrogate pair of two UTF-16
  // units.
  const QString smile = QString::fromUtf16(u"\U0001F600");
  // "ab" plus the pair is 4 units; a cut at 3 would fall between the two halves, so the whole pair
  // is dropped.
  EXPECT_EQ(CutText(QStringLiteral("ab") + smile, 3), QStringLiteral("ab"));
  TreeBuilder t;
  const auto p = t.Person(QStringLiteral("P p"), QStringLiteral("M"));
  // 299 letters followed by the pair, 301 units in all.
  t.m.aIndi[size_t(p)].NOTE = QString(299, QLatin1Char('n')) + smile;
  TDescendantOptions o;
  o.PersonNote = true;
  std::vector<TPers2> list;
  TTreeNodes tree;
  SxPotGedcom(t.m, list, tree, Id(p), o);
  // The description keeps the 299 letters and adds "..."; no half of the pair is left.
  EXPECT_EQ(list[0].Desc, QStringLiteral(", ") + QString(299, QLatin1Char('n')) + QStringLiteral("..."));
}

TEST(FillTree2, SharesTheCircleByFanType) {
  TreeBuilder t;
  const auto r = t.Person(QStringLiteral("R r"), QStringLiteral("M"));
  std::vector<std::int64_t> kids;
  for (int i = 0; i < 6; ++i) kids.push_back(t.Person(QStringLiteral("K k"), QStringLiteral("M")));
  // Six children across two families of R share the full circle equally: child i gets 60*(i-1) to
  // 60*i degrees, in family order.
  t.Family(r, 0, {kids[0], kids[1], kids[2]});
  t.Family(r, 0, {kids[3], kids[4], kids[5]});
  TFanList fan;
  ASSERT_TRUE(FillTree2(t.m, fan, Id(r), {}));
  ASSERT_EQ(fan.aCoord.size(), 7u);
  for (int i = 1; i <= 6; ++i) {
    EXPECT_DOUBLE_EQ(fan.aCoord[size_t(i)].rAn1, 60.0 * (i - 1));
    EXPECT_DOUBLE_EQ(fan.aCoord[size_t(i)].rAn2, 60.0 * i);
  }
  // Type 3: a child with three children of its own gets 4/5, a childless one 1/5.
  TreeBuilder u;
  const auto root = u.Person(QStringLiteral("R r"), QStringLiteral("M"));
  const auto c1 = u.Person(QStringLiteral("C c"), QStringLiteral("M"));
  const auto c2 = u.Person(QStringLiteral("C c"), QStringLiteral("M"));
  u.Family(root, 0, {c1, c2});
  // C1 has three children and C2 none. With type 3, C1's share is 4 of 5 parts and C2's 1 part,
  // which matches each child's own children plus one.
  u.Family(c1, 0, {u.Person(QStringLiteral("g"), QStringLiteral("M")), u.Person(QStringLiteral("g"), QStringLiteral("M")),
                   u.Person(QStringLiteral("g"), QStringLiteral("M"))});
  TFanListOptions o;
  o.FanType = 3;
  // FillTree2 reuses fan from the first case; the checks below only hold if it refills the list.
  ASSERT_TRUE(FillTree2(u.m, fan, Id(root), o));
  EXPECT_DOUBLE_EQ(fan.aCoord[1].rAn2 - fan.aCoord[1].rAn1, 360.0 * 4 / 5);
  EXPECT_DOUBLE_EQ(fan.aCoord[2].rAn2 - fan.aCoord[2].rAn1, 360.0 / 5);
  EXPECT_DOUBLE_EQ(fan.aCoord[3].rAn1, 0.0);
  // The three grandchildren split C1's range from 0 to 288 degrees (4/5 of 360), so the last one
  // ends at 288.
  EXPECT_NEAR(fan.aCoord[5].rAn2, 288.0, 1e-9);
}

TEST(FillTree2, AutoStopsAtTheDeepestDrawnLevelAndOnCycles) {
  TreeBuilder t;
  const auto a = t.Person(QStringLiteral("A a"), QStringLiteral("M"));
  const auto b = t.Person(QStringLiteral("B b"), QStringLiteral("M"));
  t.Family(a, 0, {b});
  // The cycle must end the descent: the second visit to a is listed and not expanded again.
  t.Family(b, 0, {a});  // a is his own grandson
  TFanListOptions o;
  o.Auto = true;
  TFanList fan;
  ASSERT_TRUE(FillTree2(t.m, fan, Id(a), o));
  ASSERT_EQ(fan.aPers2.size(), 3u) << "a, b, and a again, not expanded";
  EXPECT_EQ(fan.aPers2[2].ID, Id(a));
  // nPP 0 on the repeated entry is what marks it as not expanded here.
  EXPECT_EQ(fan.aPers2[2].nPP, 0);
  // A chain of 20 generations is listed to level 13.
  TreeBuilder chain;
  std::int64_t prev = chain.Person(QStringLiteral("P 0"), QStringLiteral("M"));
  const std::int64_t first = prev;
  for (int i = 1; i < 20; ++i) {
    const auto next = chain.Person(QStringLiteral("P"), QStringLiteral("M"));
    chain.Family(prev, 0, {next});
    prev = next;
  }
  ASSERT_TRUE(FillTree2(chain.m, fan, Id(first), o));
  // With Auto on, a chain deeper than kFanMaxLevels is listed only down to that many entries, one
  // per generation.
  EXPECT_EQ(fan.aPers2.size(), size_t(kFanMaxLevels));
  o.Auto = false;
  // With Auto off, Generations limits the chain to exactly 3 entries.
  o.Generations = 3;
  ASSERT_TRUE(FillTree2(chain.m, fan, Id(first), o));
  EXPECT_EQ(fan.aPers2.size(), 3u);
}

}  // namespace

namespace {

// Parses GEDCOM text into a new Model, so tests can state links that TreeBuilder would not
// produce, such as repeated lines.
Model FromGedcom(const QByteArray& text) {
  Model m;
  Ged_IndiFromBytes(m, text);
  return m;
}

// Three hostile trees that once grew the descendant lists without bound: two persons who are each other's
// spouse and child, a child listed 10,000 times, a person listing one family 10,000 times. Every build ends
// at once with a short list, in every mode.
TEST(DescendantLists, StayBoundedOnHostileTrees) {
  // I1 and I2 are both spouses and children of F1, and F1 lists each of them twice as a child.
  const Model loop = FromGedcom(
      "0 HEAD\n0 @I1@ INDI\n1 SEX M\n1 FAMS @F1@\n1 FAMC @F1@\n0 @I2@ INDI\n1 SEX F\n1 FAMS @F1@\n1 FAMC @F1@\n"
      "0 @F1@ FAM\n1 HUSB @I1@\n1 WIFE @I2@\n1 CHIL @I1@\n1 CHIL @I2@\n1 CHIL @I1@\n1 CHIL @I2@\n0 TRLR\n");
  // F1 lists I2 as a child 10,000 times.
  QByteArray many("0 HEAD\n0 @I1@ INDI\n1 SEX M\n1 FAMS @F1@\n0 @I2@ INDI\n1 SEX M\n1 FAMC @F1@\n0 @F1@ FAM\n1 HUSB @I1@\n");
  for (int i = 0; i < 10000; ++i) many += "1 CHIL @I2@\n";
  const Model manyChildren = FromGedcom(many);
  // I1 and I2 each list F1 as their own family 10,000 times; F1 has one child, I3.
  QByteArray fams("0 HEAD\n0 @I1@ INDI\n1 SEX M\n");
  for (int i = 0; i < 10000; ++i) fams += "1 FAMS @F1@\n";
  fams += "0 @I2@ INDI\n1 SEX F\n";
  for (int i = 0; i < 10000; ++i) fams += "1 FAMS @F1@\n";
  fams += "0 @I3@ INDI\n1 SEX F\n1 FAMC @F1@\n0 @F1@ FAM\n1 HUSB @I1@\n1 WIFE @I2@\n1 MARR\n1 CHIL @I3@\n0 TRLR\n";
  const Model manyFamilies = FromGedcom(fams);

  for (const Model* m : {&loop, &manyChildren, &manyFamilies}) {
    // The fan limit grows with the model: an aIndi of size 4 gives a bound of 6, so at most 14
    // entries.
    const std::size_t bound = std::size_t(1.5 * double(m->aIndi.size()));
    for (const bool autoDepth : {false, true}) {
      // Fan types 0, 3 and 4 are run with both Auto settings against each model.
      for (const int type : {0, 3, 4}) {
        TFanList list;
        TFanListOptions o;
        o.Auto = autoDepth;
        o.Generations = 13;
        o.FanType = type;
        // Every build starts from id "1".
        ASSERT_TRUE(FillTree2(*m, list, QStringLiteral("1"), o));
        EXPECT_LE(list.aPers2.size(), bound + 8) << "auto " << autoDepth << " type " << type;
      }
    }
    std::vector<TPers2> scheme;
    TTreeNodes nodes;
    ASSERT_TRUE(SxPotGedcom(*m, scheme, nodes, QStringLiteral("1"), TDescendantOptions{}));
    // The scheme stays at 8 nodes or fewer for each hostile model.
    EXPECT_LE(nodes.Count(), 8);
  }
  // One family listed 10,000 times is one marriage, with one spouse and one child.
  std::vector<TPers2> scheme;
  TTreeNodes nodes;
  ASSERT_TRUE(SxPotGedcom(manyFamilies, scheme, nodes, QStringLiteral("1"), TDescendantOptions{}));
  // The repeated family counts once: I1, his wife I2 and their child I3 make 3 nodes, and the
  // root's Count3 is 1.
  ASSERT_EQ(nodes.Count(), 3);
  EXPECT_EQ(scheme[0].Count3, 1);
  // The one child of a family that lists him 10,000 times is in the fan once.
  TFanList list;
  ASSERT_TRUE(FillTree2(manyChildren, list, QStringLiteral("1"), TFanListOptions{}));
  // Root plus a single child: the 10,000 child links collapse to one entry.
  EXPECT_EQ(list.aPers2.size(), 2u);
}

// A long build can be stopped: the progress callback's "no" ends it with the entries made so far (the
// entries not reached keep no name).
TEST(DescendantLists, BuildsStopWhenAsked) {
  TreeBuilder t;
  const std::int64_t root = t.Person(QStringLiteral("R r"), QStringLiteral("M"));
  std::vector<std::int64_t> kids;
  for (int i = 0; i < 2000; ++i) kids.push_back(t.Person(QStringLiteral("K k"), QStringLiteral("M")));
  const std::int64_t fam = t.Family(root, 0, {});
  // The 2000 child links are set directly on the family and on each child's FAMC.
  t.m.aFam[std::size_t(fam)].CHIL = kids;
  for (std::int64_t k : kids) t.m.aIndi[std::size_t(k)].FAMC = fam;
  int calls = 0;
  TFanList list;
  // The callback allows the first call and refuses the second, so the build ends after exactly two
  // calls.
  ASSERT_TRUE(FillTree2(t.m, list, Id(root), TFanListOptions{}, [&](std::int64_t) { return ++calls < 2; }));
  EXPECT_EQ(calls, 2);
  // Entry 300 was filled before the stop, while the last entry was never reached.
  EXPECT_FALSE(list.aPers2[300].Name.isEmpty());
  EXPECT_TRUE(list.aPers2.back().Name.isEmpty());
  calls = 0;
  std::vector<TPers2> scheme;
  TTreeNodes nodes;
  // The same stop ends the scheme build, leaving its last entry unnamed.
  ASSERT_TRUE(SxPotGedcom(t.m, scheme, nodes, Id(root), TDescendantOptions{}, [&](std::int64_t) { return ++calls < 2; }));
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(scheme.back().Name.isEmpty());
}

}  // namespace

namespace {

// Each link once, in the order of its first copy: in short lists, across the change to the hash set a
// list of many links makes, and for copies that come back after others.
TEST(DescendantLists, DistinctLinksKeepTheFirstOrder) {
  std::vector<std::int64_t> many, manyTwice, manyBackwards;
  // Since 101 is prime and 7 shares no factor with it, i*7 mod 101 gives each value 1..100 once,
  // in a scrambled order (i=1 gives 7, i=15 gives 4).
  for (std::int64_t i = 1; i <= 100; ++i) many.push_back(i * 7 % 101);
  manyTwice = many;
  manyTwice.insert(manyTwice.end(), many.begin(), many.end());
  // The same values in reverse, so every copy in manyThenBackwards repeats an earlier one.
  for (std::int64_t i = 100; i >= 1; --i) manyBackwards.push_back(i * 7 % 101);
  std::vector<std::int64_t> interleaved;  // 5, 5, 6, 5, 7, 6, ... over both kinds of check
  // Each triple is 5+i, 5+i/2 and 5. The last two always repeat earlier values, so the first
  // copies are 5, 6, 7 and so on up to 84.
  for (std::int64_t i = 0; i < 80; ++i) interleaved.insert(interleaved.end(), {5 + i, 5 + i / 2, 5});
  std::vector<std::int64_t> interleavedOnce;
  for (std::int64_t i = 0; i < 80; ++i) interleavedOnce.push_back(5 + i);
  std::vector<std::int64_t> manyThenBackwards = many;
  manyThenBackwards.insert(manyThenBackwards.end(), manyBackwards.begin(), manyBackwards.end());
  const struct {
    std::vector<std::int64_t> links, expected;
  } cases[] = {
      {{}, {}},
      {{4}, {4}},
      {{4, 4, 4}, {4}},
      {{1, 2, 1, 3, 2, 0, 0, -1}, {1, 2, 3, 0, -1}},
      {many, many},
      {manyTwice, many},
      {manyThenBackwards, many},
      {interleaved, interleavedOnce},
  };
  // The case index is streamed so a failure names its case.
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(DistinctLinks(cases[i].links), cases[i].expected) << i;
}

// A person who lists his family a million times and a family that lists a child a million times give the
// scheme and the fan of the same tree with each link once: a repeated link counts once, and reading the
// repetitions takes time in proportion to them (a pairwise check of the copies would not finish).
TEST(DescendantLists, AMillionTimesRepeatedLinkShowsAsOneLink) {
  // Builds a Family3 whose FAMS lists and child lists hold every link copies times, each copy next
  // to the original.
  const auto build = [](std::size_t copies) {
    auto t = std::make_unique<Family3>();
    Model& m = t->m;
    for (const std::int64_t p : {t->r, t->a}) {
      std::vector<std::int64_t>& fams = m.aIndi[std::size_t(p)].FAMS;
      // Checks the fixture's precondition that each of R and A has exactly one family before it is
      // repeated.
      EXPECT_EQ(fams.size(), 1u);
      fams.assign(copies, fams.front());
    }
    for (TFAM& f : m.aFam)
      if (!f.CHIL.empty()) {
        std::vector<std::int64_t> repeated;
        repeated.reserve(f.CHIL.size() * copies);
        for (const std::int64_t c : f.CHIL) repeated.insert(repeated.end(), copies, c);
        f.CHIL = std::move(repeated);
      }
    return t;
  };
  // With a million copies, R's family holds two million child links; a builder that compared
  // copies pairwise would not finish.
  const std::unique_ptr<Family3> once = build(1), many = build(1000000);

  for (const TNumbering numbering : {TNumbering::Sequential, TNumbering::DAboville}) {
    TDescendantOptions o;
    o.Numbering = numbering;
    std::vector<TPers2> listOnce, listMany;
    TTreeNodes treeOnce, treeMany;
    ASSERT_TRUE(SxPotGedcom(once->m, listOnce, treeOnce, Id(once->r), o));
    ASSERT_TRUE(SxPotGedcom(many->m, listMany, treeMany, Id(many->r), o));
    ASSERT_EQ(treeMany.Count(), treeOnce.Count());
    // The repeated tree must match the plain one node for node, in text, state and child order.
    EXPECT_EQ(treeOnce.Count(), 9);  // the root, 3 spouses and 5 descendants
    for (int i = 0; i < treeOnce.Count(); ++i) {
      EXPECT_EQ(treeMany[i].Text, treeOnce[i].Text) << i;
      EXPECT_EQ(treeMany[i].StateImage, treeOnce[i].StateImage) << i;
      EXPECT_EQ(treeMany[i].Children, treeOnce[i].Children) << i;
    }
  }
  for (const int type : {0, 3, 4}) {
    TFanListOptions o;
    o.FanType = type;
    TFanList fanOnce, fanMany;
    ASSERT_TRUE(FillTree2(once->m, fanOnce, Id(once->r), o));
    ASSERT_TRUE(FillTree2(many->m, fanMany, Id(many->r), o));
    ASSERT_EQ(fanMany.aPers2.size(), fanOnce.aPers2.size());
    // The fan has no spouse entries, so it holds 6 persons, not the scheme's 9; ids, parents and
    // angles must match entry for entry.
    EXPECT_EQ(fanOnce.aPers2.size(), 6u);  // the root and 5 descendants
    for (std::size_t i = 0; i < fanOnce.aPers2.size(); ++i) {
      EXPECT_EQ(fanMany.aPers2[i].ID, fanOnce.aPers2[i].ID) << i;
      EXPECT_EQ(fanMany.aPers2[i].nPP, fanOnce.aPers2[i].nPP) << i;
      EXPECT_EQ(fanMany.aPers2[i].iPot, fanOnce.aPers2[i].iPot) << i;
      EXPECT_EQ(fanMany.aCoord[i].rAn1, fanOnce.aCoord[i].rAn1) << i;
      EXPECT_EQ(fanMany.aCoord[i].rAn2, fanOnce.aCoord[i].rAn2) << i;
    }
  }
}

}  // namespace
