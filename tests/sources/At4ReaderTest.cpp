// The ".at4" reader: generated trees read back to their expected dump, the same tree as GEDCOM, the date
// converter, the family rules against a linear scan, stopping, and damaged or foreign files.
#include "ScriptedDialogs.h"
#include "sources/readers/At4Reader.h"

#include "DatabaseCheck.h"
#include "sources/groupedit/At4Layout.h"

#include "app/core/GDate.h"
#include "app/core/GedcomReader.h"
#include "app/core/ModelDump.h"
#include "sources/readers/DbValues.h"
#include "sources/readers/FamilyTreeFile.h"
#include "platform/EngineDialogs.h"
#include "tools/At4Synth.h"

#include "engine/components/NRDLocalCursor.h"
#include "engine/foundation/NRDText.h"
#include "engine/storage/records/NRDFieldManager.h"
#include "engine/storage/tables/NRDTableCheck.h"


#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <functional>
#include <map>

namespace {

const TDateContext kToday = TDateContext::ForDate(QDate(2026, 5, 17));

class At4Reader : public ::testing::Test {
 protected:
  Model Read(const QString& path, const GedProgress& progress = {}) {
    Model m;
    TAt4Reader(m, dm_, kToday).At4_Indi(path, progress);
    return m;
  }
  QString Path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }
  // A tree of 200 persons written to path and opened: its role query's rows (see RoleQueryLines).
  std::vector<std::string> OpenRolesTree(const QString& path) {
    at4synth::WriteAt4(at4synth::MakeTree(200, 3), path.toStdString());
    dm_.dbAT4.SetDatabaseFileName(path.toStdString());
    dm_.dbAT4.Open();
    return RoleQueryLines();
  }
  // The rows of the module's role query on the open database, one "a|b|..." line each, "-" for NULL.
  std::vector<std::string> RoleQueryLines() {
    std::vector<std::string> lines;
    dm_.Query_TMP.SetSQL(TDataModule2::kRoleSQL);
    dm_.Query_TMP.Open();
    for (; !dm_.Query_TMP.Eof(); dm_.Query_TMP.Next()) {
      std::string line;
      for (int c = 0; c < 8; ++c) {
        const nrd::TField& f = dm_.Query_TMP.Fields(c);
        line += (c ? "|" : "") + (f.IsNull() ? std::string("-") : f.AsString());
      }
      lines.push_back(line);
    }
    dm_.Query_TMP.Close();
    return lines;
  }
  // The role table of the open database read into `rows`, as the reader reads it.
  void ReadRoleRows(const QString& path, TAt4RoleRows& rows) {
    nrd::TNRDTable t;
    t.SetDatabaseName(dm_.DatabaseName());
    t.SetTableName("EventDetails");
    t.Open();
    rows.Read(t, path);
    t.Close();
  }
  // The same lines of role rows made in memory.
  static std::vector<std::string> Lines(const TAt4RoleRows& rows) {
    std::vector<std::string> lines;
    for (std::size_t r = 0; r < rows.Size(); ++r) {
      std::string line;
      for (int c = 0; c < 8; ++c) line += (c ? "|" : "") + (rows.Null(r, c) ? std::string("-") : rows.Show(r, c));
      lines.push_back(line);
    }
    return lines;
  }

  QTemporaryDir dir_;
  TDataModule2 dm_;
};

}  // namespace

TEST_F(At4Reader, GeneratedTreeReadsBackToTheExpectedDump) {
  for (std::uint64_t seed : {1u, 5u}) {
    const at4synth::Tree tree = at4synth::MakeTree(300, seed);
    const QString path = Path("g.at4");
    at4synth::WriteAt4(tree, path.toStdString());
    const Model got = Read(path);
    const QString expected = DumpModel(at4synth::Expected(tree, kToday), kToday.today);
    const QString actual = DumpModel(got, kToday.today);
    ASSERT_EQ(actual.toStdString(), expected.toStdString()) << "seed " << seed;
    EXPECT_GT(got.FamilyCount(), 100);
    // The database stays open after a read, read-only; the work components are closed.
    EXPECT_TRUE(dm_.dbAT4.Connected());
    EXPECT_TRUE(dm_.dbAT4.ReadOnly());
    EXPECT_FALSE(dm_.Query_.Active());
    EXPECT_FALSE(dm_.Query_TMP.Active());
    EXPECT_FALSE(dm_.Table_Values.Active());
    dm_.CloseAll();
  }
}

// ---------------------------------------------------------------- dates

TEST(At4Date, ShortTextsOfEveryTypeBecomeTheModelsDate) {
  const struct {
    const char* shortText;
    int d, m, y, type;
    bool julian, bc;
    const char *norm, *orig, *sort1, *sort2, *years, *stype;
    bool day;  // DDATE is a day
  } cases[] = {
      {"?.03.1900", 0, 3, 1900, 0, false, false, "??.03.1900", " MAR 1900", "19000300", "19000399", "1900", "", false},
      {"~12.03.1900", 12, 3, 1900, 1, false, false, "~12.03.1900", "ABT 12 MAR 1900", "19000312", "19000312", "1900", "ABT", false},
      {"5.3.1900", 5, 3, 1900, 0, false, false, "05.03.1900", "05 MAR 1900", "19000305", "19000305", "1900", "", true},
      {"03.1900", 0, 3, 1900, 0, false, false, "??.03.1900", " MAR 1900", "19000300", "19000399", "1900", "", false},
      {"12.?.1900", 12, 0, 1900, 0, false, false, "12.??.1900", "12..1900", "19000012", "19009912", "1900", "", false},
      // An unknown year is not the year 0000 (nor a day of it): the date has no year to show.
      {"12.03.?", 12, 3, 0, 0, false, false, "", "", "00000000", "20260517", "", "", false},
      {"<12.03.1900", 12, 3, 1900, 2, false, false, "<12.03.1900", "BEF 12 MAR 1900", "00000000", "19000312", "1900", "BEF", false},
      {">1900", 0, 0, 1900, 3, false, false, ">1900", "AFT 1900", "19000000", "20260517", "1900", "AFT", false},
      {"12.03.1900..05.04.1902", 12, 3, 1900, 4, false, false, "12.03.1900..05.04.1902", "BET 12 MAR 1900 AND 05.04.1902",
       "19000312", "19020405", "1900", "BET", true},  // the day its first ten characters name
      {"1900(1901)", 0, 0, 1900, 5, false, false, "1900(1901)", "1900 OR 1901", "19000000", "19019999", "1900", "OR", false},
      {"~1900", 0, 0, 1900, 7, false, false, "~1900", "EST 1900", "19000000", "19009999", "1900", "EST", false},
      {"1900-1905", 0, 0, 1900, 8, false, false, "1900-1905", "FROM 1900 TO 1905", "19000000", "19059999", "1900", "FROM", false},
      {"01.02.1700", 1, 2, 1700, 0, true, false, "01.02.1700", "@#DJULIAN@ 01 FEB 1700", "17000201", "17000201", "1700", "", true},
      {"500", 0, 0, 500, 0, false, true, "500", "500", "-5000000", "-5009999", "-500", "B.C.", false},
      {"", 0, 0, 0, 0, false, false, "?", "", "00000000", "20260517", "", "", false},
      {"abc", 0, 0, 0, 0, false, false, "", "", "00000000", "20260517", "", "", false},
  };
  for (const auto& c : cases) {
    const TDATES d = dbvalues::At4Date(QString::fromUtf8(c.shortText), c.d, c.m, c.y, c.type, c.julian, c.bc, kToday);
    const std::string w = c.shortText;
    EXPECT_EQ(d.NORM.toStdString(), c.norm) << w;
    EXPECT_EQ(d.ORIG.toStdString(), c.orig) << w;
    EXPECT_EQ(d.SORT1.toStdString(), c.sort1) << w;
    EXPECT_EQ(d.SORT2.toStdString(), c.sort2) << w;
    EXPECT_EQ(d.YEARS.toStdString(), c.years) << w;
    EXPECT_EQ(d.STYPE.toStdString(), c.stype) << w;
    EXPECT_EQ(d.DDATE != kUnknownDate, c.day) << w;
    EXPECT_TRUE(d.CALEN.isEmpty()) << w;
  }
}

namespace {

// The text of a pattern whose numbered places take the numbers in turn: each number goes into every place
// of the lowest number left (as QString::arg does), and a number without a place is left out (where
// QString::arg would warn once per missing place: tens of thousands of lines in this test's log).
QString FillPlaces(const char* pattern, std::initializer_list<int> numbers) {
  QString text = QString::fromLatin1(pattern);
  for (const int n : numbers)
    for (char place = '1'; place <= '9'; ++place) {
      const QString marker = QStringLiteral("%") + QLatin1Char(place);
      if (!text.contains(marker)) continue;
      text.replace(marker, QString::number(n));
      break;
    }
  return text;
}

}  // namespace

// The short way for exact dates gives what the general rules give, field by field, over the numbers at
// and around its bounds, short texts of three parts or not (with blanks, "?" and other symbols), the
// other types and both flags.
TEST(At4Date, ExactDatesTakeAShortWayWithTheSameResult) {
  const char* const texts[] = {"%1.%2.%3", " %1.%2.%3 ", "%1.%2", "%3", "?.%2.%3", "%1.?.%3", "~%1.%2.%3", "%1.%2.%3.", ""};
  int shortWays = 0;
  for (const char* text : texts)
    for (int d : {0, 1, 9, 10, 29, 31, 32})
      for (int m : {0, 1, 2, 9, 12, 13})
        for (int y : {-1, 0, 1, 99, 999, 1000, 1900, 2026, 9999, 10000}) {
          const QString shortText = FillPlaces(text, {d, m, y});
          for (int type : {0, 1, 4, 8})
            for (int flags = 0; flags < 4; ++flags) {
              const bool julian = flags & 1, bc = flags & 2;
              const TDATES a = dbvalues::At4Date(shortText, d, m, y, type, julian, bc, kToday);
              const TDATES b = dbvalues::At4DateByRules(shortText, d, m, y, type, julian, bc, kToday);
              // The case, made only when an assertion fails and says it.
              const auto w = [&] {
                return shortText.toStdString() + " type " + std::to_string(type) + " flags " + std::to_string(flags);
              };
              ASSERT_EQ(a.NORM, b.NORM) << w();
              ASSERT_EQ(a.ORIG, b.ORIG) << w();
              ASSERT_EQ(a.SORT1, b.SORT1) << w();
              ASSERT_EQ(a.SORT2, b.SORT2) << w();
              ASSERT_EQ(a.YEARS, b.YEARS) << w();
              ASSERT_EQ(a.STYPE, b.STYPE) << w();
              ASSERT_EQ(a.STYPE.isNull(), b.STYPE.isNull()) << w();
              ASSERT_EQ(a.DDATE, b.DDATE) << w();
              ASSERT_EQ(a.CALEN, b.CALEN) << w();
              shortWays += type == 0 && !bc && d >= 1 && d <= 31 && m >= 1 && m <= 12 && y >= 1 && y <= 9999;
            }
        }
  EXPECT_GT(shortWays, 500);
}

// ---------------------------------------------------------------- families

namespace {

// The family pass as a scan over all persons from index 1 for every row (the rules TAt4FamilyBuilder
// keeps with its id map).
struct LinearFamilies {
  explicit LinearFamilies(Model& model) : m(model) {}
  Model& m;
  QString previous;
  std::int64_t f = 0;
  std::int64_t Family(const QString& a, const QString& b) {
    const QString key = a + u' ' + b;
    if (key != previous) {
      m.aFam.emplace_back();
      f = m.FamilyCount();
      m.aFam.back().FAM = key;
      previous = key;
    }
    return f;
  }
  void Child(const QString& father, const QString& mother, const QString& child) {
    if (father.isEmpty() && mother.isEmpty()) return;
    TFAM& fam = m.aFam[std::size_t(Family(father, mother))];
    int found = (fam.HUSB != 0 || father.isEmpty()) + (fam.WIFE != 0 || mother.isEmpty());
    for (std::int64_t i = 1; i <= m.PersonCount() && found < 3; ++i) {
      TINDI& p = m.aIndi[std::size_t(i)];
      if (p._UID == child) {
        fam.CHIL.push_back(i), p.FAMC = f, ++found;
      } else if (p._UID == father && fam.HUSB == 0) {
        fam.HUSB = i, p.FAMS.push_back(f), ++found;
      } else if (p._UID == mother && fam.WIFE == 0) {
        fam.WIFE = i, p.FAMS.push_back(f), ++found;
      }
    }
  }
  void Couple(const QString& husband, const QString& wife) {
    if (husband.isEmpty() && wife.isEmpty()) return;
    TFAM& fam = m.aFam[std::size_t(Family(husband, wife))];
    fam.MARR = QStringLiteral("x");
    if (fam.HUSB != 0) return;
    int found = 0;
    for (std::int64_t i = 1; i <= m.PersonCount() && found < 2; ++i) {
      TINDI& p = m.aIndi[std::size_t(i)];
      if (p._UID == husband) {
        fam.HUSB = i, p.FAMS.push_back(f), ++found;
      } else if (p._UID == wife && fam.WIFE == 0) {
        fam.WIFE = i, p.FAMS.push_back(f), ++found;
      }
    }
  }
};

}  // namespace

TEST(At4Families, TheIdMapKeepsTheRulesOfTheLinearScan) {
  // Few ids over many persons: repeated ids, persons without an id, a father who is his own child's id,
  // rows of one key in runs.
  std::uint64_t s = 12345;
  const auto rnd = [&s](int n) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return int((s >> 33) % std::uint64_t(n));
  };
  // Ids of plain letters and of others (a Cyrillic letter, a letter above 255 whose UTF-16 bytes are
  // those of the two-letter id "\x16\x04", and 255 itself): each id stays itself.
  const QString prefixes[] = {QStringLiteral("I"), QString(QChar(0x416)), QString(QChar(0x16)) + QChar(0x04),
                              QString(QChar(0xFF))};
  const auto name = [&prefixes](int k) { return prefixes[k % 4] + QString::number(k / 4); };
  for (int round = 0; round < 200; ++round) {
    Model a, b;
    a.Clear(), b.Clear();
    const int persons = 1 + rnd(25), ids = 1 + rnd(12);
    for (int i = 0; i < persons; ++i) {
      TINDI p;
      p._UID = rnd(8) == 0 ? QString() : name(rnd(ids));  // a person without an id meets a row without one
      a.aIndi.push_back(p);
      b.aIndi.push_back(p);
    }
    TAt4FamilyBuilder fast(a);
    LinearFamilies slow(b);
    const auto id = [&]() { return rnd(5) == 0 ? QString() : name(rnd(ids + 2)); };
    QString father = id(), mother = id();
    for (int row = 0; row < 60; ++row) {
      if (rnd(4) == 0) father = id(), mother = id();
      if (rnd(3) == 0) {
        fast.CoupleRow(father, mother, true);
        slow.Couple(father, mother);
      } else {
        const QString child = id();
        fast.ChildRow(father, mother, child);
        slow.Child(father, mother, child);
      }
    }
    ASSERT_EQ(DumpModel(a, kToday.today).toStdString(), DumpModel(b, kToday.today).toStdString()) << "round " << round;
  }
}

TEST(At4Families, RowsOfStoredIdsKeepTheRulesOfTheLinearScan) {
  // The rows as the reader gives them: ids as stored single-byte texts with their first persons, the
  // father and mother marked when they repeat the row before. Ids of plain letters and of others through
  // the code page: "\xC6" is a letter above 255 whose UTF-16 bytes are those of the two-letter id
  // "\x16\x04", and "\xFF" another such letter.
  std::uint64_t s = 777;
  const auto rnd = [&s](int n) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return int((s >> 33) % std::uint64_t(n));
  };
  const std::string prefixes[] = {"I", "\xC6", std::string("\x16\x04"), "\xFF"};
  const auto name = [&prefixes](int k) { return prefixes[k % 4] + std::to_string(k / 4); };
  const auto wide = [](const std::string& ansi) { return QString::fromStdU16String(nrd::AnsiToWide(ansi)); };
  for (int round = 0; round < 200; ++round) {
    Model a, b;
    a.Clear(), b.Clear();
    const int persons = 1 + rnd(25), ids = 1 + rnd(12);
    std::vector<std::string> stored;
    for (int i = 0; i < persons; ++i) {
      stored.push_back(rnd(8) == 0 ? std::string() : name(rnd(ids)));
      TINDI p;
      p._UID = wide(stored.back());
      a.aIndi.push_back(p);
      b.aIndi.push_back(p);
    }
    TAt4FamilyBuilder fast(a, stored.size(), [&stored](std::size_t i, std::string& bytes) {
      return TAt4FamilyBuilder::AnsiIdBytes(stored[i - 1], bytes);
    });
    LinearFamilies slow(b);
    std::deque<std::string> texts;  // the rows' ids, which the rows point to
    const auto id = [&]() -> const std::string& { return texts.emplace_back(rnd(5) == 0 ? std::string() : name(rnd(ids + 2))); };
    const std::string* father = &id();
    const std::string* mother = &id();
    const std::string *lastFather = nullptr, *lastMother = nullptr;
    for (int row = 0; row < 60; ++row) {
      if (rnd(4) == 0) {
        // Sometimes the same ids again, as other texts.
        father = rnd(3) == 0 ? &texts.emplace_back(*father) : &id();
        mother = rnd(3) == 0 ? &texts.emplace_back(*mother) : &id();
      }
      const std::string& child = id();
      TAt4FamilyBuilder::Row r{father, mother, fast.First(*father), fast.First(*mother), fast.First(child),
                               father->empty(), mother->empty(),
                               lastFather != nullptr && *lastFather == *father && *lastMother == *mother};
      lastFather = father, lastMother = mother;
      if (rnd(3) == 0) {
        fast.CoupleRow(r, true);
        slow.Couple(wide(*father), wide(*mother));
      } else {
        fast.ChildRow(r);
        slow.Child(wide(*father), wide(*mother), wide(child));
      }
    }
    ASSERT_EQ(DumpModel(a, kToday.today).toStdString(), DumpModel(b, kToday.today).toStdString()) << "round " << round;
  }
}

// The role rows made in memory are the rows of the module's role query, in its order.
TEST_F(At4Reader, RoleRowsInMemoryAreTheQuerysRows) {
  const QString path = Path("roles.at4");
  const std::vector<std::string> query = OpenRolesTree(path);
  TAt4RoleRows rows;
  ReadRoleRows(path, rows);
  ASSERT_TRUE(rows.Make(1000000));
  const std::vector<std::string> memory = Lines(rows);
  EXPECT_GT(memory.size(), 200u);
  EXPECT_EQ(memory, query);
  dm_.CloseAll();
}

// The role table read in two parts and joined (as a large table is read on two threads) gives the query's
// rows too: the second part numbers its er_id texts in the order it meets them, and the join numbers them
// again among the first part's.
TEST_F(At4Reader, RoleRowsReadInTwoPartsAreTheQuerysRows) {
  const QString path = Path("roles.at4");
  const std::vector<std::string> query = OpenRolesTree(path);
  TAt4RoleRows first, second;
  ReadRoleRows(path, first);
  const std::size_t all = first.roles.size();
  // The second part starts at the first row whose er_id differs from the first row's: the two parts then
  // number their texts in different orders.
  std::size_t k = 1;
  while (k < all && first.Er(first.roles[k]) == first.Er(first.roles[0])) ++k;
  ASSERT_LT(k, all);
  {
    nrd::TNRDTable t;
    t.SetDatabaseName(dm_.DatabaseName());
    t.SetTableName("EventDetails");
    t.Open();
    t.First();
    for (std::size_t i = 0; i < k; ++i) t.Next();
    second.Read(t, path);
    t.Close();
  }
  first.roles.resize(k);
  ASSERT_EQ(first.roles.size() + second.roles.size(), all);
  first.Append(std::move(second));
  EXPECT_TRUE(second.roles.empty());
  ASSERT_TRUE(first.Make(1000000));
  EXPECT_EQ(Lines(first), query);
  dm_.CloseAll();
}

// The same on a hand-made role table whose rows tie and repeat where the query's order and its union
// decide: children of one father, mother and father's order in events listed apart (they keep the order
// of their role rows), NULL orders, persons and events without an id, an event id equal to a child's id,
// one father or mother in several families and orders, a repeated role row, two fathers of one child,
// ids that differ in case only, witnesses and other roles.
TEST_F(At4Reader, RoleRowsInMemoryAreTheQuerysRowsAlsoWhereRowsTie) {
  struct R {
    const char *p, *e, *er;
    int ord;  // -1: NULL
  };
  const R table[] = {
      {"c1", "E1", "1", -1}, {"f1", "E1", "2", 1},  {"m1", "E1", "3", 2},  {"C1", "E1", "1", 0},
      {"c1", "E1", "1", -1},  // the same child row twice: one row in the union
      {"c2", "E2", "1", 0},  {"f1", "E2", "2", 3},  {"F1", "E2", "2", -1}, {"w", "E2", "4", 0},
      {"c3", "E3", "1", 0},  {"m1", "E3", "3", -1}, {"f1", "c3", "5", 1},  {"m1", "c3", "6", 1},
      {"c4", nullptr, "1", 0}, {nullptr, "E4", "1", 0}, {"f1", "E4", "2", -1}, {"m1", "E4", "3", 1},
      {"f1", "E5", "5", -1}, {"m2", "E5", "6", 0},  {"m1", "E5", "6", 2},  {"x", "E6", "7", 0},
      {"c6", "E6", "1", 0},  {"f1", "E6", "2", 1},  {"m1", "E6", "3", 2},  {"c5", "E7", "1", 0},
      {"f1", "E7", "2", 1},  {"m1", "E7", "3", 2},  {nullptr, "E8", "5", 0}, {"m3", "E8", "6", 0},
  };
  // As written (ids ranked through their collation keys), and in capitals, where every id is plain and
  // ranked by its bytes ("c1" and "C1" then are one id).
  for (const bool capitals : {false, true}) {
  SCOPED_TRACE(capitals ? "capitals" : "as written");
  const auto text = [capitals](const char* t) {
    std::string s(t);
    if (capitals) std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return s;
  };
  const QString path = Path(capitals ? "ties-capitals.at4" : "ties.at4");
  {
    nrd::TNRDDatabase db;
    db.SetDatabaseName(capitals ? "at4tiesc" : "at4ties");
    db.SetDatabaseFileName(path.toStdString());
    db.CreateDatabase();
    db.Open();
    nrd::TNRDTable t;
    at4synth::detail::MakeTable(capitals ? "at4tiesc" : "at4ties", "EventDetails",
                                {{"id", nrd::aftString, 10}, {"p_id", nrd::aftString, 10}, {"e_id", nrd::aftString, 10},
                                 {"er_id", nrd::aftString, 10}, {"e_ord", nrd::aftSmallint, 0}},
                                {{"id", "id"}, {"e_id", "e_id"}, {"er_id", "er_id"}, {"srole", "p_id;er_id"}}, t);
    int id = 0;
    for (const R& r : table) {
      t.Append();
      t.FieldByName("id").SetAsString("R" + std::to_string(++id));
      if (r.p) t.FieldByName("p_id").SetAsString(text(r.p));
      if (r.e) t.FieldByName("e_id").SetAsString(text(r.e));
      t.FieldByName("er_id").SetAsString(r.er);
      if (r.ord >= 0) t.FieldByName("e_ord").SetAsInteger(r.ord);
      t.Post();
    }
    t.Close();
    db.Close();
  }
  dm_.dbAT4.SetDatabaseFileName(path.toStdString());
  dm_.dbAT4.Open();
  const std::vector<std::string> query = RoleQueryLines();
  TAt4RoleRows rows;
  ReadRoleRows(path, rows);
  ASSERT_TRUE(rows.Make(1000));
  const std::vector<std::string> memory = Lines(rows);
  EXPECT_EQ(memory, query);
  EXPECT_GE(memory.size(), 12u);
  dm_.CloseAll();
  }
}

// ---------------------------------------------------------------- the file stays as it was

namespace {

// The file's bytes and modification time, to see that a read left it alone.
struct FileState {
  QByteArray bytes;
  QDateTime modified;
  static FileState Of(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return {f.readAll(), QFileInfo(path).lastModified()};
  }
  bool operator==(const FileState& o) const { return bytes == o.bytes && modified == o.modified; }
};

// Sets a file's modification time an hour back, so that any write would move it.
void Age(const QString& path) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
}

}  // namespace

TEST_F(At4Reader, TheFileIsNeverWrittenByAReadAStoppedReadOrAFailedOne) {
  const QString good = Path("good.at4"), odd = Path("odd.at4");
  const at4synth::Tree tree = at4synth::MakeTree(120, 2);
  at4synth::WriteAt4(tree, good.toStdString());
  at4synth::Damage damage;
  damage.oddBlobOf = tree.persons[9].id.toStdString();  // person 10 has a long residence text
  at4synth::WriteAt4(tree, odd.toStdString(), "at4gen", damage);
  const QString bad = Path("bad.at4");  // records that disagree with their indexes
  ASSERT_TRUE(QFile::copy(good, bad));
  const std::string id = tree.persons[4].id.toStdString();
  ASSERT_TRUE(at4synth::ChangeRecordBytes(bad.toStdString(), "Values", "f_id", "P_10", "r_id", id, "P_10", id, "P_19"));
  Age(good);
  Age(odd);
  Age(bad);
  const FileState before = FileState::Of(good), oddBefore = FileState::Of(odd), badBefore = FileState::Of(bad);

  Model m = Read(good);
  EXPECT_EQ(m.PersonCount(), 120);
  dm_.CloseAll();
  EXPECT_TRUE(FileState::Of(good) == before);

  m = Read(good, [&m](std::int64_t pos, std::int64_t) {
    if (pos >= 30) m.AbortFlag = true;
  });
  dm_.CloseAll();
  EXPECT_TRUE(FileState::Of(good) == before);

  EXPECT_NO_THROW(Read(odd));  // read without its damaged value
  dm_.CloseAll();
  EXPECT_TRUE(FileState::Of(odd) == oddBefore);

  EXPECT_THROW(Read(bad), EAt4Read);
  dm_.CloseAll();
  EXPECT_TRUE(FileState::Of(bad) == badBefore);
}

TEST_F(At4Reader, AStopKeepsWholePersonsAndReadsNoFamilies) {
  const QString path = Path("stop.at4");
  at4synth::WriteAt4(at4synth::MakeTree(200, 4), path.toStdString());
  Model m;
  TAt4Reader reader(m, dm_, kToday);
  reader.At4_Indi(path, [&m](std::int64_t pos, std::int64_t max) {
    if (max > 0 && pos >= 50) m.AbortFlag = true;
  });
  EXPECT_TRUE(m.AbortFlag);
  EXPECT_EQ(m.PersonCount(), 49);  // the person of the row the stop was seen at is not added
  EXPECT_EQ(m.FamilyCount(), 0);
  const Model whole = Read(path);
  for (std::int64_t i = 1; i <= m.PersonCount(); ++i) {
    const TINDI& a = m.aIndi[std::size_t(i)];
    const TINDI& b = whole.aIndi[std::size_t(i)];
    EXPECT_EQ(a._UID, b._UID);
    EXPECT_EQ(a.FIO1, b.FIO1);
    EXPECT_EQ(a.BIRT_DATE.NORM, b.BIRT_DATE.NORM);
    EXPECT_TRUE(a.FAMS.empty());
  }
}

// A large tree is read by several threads at once (the persons in blocks, the families beside the scan of
// the values): the same tree as one pass over the rows gives, and a stop in either pass keeps what one
// pass would have kept at the row the stop was seen at.
TEST_F(At4Reader, ALargeTreeReadOnSeveralThreadsStopsAsOnePassWould) {
  const at4synth::Tree tree = at4synth::MakeTree(5000, 11);
  const QString path = Path("large.at4");
  at4synth::WriteAt4(tree, path.toStdString());
  const Model whole = Read(path);
  ASSERT_EQ(DumpModel(whole, kToday.today).toStdString(),
            DumpModel(at4synth::Expected(tree, kToday), kToday.today).toStdString());
  dm_.CloseAll();

  // Each pass starts with progress(0, rows).
  const auto stopAt = [](Model& m, int& pass, int stopPass, std::int64_t stopRow) {
    return [&m, &pass, stopPass, stopRow](std::int64_t pos, std::int64_t) {
      if (pos == 0) ++pass;
      if (pass == stopPass && pos >= stopRow) m.AbortFlag = true;
    };
  };
  // In the person pass, past the first blocks of rows: the persons before the row, whole, no families.
  Model persons;
  int pass = 0;
  TAt4Reader(persons, dm_, kToday).At4_Indi(path, stopAt(persons, pass, 1, 3000));
  dm_.CloseAll();
  ASSERT_EQ(persons.PersonCount(), 2999);
  EXPECT_EQ(persons.FamilyCount(), 0);
  for (std::int64_t i = 1; i <= persons.PersonCount(); ++i) {
    const TINDI& a = persons.aIndi[std::size_t(i)];
    const TINDI& b = whole.aIndi[std::size_t(i)];
    ASSERT_EQ(a._UID, b._UID) << i;
    EXPECT_EQ(a.INDI, b.INDI);
    EXPECT_EQ(a.GIVN, b.GIVN);
    EXPECT_EQ(a.NOTE, b.NOTE);
    EXPECT_EQ(a.BIRT_DATE.NORM, b.BIRT_DATE.NORM);
    EXPECT_EQ(a.DEAT_PLAC, b.DEAT_PLAC);
    EXPECT_TRUE(a.FAMS.empty());
    EXPECT_EQ(a.FAMC, 0);
  }

  // In the family pass: every person, and the families of the role rows before the row alone.
  Model families;
  pass = 0;
  TAt4Reader(families, dm_, kToday).At4_Indi(path, stopAt(families, pass, 2, 3000));
  EXPECT_EQ(pass, 2);
  ASSERT_EQ(families.PersonCount(), whole.PersonCount());
  TAt4RoleRows rows;
  ReadRoleRows(path, rows);
  dm_.CloseAll();
  ASSERT_TRUE(rows.Make(1000000));
  ASSERT_GT(rows.Size(), 3000u);
  Model expected = whole;
  expected.aFam.resize(1);
  for (TINDI& p : expected.aIndi) p.FAMS.clear(), p.FAMC = 0;
  TAt4FamilyBuilder builder(expected);
  for (std::size_t r = 0; r + 1 < 3000; ++r) {
    const QString father = QString::fromStdString(rows.Text(r, 0)), mother = QString::fromStdString(rows.Text(r, 3));
    if (rows.Couple(r))
      builder.CoupleRow(father, mother, !rows.Text(r, 6).empty());
    else
      builder.ChildRow(father, mother, QString::fromStdString(rows.Text(r, 6)));
  }
  ASSERT_GT(expected.FamilyCount(), 100);
  ASSERT_EQ(families.FamilyCount(), expected.FamilyCount());
  EXPECT_LT(families.FamilyCount(), whole.FamilyCount());
  int detailed = 0;
  for (std::int64_t f = 1; f <= families.FamilyCount(); ++f) {
    const TFAM& a = families.aFam[std::size_t(f)];
    const TFAM& b = expected.aFam[std::size_t(f)];
    ASSERT_EQ(a.FAM, b.FAM) << f;
    EXPECT_EQ(a.HUSB, b.HUSB);
    EXPECT_EQ(a.WIFE, b.WIFE);
    EXPECT_EQ(a.CHIL, b.CHIL);
    EXPECT_EQ(a.MARR, b.MARR);
    // A marriage's details come from its couple row: the whole read's, or none when that row came later.
    const TFAM& w = whole.aFam[std::size_t(f)];
    EXPECT_TRUE(a.MARR_PLAC.isEmpty() || a.MARR_PLAC == w.MARR_PLAC) << f;
    EXPECT_TRUE(a.MARR_DATE.NORM.isEmpty() || a.MARR_DATE.NORM == w.MARR_DATE.NORM) << f;
    detailed += a.MARR_PLAC.isEmpty() ? 0 : 1;
  }
  EXPECT_GT(detailed, 0);
  for (std::int64_t i = 1; i <= families.PersonCount(); ++i) {
    EXPECT_EQ(families.aIndi[std::size_t(i)].FAMS, expected.aIndi[std::size_t(i)].FAMS) << i;
    EXPECT_EQ(families.aIndi[std::size_t(i)].FAMC, expected.aIndi[std::size_t(i)].FAMC) << i;
  }
}

// ---------------------------------------------------------------- files that are no family tree

namespace {

EAt4Read::Kind KindOf(const std::function<void()>& read, QString* message = nullptr) {
  try {
    read();
  } catch (const EAt4Read& e) {
    if (message) *message = e.Message();
    return e.What();
  }
  ADD_FAILURE() << "no error";
  return EAt4Read::ReadFailed;
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

}  // namespace

TEST_F(At4Reader, DamagedAndForeignFilesEndWithAClearMessage) {
  const at4synth::Tree tree = at4synth::MakeTree(60, 6);
  const QString good = Path("good.at4");
  at4synth::WriteAt4(tree, good.toStdString());
  QByteArray whole;
  {
    QFile f(good);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    whole = f.readAll();
  }
  QByteArray noise(64 * 1024, '\0');
  std::uint64_t s = 99;
  for (char& c : noise) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    c = char(s >> 56);
  }
  at4synth::Damage noSearch, noPersons;
  noSearch.noSearchIndex = true;
  noPersons.noPersons = true;
  {
    nrd::TNRDDatabase other;  // a database of the engine with no genealogy table
    other.SetDatabaseName("other");
    other.SetDatabaseFileName(Path("other.at4").toStdString());
    other.SetSilentMode(true);
    other.CreateDatabase();
  }
  at4synth::WriteAt4(tree, Path("nosearch.at4").toStdString(), "at4gen", noSearch);
  at4synth::WriteAt4(tree, Path("nopersons.at4").toStdString(), "at4gen", noPersons);
  WriteBytes(Path("noise.at4"), noise);
  WriteBytes(Path("empty.at4"), QByteArray());
  WriteBytes(Path("text.at4"), QByteArray("0 HEAD\n1 CHAR UTF-8\n0 TRLR\n"));
  WriteBytes(Path("half.at4"), whole.left(whole.size() / 2));
  WriteBytes(Path("head.at4"), whole.left(300));

  const struct {
    const char* name;
    std::vector<EAt4Read::Kind> kinds;  // what the message may say
    const char* detail;                 // a text the message names
  } cases[] = {
      {"missing.at4", {EAt4Read::OpenFailed}, ""},
      {"noise.at4", {EAt4Read::NotDatabase}, ""},
      {"empty.at4", {EAt4Read::NotDatabase}, ""},
      {"text.at4", {EAt4Read::NotDatabase}, ""},
      {"head.at4", {EAt4Read::NotDatabase, EAt4Read::Damaged}, ""},
      {"half.at4", {EAt4Read::Damaged, EAt4Read::ReadFailed, EAt4Read::NotDatabase}, ""},
      {"other.at4", {EAt4Read::NotFamilyTree}, "Persons"},
      {"nopersons.at4", {EAt4Read::NotFamilyTree}, "Persons"},
      {"nosearch.at4", {EAt4Read::NotFamilyTree}, "Values.search"},
  };
  for (const auto& c : cases) {
    const QString path = Path(c.name);
    const bool exists = QFileInfo::exists(path);
    const FileState before = exists ? FileState::Of(path) : FileState{};
    QString message;
    const EAt4Read::Kind kind = KindOf([&] { Read(path); }, &message);
    EXPECT_NE(std::find(c.kinds.begin(), c.kinds.end(), kind), c.kinds.end()) << c.name << ": " << message.toStdString();
    EXPECT_TRUE(message.contains(path)) << c.name << ": " << message.toStdString();
    EXPECT_TRUE(message.contains(QString::fromLatin1(c.detail))) << c.name << ": " << message.toStdString();
    dm_.CloseAll();
    if (exists) {
      EXPECT_TRUE(FileState::Of(path) == before) << c.name;
    }
  }
  // After all that the module reads a sound file again.
  EXPECT_EQ(Read(good).PersonCount(), 60);
}

namespace {

// What nrd-check's check says of the file: true for sound, false for damaged (a file it cannot check at
// all fails the test).
bool FileIsSound(const QString& path) {
  const std::string verdict = CheckDatabase(path);
  EXPECT_EQ(verdict.rfind("cannot check", 0), std::string::npos) << verdict;
  return verdict == "ok";
}

}  // namespace

// Bytes of a record changed on disk (a failing disk, a copy cut short and mended by hand): the record no
// longer agrees with its index entries, and what the reader would take from it is not the tree. The
// reader says the file is damaged instead of showing a person without a first name or a family with
// another child. The file stays as it was.
TEST_F(At4Reader, RecordsThatDisagreeWithTheirIndexesAreDamage) {
  const at4synth::Tree tree = at4synth::MakeTree(60, 6);
  const QString good = Path("good.at4");
  at4synth::WriteAt4(tree, good.toStdString());
  const std::string person = tree.persons[9].id.toStdString();
  const at4synth::Family& fam = tree.families[2];
  ASSERT_FALSE(fam.children.empty());
  const std::string child = tree.persons[std::size_t(fam.children[0] - 1)].id.toStdString();
  const std::string other = tree.persons[std::size_t(fam.father - 1)].id.toStdString();
  ASSERT_EQ(child.size(), other.size());
  const struct {
    const char* name;
    const char *table, *column;
    std::string value;
    const char* column2;
    std::string value2, from, near, to;
  } cases[] = {
      // The first name's value under another code: the person would have no first name.
      {"name.at4", "Values", "f_id", "P_10", "r_id", person, "P_10", person, "P_19"},
      // A child's role row naming another person: the family would get another child.
      {"role.at4", "EventDetails", "p_id", child, "er_id", "1", child, "", other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = Path(c.name);
    ASSERT_TRUE(QFile::copy(good, path));
    ASSERT_TRUE(at4synth::ChangeRecordBytes(path.toStdString(), c.table, c.column, c.value, c.column2, c.value2, c.from,
                                            c.near, c.to));
    ASSERT_FALSE(FileIsSound(path));  // the file check calls it damaged
    const FileState before = FileState::Of(path);
    QString message;
    EXPECT_EQ(KindOf([&] { Read(path); }, &message), EAt4Read::Damaged) << message.toStdString();
    EXPECT_TRUE(message.contains(path)) << message.toStdString();
    EXPECT_TRUE(message.contains(QString::fromLatin1(c.table))) << message.toStdString();
    dm_.CloseAll();
    EXPECT_TRUE(FileState::Of(path) == before);
  }
  EXPECT_TRUE(FileIsSound(good));
  EXPECT_EQ(Read(good).PersonCount(), 60);
}

// One changed byte where a 10-character id ended (the zero after it): read as it lies, the id would have
// eleven characters, point nowhere, and the person's birth or death would vanish from the tree. A text
// longer than its column is damage: the reader says so, and the file check names the record.
TEST_F(At4Reader, ATextLongerThanItsColumnIsDamage) {
  for (const int persons : {60, 1500}) {  // read through the tables' data sets, and from the stored records
    const at4synth::Tree tree = at4synth::MakeTree(persons, 6);
    const QString good = Path("good.at4");
    QFile::remove(good);
    at4synth::WriteAt4(tree, good.toStdString());
    std::size_t k = 0;
    while (k < tree.persons.size() && !(tree.persons[k].birth && tree.persons[k].death)) ++k;
    ASSERT_LT(k, tree.persons.size());
    const at4synth::Person& p = tree.persons[k];
    ASSERT_EQ(p.death->id.size(), 10);
    for (const char* column : {"birth_id", "death_id"}) {
      SCOPED_TRACE(testing::Message() << persons << " persons, " << column);
      const QString path = Path(column) + QStringLiteral(".at4");
      QFile::remove(path);
      ASSERT_TRUE(QFile::copy(good, path));
      const std::string id = (std::strcmp(column, "birth_id") == 0 ? p.birth->id : p.death->id).toStdString();
      ASSERT_TRUE(at4synth::ChangeRecordBytes(path.toStdString(), "Persons", "id", p.id.toStdString(), nullptr, "",
                                              id + std::string(1, '\0'), "", id + "X"));
      const std::string verdict = CheckDatabase(path);
      EXPECT_NE(verdict.find("table Persons damaged"), std::string::npos) << verdict;
      EXPECT_NE(verdict.find(column), std::string::npos) << verdict;
      const FileState before = FileState::Of(path);
      QString message;
      EXPECT_EQ(KindOf([&] { Read(path); }, &message), EAt4Read::Damaged) << message.toStdString();
      EXPECT_TRUE(message.contains(path)) << message.toStdString();
      EXPECT_TRUE(message.contains(QString::fromLatin1(column))) << message.toStdString();
      dm_.CloseAll();
      EXPECT_TRUE(FileState::Of(path) == before);
    }
    EXPECT_TRUE(FileIsSound(good));
    EXPECT_EQ(Read(good).PersonCount(), persons);
    dm_.CloseAll();
  }
}

// A text value whose whole text has an odd number of bytes (no UTF-16 text) is damaged, not the tree: the
// value is left out and listed, and everything else reads as it would.
TEST_F(At4Reader, ATextThatIsNoUtf16IsLeftOutAndListed) {
  at4synth::Tree tree = at4synth::MakeTree(60, 6);
  std::size_t k = 0;
  while (k < tree.persons.size() && tree.persons[k].residenceText.size() < 120) ++k;
  ASSERT_LT(k, tree.persons.size());  // a person whose note is held whole in its BLOB
  at4synth::Damage odd;
  odd.oddBlobOf = tree.persons[k].id.toStdString();
  const QString path = Path("odd.at4");
  at4synth::WriteAt4(tree, path.toStdString(), "at4gen", odd);
  Model m;
  TAt4Reader reader(m, dm_, kToday);
  ASSERT_NO_THROW(reader.At4_Indi(path));
  ASSERT_EQ(reader.Skipped().size(), 1u);
  const TSkippedValue& v = reader.Skipped().front();
  EXPECT_EQ(v.key, QStringLiteral("At4BadText"));
  EXPECT_TRUE(v.Message().contains(path)) << v.Message().toStdString();
  EXPECT_TRUE(v.Message().contains(QStringLiteral("P_26 ") + tree.persons[k].id)) << v.Message().toStdString();
  tree.persons[k].residenceText.clear();
  EXPECT_EQ(DumpModel(m, kToday.today).toStdString(), DumpModel(at4synth::Expected(tree, kToday), kToday.today).toStdString());
  // The door hands the list on; a sound file gives none.
  std::vector<TSkippedValue> skipped;
  Model door;
  dm_.CloseAll();
  ASSERT_TRUE(LoadFamilyTree(door, path, {}, QString::fromUtf16(kDefaultNameTemplate), &skipped));
  EXPECT_EQ(skipped.size(), 1u);
  dm_.CloseAll();
  at4synth::WriteAt4(tree, path.toStdString());
  ASSERT_TRUE(LoadFamilyTree(door, path, {}, QString::fromUtf16(kDefaultNameTemplate), &skipped));
  EXPECT_TRUE(skipped.empty());
}

// Ids that point nowhere (a date, a place, a child that no row has) give empty texts, not errors.
TEST_F(At4Reader, IdsThatPointNowhereGiveEmptyTexts) {
  const at4synth::Tree tree = at4synth::MakeTree(400, 8);
  std::size_t dangling = 0, nowhere = 0, missing = 0;
  for (const auto& p : tree.persons)
    for (const auto* e : {p.birth ? &*p.birth : nullptr, p.death ? &*p.death : nullptr})
      if (e) dangling += e->danglingDate, nowhere += e->place == at4synth::Id('L', 999999);
  for (const auto& f : tree.families) missing += !f.missingChild.isEmpty();
  ASSERT_GT(dangling, 0u);
  ASSERT_GT(nowhere, 0u);
  ASSERT_GT(missing, 0u);
  const QString path = Path("dangling.at4");
  at4synth::WriteAt4(tree, path.toStdString());
  EXPECT_EQ(DumpModel(Read(path), kToday.today).toStdString(),
            DumpModel(at4synth::Expected(tree, kToday), kToday.today).toStdString());
}

// The persons come in the person query's order, also where ids tie (a repeated id, ids the collation
// finds equal, several without an id): a Persons table without an index, its rows in a chosen order, read
// by the reader and by the query. With single-byte ids the reader orders a scan of the table itself; with
// wide ones it runs the query.
TEST_F(At4Reader, PersonsComeInTheQuerysOrderAlsoWhereIdsTie) {
  const std::vector<std::pair<const char16_t*, const char16_t*>> persons = {
      {u"b", u"b"},     {u"B", u"B"},          {u"a", u"a"},      {nullptr, u"none 1"}, {u"dup", u"dup 1"},
      {u"a\x01", u"a1"}, {u"dup", u"dup 2"},    {u"A", u"A"},      {u"\u0430", u"cyr a"}, {u"10", u"10"},
      {u"9", u"9"},     {u"I000000002", u"i2"}, {nullptr, u"none 2"}, {u"I000000001", u"i1"}, {u"a-b", u"a-b"},
      {u"ab", u"ab"},   {u"\u0451", u"yo"},     {u"\u0435", u"ye"}};
  for (const nrd::TNRDAdvancedFieldType idType : {nrd::aftString, nrd::aftWideString}) {
    SCOPED_TRACE(idType == nrd::aftString ? "single-byte ids" : "wide ids");
    const QString path = Path("order.at4");
    at4synth::Damage noPersons;
    noPersons.noPersons = true;
    at4synth::WriteAt4(at4synth::MakeTree(30, 4), path.toStdString(), "at4gen", noPersons);
    {
      nrd::TNRDDatabase db;
      db.SetDatabaseName("at4order");
      db.SetDatabaseFileName(path.toStdString());
      db.Open();
      nrd::TNRDTable t;
      at4synth::detail::MakeTable("at4order", "Persons",
                                  {{"id", idType, 10}, {"fullname", nrd::aftWideString, 182}, {"isfav", nrd::aftBoolean, 0},
                                   {"sex", nrd::aftString, 1}, {"birth_id", nrd::aftString, 10}, {"death_id", nrd::aftString, 10}},
                                  {}, t);
      for (const auto& [id, name] : persons) {
        t.Append();
        if (id != nullptr) at4synth::detail::SetText(t, "id", QString::fromUtf16(id));
        at4synth::detail::SetText(t, "fullname", QString::fromUtf16(name));
        t.Post();
      }
      t.Close();
      db.Close();
    }
    std::vector<std::string> byReader, byQuery;
    const Model m = Read(path);
    for (std::int64_t i = 1; i <= m.PersonCount(); ++i)
      byReader.push_back((m.aIndi[std::size_t(i)]._UID + u'|' + m.aIndi[std::size_t(i)].FIO1).toStdString());
    dm_.Query_TMP.SetSQL(TDataModule2::kPersonSQL);
    dm_.Query_TMP.Open();
    for (; !dm_.Query_TMP.Eof(); dm_.Query_TMP.Next())
      byQuery.push_back(QString::fromStdU16String(dm_.Query_TMP.FieldByName("id").AsWideString() + u"|" +
                                                  dm_.Query_TMP.FieldByName("fio").AsWideString())
                            .toStdString());
    dm_.CloseAll();
    EXPECT_EQ(byReader, byQuery);
    ASSERT_EQ(byQuery.size(), persons.size());
    EXPECT_EQ(byQuery.front(), "|none 1");  // NULL first, ties in the table's order
    EXPECT_EQ(byQuery[1], "|none 2");
  }
}

// ---------------------------------------------------------------- passwords

TEST_F(At4Reader, AnEncryptedFileAsksForItsPasswordUntilRightOrCancelled) {
  const QString path = Path("secret.at4");
  at4synth::WriteAt4(at4synth::MakeTree(40, 9), path.toStdString(), "at4gen", {}, "tree-pass");
  Age(path);
  const FileState before = FileState::Of(path);
  {
    ScriptedDialogs dialogs({"wrong", "tree-pass"});
    platform::TEngineDialogs* old = platform::SetEngineDialogs(&dialogs);
    const Model m = Read(path);
    platform::SetEngineDialogs(old);
    EXPECT_EQ(dialogs.asked, 2);  // a wrong password asks again
    EXPECT_EQ(m.PersonCount(), 40);
  }
  dm_.CloseAll();
  dm_.dbAT4.SetPassword("");
  {
    ScriptedDialogs dialogs({"wrong", ""});
    platform::TEngineDialogs* old = platform::SetEngineDialogs(&dialogs);
    QString message;
    EXPECT_EQ(KindOf([&] { Read(path); }, &message), EAt4Read::NoPassword);
    platform::SetEngineDialogs(old);
    EXPECT_EQ(dialogs.asked, 2);
    EXPECT_TRUE(message.contains(QStringLiteral("паролем"))) << message.toStdString();
  }
  // Without dialogs (a tool) the read ends at once with the same message.
  dm_.CloseAll();
  dm_.dbAT4.SetPassword("");
  EXPECT_EQ(KindOf([&] { Read(path); }), EAt4Read::NoPassword);
  dm_.CloseAll();
  EXPECT_TRUE(FileState::Of(path) == before);
}

// ---------------------------------------------------------------- the same tree as GEDCOM

// The same tree read from GEDCOM gives the same persons, families and dates, except for the fields each
// format fills its own way: identifiers (INDI), the event id kept in BIRT_DATE.CALEN and DEAT_DATE.CALEN,
// SURN of a woman (GEDCOM: the birth surname), the GEDCOM date text ORIG (the ".at4" form is rebuilt
// from the display text), dates the GEDCOM twin leaves out (an unknown month, "one of two", B.C.), the
// sort keys and day of partial dates and ranges (the database's rules against the GEDCOM grammar's), the
// qualifier of "from ... to" ("FROM" against "FRO"), the full name FIO1 of a person without names (the
// database's own text) and a person's SEX other than M or F.
TEST_F(At4Reader, SameTreeAsGedcomGivesTheSamePersonsFamiliesAndDates) {
  const at4synth::Tree tree = at4synth::MakeTree(300, 3);
  const QString path = Path("twin.at4");
  at4synth::WriteAt4(tree, path.toStdString());
  const Model a = Read(path);
  Model g;
  Ged_IndiFromBytes(g, at4synth::Gedcom(tree));
  ASSERT_EQ(a.PersonCount(), g.PersonCount());
  ASSERT_EQ(a.FamilyCount(), g.FamilyCount());
  std::map<QString, std::int64_t> gById;  // "@I...@" -> index
  for (std::int64_t i = 1; i <= g.PersonCount(); ++i) gById[g.aIndi[std::size_t(i)].INDI.mid(1).chopped(1)] = i;
  std::map<QString, const at4synth::Event*> eventOf;
  for (const auto& p : tree.persons)
    for (const auto* e : {p.birth ? &*p.birth : nullptr, p.death ? &*p.death : nullptr})
      if (e) eventOf[e->id] = e;
  const auto inTwin = [&](const QString& event) {
    const auto it = eventOf.find(event);
    return it != eventOf.end() && it->second->date && !it->second->date->gedcom.isEmpty();
  };
  const auto uidA = [&](std::int64_t i) { return i ? a.aIndi[std::size_t(i)]._UID : QString(); };
  const auto uidG = [&](std::int64_t i) { return i ? g.aIndi[std::size_t(i)].INDI.mid(1).chopped(1) : QString(); };
  const auto sameDate = [](const TDATES& x, const TDATES& y, const QString& where) {
    EXPECT_EQ(x.NORM, y.NORM) << where.toStdString();
    EXPECT_EQ(x.YEARS, y.YEARS) << where.toStdString() << " " << x.NORM.toStdString();
    // A range "from ... to" is "FROM" here (the database's word), "FRO" in the GEDCOM grammar.
    if (x.STYPE != u"FROM") {
      EXPECT_EQ(x.STYPE, y.STYPE) << where.toStdString() << " " << x.NORM.toStdString();
    }
    if (x.STYPE.isEmpty() && x.DDATE != kUnknownDate) {
      EXPECT_EQ(x.DDATE, y.DDATE) << where.toStdString() << " " << x.NORM.toStdString();
      EXPECT_EQ(x.SORT1, y.SORT1) << where.toStdString();
      EXPECT_EQ(x.SORT2, y.SORT2) << where.toStdString();
    }
  };
  int dates = 0;
  for (std::int64_t i = 1; i <= a.PersonCount(); ++i) {
    const TINDI& p = a.aIndi[std::size_t(i)];
    ASSERT_TRUE(gById.count(p._UID)) << p._UID.toStdString();
    const TINDI& q = g.aIndi[std::size_t(gById[p._UID])];
    const std::string w = p._UID.toStdString();
    if (p.SEX == u"M" || p.SEX == u"F") {
      EXPECT_EQ(p.SEX, q.SEX) << w;
    }
    EXPECT_EQ(p.SURN1, q.SURN1) << w;
    EXPECT_EQ(p.SURN0, q.SURN0) << w;
    EXPECT_EQ(p.FIRS1, q.FIRS1) << w;
    EXPECT_EQ(p.PATR1, q.PATR1) << w;
    EXPECT_EQ(p.GIVN.trimmed(), q.GIVN.trimmed()) << w;
    // The database's full name of a person without names is its own (empty here); GEDCOM builds one.
    if (!p.SURN1.isEmpty()) {
      EXPECT_EQ(p.FIO1, q.FIO1) << w;
    }
    if (inTwin(p.BIRT_DATE.CALEN)) sameDate(p.BIRT_DATE, q.BIRT_DATE, p._UID + QStringLiteral(" birth")), ++dates;
    EXPECT_EQ(p.BIRT_PLAC, q.BIRT_PLAC) << w;
    EXPECT_EQ(p.BIRT_NOTE, q.BIRT_NOTE) << w;
    EXPECT_EQ(p.DEAT, q.DEAT) << w;
    if (inTwin(p.DEAT_DATE.CALEN)) sameDate(p.DEAT_DATE, q.DEAT_DATE, p._UID + QStringLiteral(" death")), ++dates;
    EXPECT_EQ(p.DEAT_PLAC, q.DEAT_PLAC) << w;
    EXPECT_EQ(p.DEAT_NOTE, q.DEAT_NOTE) << w;
    EXPECT_EQ(p.RESI_PLAC, q.RESI_PLAC) << w;
    EXPECT_EQ(p.NOTE, q.NOTE) << w;
    EXPECT_EQ(uidA(p.FAMC ? a.aFam[std::size_t(p.FAMC)].HUSB : 0), uidG(q.FAMC ? g.aFam[std::size_t(q.FAMC)].HUSB : 0)) << w;
    EXPECT_EQ(uidA(p.FAMC ? a.aFam[std::size_t(p.FAMC)].WIFE : 0), uidG(q.FAMC ? g.aFam[std::size_t(q.FAMC)].WIFE : 0)) << w;
    EXPECT_EQ(p.FAMS.size(), q.FAMS.size()) << w;
  }
  EXPECT_GT(dates, 200);
  std::map<std::pair<QString, QString>, std::int64_t> gFam;
  for (std::int64_t f = 1; f <= g.FamilyCount(); ++f)
    gFam[{uidG(g.aFam[std::size_t(f)].HUSB), uidG(g.aFam[std::size_t(f)].WIFE)}] = f;
  for (std::int64_t f = 1; f <= a.FamilyCount(); ++f) {
    const TFAM& x = a.aFam[std::size_t(f)];
    const auto key = std::make_pair(uidA(x.HUSB), uidA(x.WIFE));
    ASSERT_TRUE(gFam.count(key)) << x.FAM.toStdString();
    const TFAM& y = g.aFam[std::size_t(gFam[key])];
    std::vector<QString> ca, cg;
    for (auto c : x.CHIL) ca.push_back(uidA(c));
    for (auto c : y.CHIL) cg.push_back(uidG(c));
    EXPECT_EQ(ca, cg) << x.FAM.toStdString();
    EXPECT_EQ(x.MARR.isEmpty(), y.MARR.isEmpty()) << x.FAM.toStdString();
    EXPECT_EQ(x.MARR_PLAC, y.MARR_PLAC) << x.FAM.toStdString();
    EXPECT_EQ(x.MARR_NOTE, y.MARR_NOTE) << x.FAM.toStdString();
  }
}

// ---------------------------------------------------------------- the full-name layout

namespace {

QByteArray Utf16(const QString& s) {
  const std::string b = at4synth::detail::Utf16Le(s);
  return QByteArray(b.data(), qsizetype(b.size()));
}

}  // namespace

TEST(At4Layout, TheDocumentElementsChildrenWithOrWithoutDeclaration) {
  const QString fields = QStringLiteral("P_8|P_9|P_10|P_11");
  const QString bom = QString(QChar(0xFEFF));
  const struct {
    QString xml;
    QString ids;  // fieldID of each element, "|"-joined
  } cases[] = {
      {at4synth::LayoutXml(true), fields},
      {at4synth::LayoutXml(false), fields},
      {bom + at4synth::LayoutXml(true), fields},
      {bom + at4synth::LayoutXml(false), fields},
      // Only element children count: text, comments, instructions and grandchildren do not.
      {QStringLiteral("<!-- the layout --><l>text<a fieldID=\"P_8\"><b fieldID=\"X\"/></a><!-- c --><?pi x?>"
                      "<a fieldID=\"P_10\"/></l>"),
       QStringLiteral("P_8|P_10")},
      {QStringLiteral("<l/>"), QString()},
  };
  for (const auto& c : cases) {
    const std::vector<TFullName> layout = ParseFullNameLayout(Utf16(c.xml), QStringLiteral("x.at4"));
    QStringList ids;
    for (const TFullName& f : layout) ids << f.fieldID;
    EXPECT_EQ(ids.join(u'|'), c.ids) << c.xml.toStdString();
  }
  const std::vector<TFullName> l = ParseFullNameLayout(Utf16(at4synth::LayoutXml(false)), QStringLiteral("x.at4"));
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[1].prefix, u"(");
  EXPECT_EQ(l[1].suffix, u")");
  EXPECT_EQ(l[1].abbr, u"0");
  const std::vector<TFullName> bare = ParseFullNameLayout(Utf16(QStringLiteral("<l><a/></l>")), QStringLiteral("x.at4"));
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_TRUE(bare[0].fieldID.isEmpty() && bare[0].prefix.isEmpty() && bare[0].emptyval.isEmpty());
}

TEST(At4Layout, ABrokenOrExplodingDocumentIsAClearError) {
  // Entities that would expand to 10^9 copies: refused at the expansion limit, at once.
  QString bomb = QStringLiteral("<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY e0 \"lol\">");
  for (int i = 1; i <= 9; ++i)
    bomb += QStringLiteral("<!ENTITY e%1 \"%2\">").arg(i).arg(QStringLiteral("&e%1;").arg(i - 1).repeated(10));
  bomb += QStringLiteral("]><l><a fieldID=\"&e9;\"/></l>");
  QByteArray odd = Utf16(at4synth::LayoutXml());
  odd.chop(1);
  const struct {
    const char* what;
    QByteArray bytes;
  } cases[] = {
      {"bomb", Utf16(bomb)},
      {"unclosed", Utf16(QStringLiteral("<l><a fieldID=\"P_8\">"))},
      {"two roots", Utf16(QStringLiteral("<l/><m/>"))},
      {"empty", QByteArray()},
      {"text only", Utf16(QStringLiteral("Фамилия Имя"))},
      {"odd length", odd},
  };
  for (const auto& c : cases) {
    try {
      ParseFullNameLayout(c.bytes, QStringLiteral("x.at4"));
      ADD_FAILURE() << c.what << ": no error";
    } catch (const EAt4Read& e) {
      EXPECT_EQ(e.What(), EAt4Read::BadLayout) << c.what;
      EXPECT_TRUE(e.Message().contains(QStringLiteral("x.at4"))) << c.what;
    }
  }
}

TEST_F(At4Reader, TheLayoutIsReadFromTheGlobalRow) {
  const QString path = Path("layout.at4");
  at4synth::WriteAt4(at4synth::MakeTree(10, 1), path.toStdString());
  Read(path);
  const std::vector<TFullName> layout = LoadFullNameLayout(dm_);
  ASSERT_EQ(layout.size(), 4u);
  EXPECT_EQ(layout[0].fieldID, u"P_8");
  EXPECT_EQ(layout[3].fieldID, u"P_11");
}

// The damage check takes the records' side from the reader's own scans (each record's keys made as the
// scan reads it) and reads only the index pages itself. Held against keys that a scan made, the file's
// entries pass; a record whose key the scan saw otherwise, a record the scan did not meet, and a record
// met twice are each damage.
TEST_F(At4Reader, TheIndexCheckHoldsTheEntriesAgainstTheKeysOfAScan) {
  const at4synth::Tree tree = at4synth::MakeTree(40, 3);
  const QString path = Path("scan.at4");
  at4synth::WriteAt4(tree, path.toStdString());
  ASSERT_EQ(Read(path).PersonCount(), 40);  // leaves the module's database open on the file
  enum Change { None, OtherKey, Missing, Twice };
  const struct {
    Change change;
    const char* expected;  // in the check's message; null: sound
  } cases[] = {
      {None, nullptr},
      {OtherKey, "differs from the record's value"},
      {Missing, "which does not exist"},
      {Twice, "entries for"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.change));
    nrd::TNRDTable t;
    t.SetDatabaseName(dm_.DatabaseName());
    t.SetTableName("Values");
    t.SetReadOnly(true);
    t.Open();
    const auto* cursor = dynamic_cast<const nrd::TNRDLocalCursor*>(t.Cursor());
    ASSERT_NE(cursor, nullptr);
    ASSERT_NE(cursor->TableData(), nullptr);
    auto keys = std::make_unique<nrd::TIndexKeysOfRecords>("Values", *cursor->TableData(), cursor->IndexDefs(),
                                                           std::vector<std::string>{"search"});
    std::size_t row = 0;
    for (t.First(); !t.Eof(); t.Next(), ++row) {
      const void* record = t.ActiveRecordBuffer();
      std::vector<std::uint8_t> changed;
      if (row == 5 && c.change == OtherKey) {
        // The record as if its f_id read otherwise: one byte of the value changed.
        const nrd::TNRDFieldDefs& defs = cursor->TableData()->FieldManager().FFieldDefs;
        const nrd::TNRDFieldDef& f = *defs.GetFieldDefByName("f_id");
        std::int32_t end = 0;
        for (std::int32_t i = 0; i < defs.GetCount(); ++i)
          end = std::max(end, defs.GetFieldDef(i)->FMemoryOffset + defs.GetFieldDef(i)->FMemoryDataSize);
        const auto* bytes = static_cast<const std::uint8_t*>(record);
        changed.assign(bytes, bytes + end);
        changed[std::size_t(f.FMemoryOffset)] ^= 1;
        record = changed.data();
      }
      if (row == 5 && c.change == Missing) continue;
      keys->Add(t.ActiveRecordID(), record);
      if (row == 5 && c.change == Twice) keys->Add(t.ActiveRecordID(), record);
    }
    t.Close();
    nrd::TIndexCheckQueue queue;
    queue.Give({std::move(keys), {}});
    queue.Close();
    std::string failure;
    try {
      nrd::CheckFileIndexEntries(dm_.dbAT4.DatabaseFileName(), dm_.dbAT4.Password(), queue);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (c.expected == nullptr)
      EXPECT_EQ(failure, "");
    else
      EXPECT_NE(failure.find(c.expected), std::string::npos) << failure;
  }
}

// Ids of digits and capital letters alone are put in the query's order by their bytes, without a
// collation key each: that holds only if the engine's collation orders them as their bytes do. Checked
// on every pair of a set of such texts of several lengths (prefixes among them); a set with any other
// character keeps the collation keys.
TEST(At4PlainIds, OrderAsTheEngineCollationOrdersThem) {
  if (nrd::AnsiCompareText("a", "b", false) == 0) GTEST_SKIP() << "the engine has no collation in this locale";
  const std::string chars = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::vector<std::string> ids = {"", "0", "9", "A", "Z", "A0", "AZ", "Z9", "0A", "P000000001", "P00000001", "9Z"};
  std::uint64_t x = 12345;
  for (int i = 0; i < 150; ++i) {
    std::string id;
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    for (int n = int(x >> 60) % 11; n > 0; --n) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      id += chars[std::size_t(x >> 58) % chars.size()];
    }
    ids.push_back(id);
  }
  std::vector<const std::string*> all;
  for (const std::string& id : ids) all.push_back(&id);
  ASSERT_TRUE(At4PlainIds(all));
  for (const std::string& a : ids)
    for (const std::string& b : ids) {
      const int bytes = a.compare(b);
      const int keys = nrd::AnsiSortKey(a, false).compare(nrd::AnsiSortKey(b, false));
      ASSERT_EQ(bytes < 0, keys < 0) << a << " " << b;
      ASSERT_EQ(bytes == 0, keys == 0) << a << " " << b;
    }
  const std::string lower = "p00000001", dash = "P-1";
  for (const std::string* other : {&lower, &dash}) {
    all.push_back(other);
    EXPECT_FALSE(At4PlainIds(all));
    all.pop_back();
  }
}

// What an engine refusal during a read tells the user. Want of memory says the read failed: it says
// nothing of the file, and "damaged" would invite a repair of a sound one (a 100k-person tree read under
// a 600 MB address limit was called damaged).
TEST(At4Read, AnEngineRefusalNamesWhatItMeans) {
  struct Case {
    int code;
    EAt4Read::Kind kind;
  };
  const Case cases[] = {
      {20213, EAt4Read::Busy},        // the header's lock held past the wait
      {10461, EAt4Read::Busy},        // the file held exclusively
      {30015, EAt4Read::ReadFailed},  // a block the system would not give
      {30004, EAt4Read::ReadFailed},  // the engine's memory limit
      {20153, EAt4Read::Damaged},     // a page of the wrong type
      {20300, EAt4Read::Damaged},     // a table page that cannot be had
  };
  for (const Case& c : cases) {
    const EAt4Read e = EAt4Read::FromEngine(c.code, QStringLiteral("t.at4"), QStringLiteral("detail"));
    EXPECT_EQ(e.What(), c.kind) << c.code;
  }
}
