// The ".at5" reader: generated trees read back to their expected dump, the same tree as GEDCOM, and small
// hand-made databases for the rules of persons, values, dates, families, stopping and failures.
#include "sources/readers/At5Reader.h"

#include "app/core/GDate.h"
#include "app/core/GedcomReader.h"
#include "app/core/ModelDump.h"
#include "app/core/UnitFunc.h"
#include "sources/readers/DbValues.h"
#include "tools/At5Synth.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QFile>
#include <QTemporaryDir>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator counts what it holds (its header may not be installed).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>
#include <map>
#include <optional>
#include <vector>

namespace {

const TDateContext kToday = TDateContext::ForDate(QDate(2026, 5, 17));

// A small seeded generator, so that the random tables of a test are the same on every run: rnd(n)
// gives 0 .. n-1.
class SeededRandom {
 public:
  explicit SeededRandom(std::uint64_t seed) : seed_(seed) {}
  int operator()(int n) {
    seed_ = seed_ * 6364136223846793005ull + 1442695040888963407ull;
    return int((seed_ >> 33) % std::uint64_t(n));
  }

 private:
  std::uint64_t seed_;
};

class At5Reader : public ::testing::Test {
 protected:
  // A database with the schema and no rows, plus the given SQL.
  std::string Db(const std::string& sql, bool indexes = true, const char* name = "t.at5") {
    const std::string path = dir_.filePath(QString::fromLatin1(name)).toStdString();
    at5synth::WriteAt5(at5synth::Tree{}, path, indexes);
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    // One transaction: a statement each would sync the file as many times.
    EXPECT_EQ(sqlite3_exec(db, ("BEGIN;" + sql + ";COMMIT;").c_str(), nullptr, nullptr, &err), SQLITE_OK)
        << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
    return path;
  }
  // rowsPerPart: see TAt5Reader::SetRowsPerPart (0: the reader's default).
  Model Read(const std::string& path, const GedProgress& progress = {}, std::uint64_t rowsPerPart = 0) {
    Model m;
    TAt5Reader reader(m, dm_, kToday);
    if (rowsPerPart > 0) reader.SetRowsPerPart(rowsPerPart);
    reader.At5_Indi(QString::fromStdString(path), QString(), progress);
    return m;
  }
  std::string Message(const std::string& path) {
    try {
      Read(path);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(no error)";
  }

  QTemporaryDir dir_;
  TDataModule3 dm_;
};

// A person row and its stamp row.
std::string Person(std::int64_t id, const char* sex = "1", std::int64_t birth = 0, std::int64_t death = 0) {
  return "INSERT INTO Persons VALUES (" + std::to_string(id) + ",0,0," + sex + "," + std::to_string(birth) + "," +
         std::to_string(death) + ");INSERT INTO __Recs VALUES (" + std::to_string(id) + ",13,0,NULL,NULL);";
}
std::string Value(int table, int field, std::int64_t rec, const std::string& vstr, const std::string& vblob = "NULL") {
  return "INSERT INTO ValuesStr VALUES (" + std::to_string(field) + ",-1," + std::to_string(rec) + ",0," +
         std::to_string(table) + ",2," + vstr + "," + vblob + ",0,0,NULL);";
}
std::string Role(std::int64_t person, std::int64_t event, int role, int ord = 0) {
  return "INSERT INTO EventDetails VALUES (" + std::to_string(person) + "," + std::to_string(event) + "," +
         std::to_string(role) + "," + std::to_string(ord) + ",0,0);";
}
// A date row of event e: "d, m, y, d2, m2, y2, isjulian, isdateBC, type, sortdate, sortdate2".
std::string DateRow(std::int64_t e, const std::string& values) {
  const std::string v = values;
  return "INSERT INTO ValuesDates (f_id,f_db_id,rec_id,rec_db_id,rec_table,d,m,y,d2,m2,y2,isjulian,isdateBC,type,"
         "sortdate,sortdate2,lconf,ltrust) VALUES (29,-1," + std::to_string(e) + ",0,7," + v + ",0,0);";
}

}  // namespace

// ---------------------------------------------------------------- generated trees

class At5GeneratedTree : public At5Reader, public ::testing::WithParamInterface<at5synth::Indexes> {};

TEST_P(At5GeneratedTree, ReadsBackToTheExpectedDump) {
  for (std::uint64_t seed : {1u, 7u}) {
    const at5synth::Tree tree = at5synth::MakeTree(400, seed);
    const std::string path = dir_.filePath("g.at5").toStdString();
    at5synth::WriteAt5(tree, path, GetParam());
    const Model got = Read(path);
    const QString expected = DumpModel(at5synth::Expected(tree, kToday), kToday.today);
    const QString actual = DumpModel(got, kToday.today);
    ASSERT_EQ(actual.toStdString(), expected.toStdString()) << "seed " << seed;
    // Every table read in as many parts as there are threads (ranges of a few rows each).
    ASSERT_EQ(DumpModel(Read(path, {}, 16), kToday.today).toStdString(), expected.toStdString()) << "seed " << seed;
    EXPECT_GT(got.FamilyCount(), 100);
    // The connection stays open after a read; the work components are closed.
    EXPECT_TRUE(dm_.FDConnection1.Connected());
    EXPECT_FALSE(dm_.FDTable_Values.Active());
    EXPECT_FALSE(dm_.FDQuery_TMP.Active());
  }
}

// A tree large enough that the person pass fills its later rounds on several threads (and reads the whole
// texts of long notes between them) gives the same dump, to the last person.
TEST_F(At5Reader, PersonsFilledOnSeveralThreadsReadBackToTheExpectedDump) {
  const at5synth::Tree tree = at5synth::MakeTree(6000, 11);
  const std::string path = dir_.filePath("threads.at5").toStdString();
  at5synth::WriteAt5(tree, path, at5synth::Indexes::Keys);
  const Model got = Read(path);
  EXPECT_GT(got.PersonCount(), 5000);
  ASSERT_EQ(DumpModel(got, kToday.today).toStdString(),
            DumpModel(at5synth::Expected(tree, kToday), kToday.today).toStdString());
}

INSTANTIATE_TEST_SUITE_P(EveryIndexLayout, At5GeneratedTree,
                         ::testing::Values(at5synth::Indexes::None, at5synth::Indexes::Keys, at5synth::Indexes::All,
                                           at5synth::Indexes::Others));

// The same tree read from GEDCOM gives the same persons, families and dates, except for the fields each
// format fills its own way: identifiers (INDI, _UID), record stamps (INSE, EDIT), the event id kept in
// BIRT_DATE.CALEN, SURN of a woman (GEDCOM: the birth surname), the GEDCOM date text ORIG (the ".at5"
// form is rebuilt from the display text: " MAR 1900", "BET 05 MAR 1900 AND 07.04.1902") and the sort
// keys of partial dates (stored by the database, computed by the GEDCOM date grammar).
TEST_F(At5Reader, SameTreeAsGedcomGivesTheSamePersonsFamiliesAndDates) {
  const at5synth::Tree tree = at5synth::MakeTree(300, 3);
  const std::string path = dir_.filePath("g.at5").toStdString();
  at5synth::WriteAt5(tree, path, true);
  const Model a = Read(path);
  Model g;
  Ged_IndiFromBytes(g, at5synth::Gedcom(tree));
  ASSERT_EQ(a.PersonCount(), g.PersonCount());
  ASSERT_EQ(a.FamilyCount(), g.FamilyCount());

  std::map<QString, std::int64_t> gByUid;  // "1007" -> index in g
  for (std::int64_t i = 1; i <= g.PersonCount(); ++i) gByUid[g.aIndi[std::size_t(i)].INDI.mid(2).chopped(1)] = i;
  const auto uidA = [&](std::int64_t i) { return i ? a.aIndi[std::size_t(i)]._UID : QString(); };
  const auto uidG = [&](std::int64_t i) { return i ? g.aIndi[std::size_t(i)].INDI.mid(2).chopped(1) : QString(); };
  const auto sameDate = [](const TDATES& x, const TDATES& y, const QString& where) {
    EXPECT_EQ(x.NORM, y.NORM) << where.toStdString();
    EXPECT_EQ(x.YEARS, y.YEARS) << where.toStdString() << " " << x.NORM.toStdString();
    EXPECT_EQ(x.STYPE, y.STYPE) << where.toStdString() << " " << x.NORM.toStdString();
    // A range has no day number here; the GEDCOM grammar gives its first day.
    if (x.STYPE != u"BET") {
      EXPECT_EQ(x.DDATE, y.DDATE) << where.toStdString() << " " << x.NORM.toStdString();
    }
    // Whole days: the keys agree.
    if (x.DDATE != kUnknownDate) {
      EXPECT_EQ(x.SORT1, y.SORT1) << where.toStdString();
      EXPECT_EQ(x.SORT2, y.SORT2) << where.toStdString();
    }
  };
  for (std::int64_t i = 1; i <= a.PersonCount(); ++i) {
    const TINDI& p = a.aIndi[std::size_t(i)];
    ASSERT_TRUE(gByUid.count(p._UID)) << p._UID.toStdString();
    const TINDI& q = g.aIndi[std::size_t(gByUid[p._UID])];
    const QString w = p._UID;
    EXPECT_EQ(p.SEX, q.SEX) << w.toStdString();
    EXPECT_EQ(p.SURN1, q.SURN1) << w.toStdString();
    EXPECT_EQ(p.SURN0, q.SURN0) << w.toStdString();
    EXPECT_EQ(p.FIRS1, q.FIRS1) << w.toStdString();
    EXPECT_EQ(p.PATR1, q.PATR1) << w.toStdString();
    EXPECT_EQ(p.GIVN.trimmed(), q.GIVN.trimmed()) << w.toStdString();
    EXPECT_EQ(p.FIO1, q.FIO1) << w.toStdString();
    sameDate(p.BIRT_DATE, q.BIRT_DATE, w + QStringLiteral(" birth"));
    EXPECT_EQ(p.BIRT_PLAC, q.BIRT_PLAC) << w.toStdString();
    EXPECT_EQ(p.BIRT_NOTE, q.BIRT_NOTE) << w.toStdString();
    EXPECT_EQ(p.DEAT, q.DEAT) << w.toStdString();
    if (p.DEAT == u"+") sameDate(p.DEAT_DATE, q.DEAT_DATE, w + QStringLiteral(" death"));
    EXPECT_EQ(p.DEAT_PLAC, q.DEAT_PLAC) << w.toStdString();
    EXPECT_EQ(p.DEAT_NOTE, q.DEAT_NOTE) << w.toStdString();
    EXPECT_EQ(p.DEAT_CAUS, q.DEAT_CAUS) << w.toStdString();
    EXPECT_EQ(p.RESI_PLAC, q.RESI_PLAC) << w.toStdString();
    EXPECT_EQ(p.NOTE, q.NOTE) << w.toStdString();
    EXPECT_EQ(uidA(p.FAMC ? a.aFam[std::size_t(p.FAMC)].HUSB : 0), uidG(q.FAMC ? g.aFam[std::size_t(q.FAMC)].HUSB : 0));
    EXPECT_EQ(uidA(p.FAMC ? a.aFam[std::size_t(p.FAMC)].WIFE : 0), uidG(q.FAMC ? g.aFam[std::size_t(q.FAMC)].WIFE : 0));
    EXPECT_EQ(p.FAMS.size(), q.FAMS.size()) << w.toStdString();
  }
  // Families, matched by their spouses.
  std::map<std::pair<QString, QString>, std::int64_t> gFam;
  for (std::int64_t f = 1; f <= g.FamilyCount(); ++f)
    gFam[{uidG(g.aFam[std::size_t(f)].HUSB), uidG(g.aFam[std::size_t(f)].WIFE)}] = f;
  for (std::int64_t f = 1; f <= a.FamilyCount(); ++f) {
    const TFAM& x = a.aFam[std::size_t(f)];
    const auto key = std::make_pair(uidA(x.HUSB), uidA(x.WIFE));
    if (!gFam.count(key)) {
      // Two families whose spouses were both not read look alike; their children tell them apart.
      EXPECT_TRUE(x.HUSB == 0 && x.WIFE == 0) << x.FAM.toStdString();
      continue;
    }
    const TFAM& y = g.aFam[std::size_t(gFam[key])];
    std::vector<QString> ca, cg;
    for (auto c : x.CHIL) ca.push_back(uidA(c));
    for (auto c : y.CHIL) cg.push_back(uidG(c));
    EXPECT_EQ(ca, cg) << x.FAM.toStdString();
    EXPECT_EQ(x.MARR.isEmpty(), y.MARR.isEmpty()) << x.FAM.toStdString();
    if (!x.MARR.isEmpty() && !y.MARR_DATE.ORIG.isEmpty()) sameDate(x.MARR_DATE, y.MARR_DATE, x.FAM);
    EXPECT_EQ(x.MARR_PLAC, y.MARR_PLAC) << x.FAM.toStdString();
    EXPECT_EQ(x.MARR_NOTE, y.MARR_NOTE) << x.FAM.toStdString();
  }
}

// ---------------------------------------------------------------- persons and values

TEST_F(At5Reader, PersonsComeOnePerIdWithTheirNameValues) {
  const std::string path = Db(
      Person(30, "1") + Value(13, 64, 30, "'Орлов'") + Value(13, 66, 30, "'Иван'") + Value(13, 67, 30, "'Петрович'") +
      Value(13, 73, 30, "'ignored'") +
      Person(20, "2") +                                                              // no values at all
      "INSERT INTO Persons VALUES (25,0,0,1,0,0);" + Value(13, 64, 25, "'Нет'") +  // no stamp row: not read
      Person(40, "0") + Person(50, "NULL") + Person(60, "'2'") + Person(0, "1") + Value(13, 66, 0, "'Нулевой'") +
      // Rows of one id are ordered by db_id; the first gives the person.
      "INSERT INTO Persons VALUES (80,1,0,1,0,0);" + Person(80, "2") + Person(70, "1") +
      "INSERT INTO Persons VALUES (70,2,0,2,0,0);");
  const Model m = Read(path);
  ASSERT_EQ(m.PersonCount(), 8);
  EXPECT_EQ(m.aIndi[7]._UID, u"70");
  EXPECT_EQ(m.aIndi[7].SEX, u"M");
  EXPECT_EQ(m.aIndi[8]._UID, u"80");
  EXPECT_EQ(m.aIndi[8].SEX, u"F");
  const auto& p = m.aIndi;
  EXPECT_EQ(p[1]._UID, u"0");  // a person may have id 0
  EXPECT_EQ(p[1].FIRS1, u"Нулевой");
  EXPECT_TRUE(p[0].FIRS1.isEmpty() && p[0]._UID.isEmpty());  // the empty element stays empty
  EXPECT_EQ(p[2]._UID, u"20");
  EXPECT_EQ(p[2].SEX, u"F");
  EXPECT_EQ(p[2].GIVN, u" ");
  EXPECT_EQ(p[2].FIO1, u"...");
  EXPECT_EQ(p[3]._UID, u"30");
  EXPECT_EQ(p[3].INDI, u"3");
  EXPECT_EQ(p[3].SEX, u"M");
  EXPECT_EQ(p[3].SURN, u"Орлов");
  EXPECT_EQ(p[3].SURN1, u"Орлов");
  EXPECT_EQ(p[3].GIVN, u"Иван Петрович");
  EXPECT_EQ(p[3].FIO1, u"Орлов Иван Петрович");
  EXPECT_EQ(p[3].iPr, -1);
  EXPECT_EQ(p[4].SEX, u"");
  EXPECT_EQ(p[5].SEX, u"");
  EXPECT_EQ(p[6].SEX, u"F");  // a text "2" is the code 2
  // Decision: a person without birth gets the empty parsed date; its event id text is "0".
  EXPECT_EQ(p[3].BIRT_DATE.NORM, GDate_RDates(QString(), kToday).NORM);
  EXPECT_EQ(p[3].BIRT_DATE.CALEN, u"0");
  EXPECT_TRUE(p[3].DEAT.isEmpty());
}

TEST_F(At5Reader, ValueTextsLongTextsLineBreaksAndPlaces) {
  const QString s119(119, u'я'), s120(120, u'я'), s150(150, u'я');
  const QString whole = s150 + QStringLiteral("конец");
  const auto q = [](const QString& s) { return "'" + s.toStdString() + "'"; };
  const std::string path =
      Db(Person(1, "1", 100, 200) + Value(13, 89, 1, q(s150), "CAST(" + q(whole) + " AS BLOB)") +
         Person(2, "1", 101) + Value(13, 89, 2, q(s120), "NULL") +  // long short text, no blob: the short text
         Person(3, "1", 102) + Value(13, 89, 3, q(s119), "CAST('other' AS BLOB)") +
         Value(7, 37, 100, "'строка 1' || char(13,10) || 'строка 2'") + Value(7, 38, 200, "'тиф'") +
         "INSERT INTO ValuesLinks VALUES (28,-1,100,0,7,900,0,14,0,0,NULL);" +
         "INSERT INTO ValuesLinks VALUES (28,-1,101,0,7,901,0,14,0,0,NULL);" +  // place without names
         "INSERT INTO ValuesLinks VALUES (63,-1,1,0,13,900,0,14,0,0,NULL);" + Value(14, 93, 900, "'Тула'") +
         Value(14, 94, 900, "'Тула, Тульская губерния'") +
         // Values of an event with id 0 must not reach the persons without a birth (birth_id 0).
         Person(4, "1", 0) + "INSERT INTO ValuesLinks VALUES (28,-1,0,0,7,900,0,14,0,0,NULL);" +
         Value(7, 37, 0, "'чужая заметка'"));
  const Model m = Read(path);
  ASSERT_EQ(m.PersonCount(), 4);
  EXPECT_EQ(m.aIndi[4].BIRT_PLAC, u"");
  EXPECT_EQ(m.aIndi[4].BIRT_NOTE, u"");
  EXPECT_EQ(m.aIndi[4].BIRT_DATE.CALEN, u"0");
  EXPECT_EQ(m.aIndi[1].NOTE, whole);
  EXPECT_EQ(m.aIndi[2].NOTE, s120);
  EXPECT_EQ(m.aIndi[3].NOTE, s119);
  EXPECT_EQ(m.aIndi[1].BIRT_NOTE, u"строка 1\r\nстрока 2");
  EXPECT_EQ(m.aIndi[1].BIRT_PLAC, u"Тула, Тульская губерния");
  EXPECT_EQ(m.aIndi[1].RESI_PLAC, u"Тула, Тульская губерния");
  EXPECT_EQ(m.aIndi[2].BIRT_PLAC, u"");
  EXPECT_EQ(m.aIndi[1].DEAT, u"+");
  EXPECT_EQ(m.aIndi[1].DEAT_CAUS, u"тиф");
  // The lookups themselves, over the tables of a read in progress.
  Model m2;
  TAt5Reader r(m2, dm_, kToday);
  dm_.FDConnection1.Open(path, platform::TSqliteConnection::Access::ReadOnly);
  dm_.FDTable_Values.Open();
  dm_.FDTable_ValuesLinks.Open();
  EXPECT_EQ(r.fDesc5(7, 37, 100, 0, 0), u"строка 1 строка 2");
  EXPECT_EQ(r.fDesc5(13, 89, 1, 0, 1), s150);  // not full: the short text
  EXPECT_EQ(r.fDesc5(13, 89, 4, 1, 1), u"");
  EXPECT_EQ(r.fPlace5(7, 28, 100, 1), u"Тула");
  EXPECT_EQ(r.fValue5(7, 38, 200), u"тиф");
  EXPECT_EQ(r.fDate5(QStringLiteral("100")), u"");
}

TEST_F(At5Reader, RecordStampsReadFromIsoTextJulianDaysOrNothing) {
  std::string sql;
  const char* stamps[][2] = {{"'2021-03-04 05:06:07'", "'2021-03-04T05:06'"},
                             {"2459277.5", "2459277"},
                             {"'garbage'", "x'00'"},
                             {"NULL", "'2021-02-30'"},
                             {"'2021-03-04Z'", "1e308"},
                             // Blanks around, a numeric text (a Julian day), digits that are not ASCII.
                             {"' 2021-03-04 05:06:07 '", "'2459277.5'"},
                             {"'2021-03-04 05:06:07.5'", "'２０２１-03-04'"}};
  for (int i = 0; i < 7; ++i)
    sql += "INSERT INTO Persons VALUES (" + std::to_string(i + 1) + ",0,0,1,0,0);INSERT INTO __Recs VALUES (" +
           std::to_string(i + 1) + ",13,0," + stamps[i][0] + "," + stamps[i][1] + ");";
  const Model m = Read(Db(sql));
  ASSERT_EQ(m.PersonCount(), 7);
  EXPECT_EQ(DateTimeToDmy(m.aIndi[1].INSE), u"04.03.2021 05:06:07");
  EXPECT_EQ(DateTimeToDmy(m.aIndi[1].EDIT), u"04.03.2021 05:06:00");
  EXPECT_EQ(DateTimeToDmy(m.aIndi[2].INSE), u"04.03.2021");
  EXPECT_EQ(DateTimeToDmy(m.aIndi[2].EDIT), u"03.03.2021 12:00:00");
  EXPECT_EQ(m.aIndi[3].INSE, 0);
  EXPECT_EQ(m.aIndi[3].EDIT, 0);
  EXPECT_EQ(m.aIndi[4].INSE, 0);
  EXPECT_EQ(m.aIndi[4].EDIT, 0);  // no 30 February
  EXPECT_EQ(DateTimeToDmy(m.aIndi[5].INSE), u"04.03.2021");
  EXPECT_EQ(m.aIndi[5].EDIT, 0);  // out of the calendar's range
  EXPECT_EQ(DateTimeToDmy(m.aIndi[6].INSE), u"04.03.2021 05:06:07");
  EXPECT_EQ(DateTimeToDmy(m.aIndi[6].EDIT), u"04.03.2021");
  EXPECT_NEAR(m.aIndi[7].INSE - m.aIndi[6].INSE, 0.5 / 86400, 1e-9);
  EXPECT_EQ(m.aIndi[7].EDIT, 0);
}

// Each person is read once, with its first stamp row, whatever its ids: dense ones (an array by id),
// negative or huge ones (a hash), in storage order by id or not; a person without a stamp row is not
// read, and a stamp row without its person adds none.
TEST_F(At5Reader, PersonsComeWithTheirFirstStampWhateverTheirIds) {
  const struct {
    std::int64_t first, step;
    bool inOrder;
  } cases[] = {{0, 1, true}, {0, 1, false}, {1000, 7, true}, {-2, 3, false}, {std::int64_t(1) << 40, 1, true},
               {std::int64_t(1) << 40, -(std::int64_t(1) << 38), false}};
  for (const auto& c : cases) {
    // Persons k = 0..5 with ids first + k * step; person 4 has no stamp row; person 1 has two rows (db_id 2
    // then 1: the one of db_id 1 gives the person); person 2 has a second stamp row (ignored); and a stamp
    // row names an id of no person.
    const auto id = [&c](int k) { return std::to_string(c.first + k * c.step); };
    std::string persons, recs;
    for (int k = 0; k < 6; ++k) {
      const int at = c.inOrder ? k : 5 - k;
      if (at == 1) persons += "INSERT INTO Persons VALUES (" + id(at) + ",2,0,1,0,0);";
      persons += "INSERT INTO Persons VALUES (" + id(at) + (at == 1 ? ",1,0,2,0,0);" : ",0,0,1,0,0);");
      if (at != 4)
        recs += "INSERT INTO __Recs VALUES (" + id(at) + ",13,0,'2021-03-0" + std::to_string(at + 1) + " 10:00:00',NULL);";
    }
    recs += "INSERT INTO __Recs VALUES (" + id(2) + ",13,0,'2022-01-01',NULL);";
    recs += "INSERT INTO __Recs VALUES (" + id(9) + ",13,0,'2022-01-01',NULL);";
    recs += "INSERT INTO __Recs VALUES (" + id(3) + ",7,0,'2022-01-01',NULL);";  // an event's stamp
    const Model m = Read(Db(persons + recs, true, c.inOrder ? "in.at5" : "out.at5"));
    ASSERT_EQ(m.PersonCount(), 5) << c.first << ' ' << c.step;
    // The persons by id, whichever way the ids run.
    std::vector<int> ks = {0, 1, 2, 3, 5};
    std::sort(ks.begin(), ks.end(), [&c](int a, int b) { return c.first + a * c.step < c.first + b * c.step; });
    for (std::size_t i = 0; i < ks.size(); ++i) {
      const TINDI& p = m.aIndi[i + 1];
      EXPECT_EQ(p._UID.toStdString(), id(ks[i])) << c.first << ' ' << c.step;
      EXPECT_EQ(DateTimeToDmy(p.INSE).toStdString(), "0" + std::to_string(ks[i] + 1) + ".03.2021 10:00:00")
          << c.first << ' ' << c.step << ' ' << ks[i];
      EXPECT_EQ(p.SEX, ks[i] == 1 ? u"F" : u"M") << c.first << ' ' << c.step;
    }
  }
}

// ---------------------------------------------------------------- dates

TEST_F(At5Reader, DatesByTypeAndKnownParts) {
  struct Case {
    const char* row;  // d, m, y, d2, m2, y2, isjulian, isdateBC, type, sortdate, sortdate2
    const char16_t* norm;
    const char16_t* orig;
    const char16_t* stype;
    const char16_t* years;
    const char16_t* ddate;  // DateTimeToDmy, "" for unknown
    const char16_t* sort1;
  };
  const Case cases[] = {
      {"12,3,1900,NULL,NULL,NULL,0,0,0,190003120,190003120", u"12.03.1900", u"12 MAR 1900", u"", u"1900", u"12.03.1900", u"19000312"},
      {"NULL,NULL,1900,NULL,NULL,NULL,0,0,0,190000000,190099990", u"1900", u"1900", u"", u"1900", u"", u"19000000"},
      {"NULL,NULL,1900,NULL,NULL,NULL,0,0,3,190000000,NULL", u">1900", u"AFT 1900", u"AFT", u"1900", u"", u"19000000"},
      {"NULL,3,1900,NULL,NULL,NULL,0,0,0,NULL,NULL", u"??.03.1900", u" MAR 1900", u"", u"1900", u"", u"00000000"},
      {"12,NULL,1900,NULL,NULL,NULL,0,0,0,NULL,NULL", u"12.??.1900", u"12..1900", u"", u"1900", u"", u"00000000"},
      {"12,3,1900,NULL,NULL,NULL,0,0,1,NULL,NULL", u"~12.03.1900", u"ABT 12 MAR 1900", u"ABT", u"1900", u"", u"00000000"},
      {"12,3,1900,NULL,NULL,NULL,0,0,2,NULL,NULL", u"<12.03.1900", u"BEF 12 MAR 1900", u"BEF", u"1900", u"", u"00000000"},
      {"5,3,1900,7,3,1902,0,0,4,190003050,190203070", u"05.03.1900..07.03.1902", u"BET 05 MAR 1900 AND 07.03.1902",
       u"BET", u"1900", u"", u"19000305"},
      {"NULL,NULL,1900,NULL,NULL,1901,0,0,5,NULL,NULL", u"1900(1901)", u"1900 OR 1901", u"OR", u"1900", u"", u"00000000"},
      {"NULL,NULL,1900,NULL,NULL,NULL,0,0,6,NULL,NULL", u"~1900", u"CAL 1900", u"CAL", u"1900", u"", u"00000000"},
      {"NULL,NULL,1900,NULL,NULL,1910,0,0,8,NULL,NULL", u"1900-1910", u"FROM 1900 TO 1910", u"FROM", u"1900", u"", u"00000000"},
      {"12,3,1900,NULL,NULL,NULL,'true',0,0,NULL,NULL", u"12.03.1900", u"@#DJULIAN@ 12 MAR 1900", u"", u"1900", u"12.03.1900", u"00000000"},
      {"NULL,NULL,1900,NULL,NULL,NULL,0,1,0,NULL,NULL", u"1900", u"1900", u"B.C.", u"1900", u"", u"00000000"},
      {"NULL,NULL,NULL,NULL,NULL,NULL,0,0,0,NULL,NULL", u"?", u"", u"", u"????", u"", u"00000000"},
      {"1,1,1900,NULL,NULL,NULL,0,0,99,NULL,NULL", u"", u"", u"", u"1900", u"", u"00000000"},
      // Values of the wrong type read as 0 (and year 0 is no year).
      {"'x',x'01',1900.5,NULL,NULL,NULL,'maybe',0,'y',NULL,NULL", u"00.00.????", u"00.00.", u"", u"????", u"", u"00000000"},
      // Days and months out of range are written as they are, a sign after the zeros.
      {"-5,123,1900,NULL,NULL,NULL,0,0,0,NULL,NULL", u"-5.123.1900", u"-5.123.1900", u"", u"1900", u"", u"00000000"},
      {"7,-1,1900,NULL,NULL,NULL,0,0,0,NULL,NULL", u"07.-1.1900", u"07.-1.1900", u"", u"1900", u"", u"00000000"},
      // Years outside 1..9999 are unknown years, never a garbled text or another year's day.
      {"1,1,12345,NULL,NULL,NULL,0,0,0,NULL,NULL", u"01.01.????", u"01 JAN ", u"", u"????", u"", u"00000000"},
      {"1,1,-5,NULL,NULL,NULL,0,0,0,NULL,NULL", u"01.01.????", u"01 JAN ", u"", u"????", u"", u"00000000"},
      {"NULL,NULL,1900,NULL,NULL,10000,0,0,8,NULL,NULL", u"1900-?", u"FROM 1900 TO ", u"FROM", u"1900", u"", u"00000000"},
      // Exact days at the edges of what a day, month and year may be (their texts made from the numbers).
      {"31,2,1900,NULL,NULL,NULL,1,1,0,190002310,190002310", u"31.02.1900", u"@#DJULIAN@ 31 FEB 1900", u"B.C.", u"1900", u"", u"19000231"},
      {"1,12,9999,NULL,NULL,NULL,0,0,0,999912010,999912010", u"01.12.9999", u"01 DEC 9999", u"", u"9999", u"01.12.9999", u"99991201"},
      {"31,1,1,NULL,NULL,NULL,0,0,0,NULL,NULL", u"31.01.0001", u"31 JAN 0001", u"", u"0001", u"31.01.0001", u"00000000"},
      {"0,3,1900,NULL,NULL,NULL,0,0,0,NULL,NULL", u"00.03.1900", u"00 MAR 1900", u"", u"1900", u"", u"00000000"},
      {"32,3,1900,NULL,NULL,NULL,0,0,0,NULL,NULL", u"32.03.1900", u"32 MAR 1900", u"", u"1900", u"", u"00000000"},
      {"5,13,1900,NULL,NULL,NULL,0,0,0,NULL,NULL", u"05.13.1900", u"05.13.1900", u"", u"1900", u"", u"00000000"},
      {"5,0,1900,NULL,NULL,NULL,'yes',0,0,NULL,NULL", u"05.00.1900", u"@#DJULIAN@ 05.00.1900", u"", u"1900", u"", u"00000000"},
      {"5.0,3.0,1900.0,NULL,NULL,NULL,0.0,0,0,NULL,NULL", u"05.03.1900", u"05 MAR 1900", u"", u"1900", u"05.03.1900", u"00000000"},
      {"'5',' 3','1900',NULL,NULL,NULL,0,0,0,NULL,NULL", u"05.03.1900", u"05 MAR 1900", u"", u"1900", u"05.03.1900", u"00000000"},
  };
  std::string sql;
  for (std::size_t i = 0; i < std::size(cases); ++i) sql += DateRow(std::int64_t(i + 1), cases[i].row);
  Db(sql);
  Model m;
  TAt5Reader r(m, dm_, kToday);
  dm_.FDConnection1.Open(dir_.filePath("t.at5").toStdString(), platform::TSqliteConnection::Access::ReadOnly);
  dm_.FDTable_Dates.Open();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const TDATES d = r.ADate_RDates5(7, std::int64_t(i + 1));
    EXPECT_EQ(d.NORM, QString::fromUtf16(c.norm)) << c.row;
    EXPECT_EQ(d.ORIG, QString::fromUtf16(c.orig)) << c.row;
    EXPECT_EQ(d.STYPE, QString::fromUtf16(c.stype)) << c.row;
    EXPECT_EQ(d.YEARS, QString::fromUtf16(c.years)) << c.row;
    EXPECT_EQ(d.DDATE == kUnknownDate ? QString() : DateTimeToDmy(d.DDATE), QString::fromUtf16(c.ddate)) << c.row;
    EXPECT_EQ(d.SORT1, QString::fromUtf16(c.sort1)) << c.row;
    EXPECT_TRUE(d.CALEN.isEmpty());
  }
  // Sort keys: the stored number written with at least nine digits, its first eight characters.
  const std::int64_t keys[] = {0, 5, -5, 19000312, 190003120, 1234567890, std::numeric_limits<std::int64_t>::max(),
                               std::numeric_limits<std::int64_t>::min()};
  std::string sortRows;
  for (std::size_t i = 0; i < std::size(keys); ++i)
    sortRows += DateRow(std::int64_t(100 + i), "1,1,1900,NULL,NULL,NULL,0,0,0," + std::to_string(keys[i]) + "," +
                                                   std::to_string(keys[(i + 1) % std::size(keys)]));
  sortRows += DateRow(200, "1,1,1900,NULL,NULL,NULL,0,0,0,190001010,190001010");
  dm_.CloseAll();
  Db(sql + sortRows);
  dm_.FDConnection1.Open(dir_.filePath("t.at5").toStdString(), platform::TSqliteConnection::Access::ReadOnly);
  dm_.FDTable_Dates.Open();
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    const TDATES d = r.ADate_RDates5(7, std::int64_t(100 + i));
    EXPECT_EQ(d.SORT1, ZeroPadInt(keys[i], 9).left(8)) << keys[i];
    EXPECT_EQ(d.SORT2, ZeroPadInt(keys[(i + 1) % std::size(keys)], 9).left(8)) << keys[i];
  }
  const TDATES same = r.ADate_RDates5(7, 200);
  EXPECT_EQ(same.SORT1, u"19000101");
  EXPECT_EQ(same.SORT2, u"19000101");
  // Keys of an exact day next to its own "yyyymmdd" and digit: only those within it are its text.
  const struct {
    std::int64_t sort1, sort2;
    const char16_t *text1, *text2;
  } near[] = {{190003129, 190003120, u"19000312", u"19000312"},
              {190003119, 190003130, u"19000311", u"19000313"},
              {190003130, 190003129, u"19000313", u"19000312"},
              {-190003120, 190003121, u"-1900031", u"19000312"},
              {19000312, 19000312, u"01900031", u"01900031"}};
  dm_.CloseAll();
  std::string nearRows;
  for (std::size_t i = 0; i < std::size(near); ++i)
    nearRows += DateRow(std::int64_t(300 + i), "12,3,1900,NULL,NULL,NULL,0,0,0," + std::to_string(near[i].sort1) + "," +
                                                   std::to_string(near[i].sort2));
  Db(sql + nearRows);
  dm_.FDConnection1.Open(dir_.filePath("t.at5").toStdString(), platform::TSqliteConnection::Access::ReadOnly);
  dm_.FDTable_Dates.Open();
  for (std::size_t i = 0; i < std::size(near); ++i) {
    const TDATES d = r.ADate_RDates5(7, std::int64_t(300 + i));
    EXPECT_EQ(d.SORT1, QString::fromUtf16(near[i].text1)) << near[i].sort1;
    EXPECT_EQ(d.SORT2, QString::fromUtf16(near[i].text2)) << near[i].sort2;
    EXPECT_EQ(d.ORIG, u"12 MAR 1900");
  }
  // No date row: the empty parsed date.
  const TDATES none = r.ADate_RDates5(7, 999);
  const TDATES empty = GDate_RDates(QString(), kToday);
  EXPECT_EQ(none.NORM, empty.NORM);
  EXPECT_EQ(none.SORT2, empty.SORT2);
  EXPECT_EQ(none.DDATE, empty.DDATE);
}

// ---------------------------------------------------------------- families

// Persons' dates share the texts of equal dates made before: dates without a day that differ in one
// cell each, every one met twice (a birth and a death), read as the date lookup reads each alone.
TEST_F(At5Reader, SharedDatesEqualTheirLookups) {
  const char* rows[] = {
      "NULL,NULL,1900,NULL,NULL,NULL,0,0,0,190000000,190099990",
      "NULL,NULL,1900,NULL,NULL,NULL,0,0,3,190000000,190099990",   // type
      "NULL,NULL,1900,NULL,NULL,NULL,1,0,0,190000000,190099990",   // Julian
      "NULL,NULL,1900,NULL,NULL,NULL,'true',0,0,190000000,190099990",
      "NULL,NULL,1900,NULL,NULL,NULL,0,1,0,190000000,190099990",   // B.C.
      "NULL,NULL,1900,NULL,NULL,1901,0,0,5,190000000,190099990",   // second year
      "NULL,NULL,1900,NULL,NULL,1902,0,0,5,190000000,190099990",
      "NULL,NULL,1900,NULL,3,1902,0,0,4,190000000,190099990",      // second month
      "NULL,NULL,1900,NULL,NULL,NULL,0,0,0,190000000,190199990",   // sort keys
      "NULL,NULL,1900,NULL,NULL,NULL,0,0,0,190100000,190099990",
      "NULL,NULL,1900,NULL,NULL,NULL,0,0,0,NULL,190099990",
      "NULL,NULL,1900,NULL,NULL,NULL,0,0,0,0,190099990",
      "NULL,3,1900,NULL,NULL,NULL,0,0,0,NULL,NULL",                // month
      "NULL,4,1900,NULL,NULL,NULL,0,0,0,NULL,NULL",
      "NULL,NULL,1901,NULL,NULL,NULL,0,0,0,190000000,190099990",   // year
      "NULL,NULL,NULL,NULL,NULL,NULL,0,0,0,190000000,190099990",
      "NULL,NULL,'1900',NULL,NULL,NULL,0,0,0,190000000,190099990",
  };
  const std::int64_t n = std::int64_t(std::size(rows));
  std::string sql;
  for (std::int64_t k = 0; k < n; ++k)
    sql += Person(100 + k, "1", 2 * k + 1, 2 * k + 2) + DateRow(2 * k + 1, rows[k]) + DateRow(2 * k + 2, rows[k]);
  const Model m = Read(Db(sql));
  ASSERT_EQ(m.aIndi.size(), std::size_t(n) + 1);
  Model lookups;
  TAt5Reader r(lookups, dm_, kToday);
  dm_.FDConnection1.Open(dir_.filePath("t.at5").toStdString(), platform::TSqliteConnection::Access::ReadOnly);
  dm_.FDTable_Dates.Open();
  const auto same = [](const TDATES& got, const TDATES& want, const char* row) {
    EXPECT_EQ(got.ORIG, want.ORIG) << row;
    EXPECT_EQ(got.NORM, want.NORM) << row;
    EXPECT_EQ(got.SORT1, want.SORT1) << row;
    EXPECT_EQ(got.SORT2, want.SORT2) << row;
    EXPECT_EQ(got.STYPE, want.STYPE) << row;
    EXPECT_EQ(got.YEARS, want.YEARS) << row;
    EXPECT_EQ(got.DDATE, want.DDATE) << row;
  };
  for (std::int64_t k = 0; k < n; ++k) {
    const TINDI& p = m.aIndi[std::size_t(k + 1)];
    same(p.BIRT_DATE, r.ADate_RDates5(7, 2 * k + 1), rows[k]);
    same(p.DEAT_DATE, r.ADate_RDates5(7, 2 * k + 2), rows[k]);
    EXPECT_EQ(p.BIRT_DATE.CALEN, QString::number(2 * k + 1));
  }
}

// A text met again is one model text for every field that holds it (one allocation, not one per
// field): names, places, codes, the marks of death and marriage, a date's year and type word, and an
// exact day's two sort keys. A field changed later gets a text of its own (the model's copy on write).
TEST_F(At5Reader, EqualTextsOfPersonsAndFamiliesAreOneText) {
  std::string sql;
  for (int id = 1; id <= 4; ++id)
    sql += Person(id, id % 2 ? "1" : "2", 100 + id, 200 + id) + Value(13, 64, id, "'Иванов'") +
           Value(13, 66, id, "'Иван'") + "INSERT INTO ValuesLinks VALUES (28,-1," + std::to_string(100 + id) +
           ",0,7,900,0,14,0,0,NULL);" + Value(7, 38, 200 + id, "'тиф'") +
           // An exact day of 1900 and an "about" year 1950.
           DateRow(100 + id, std::to_string(id) + ",3,1900,NULL,NULL,NULL,0,0,0," + std::to_string(190003000 + 10 * id) +
                                 "," + std::to_string(190003000 + 10 * id)) +
           DateRow(200 + id, "NULL,NULL,1950,NULL,NULL,NULL,0,0,1,195000000,195099990");
  sql += Value(14, 94, 900, "'Тула'");
  // Two married couples: 1 and 2, 3 and 4.
  sql += Role(1, 500, 5) + Role(2, 500, 6) + Role(3, 501, 5) + Role(4, 501, 6) +
         DateRow(500, "5,6,1920,NULL,NULL,NULL,0,0,3,192006050,192006050") +
         DateRow(501, "7,8,1920,NULL,NULL,NULL,0,0,3,192008070,192008070");
  Model m = Read(Db(sql));
  ASSERT_EQ(m.PersonCount(), 4);
  ASSERT_EQ(m.FamilyCount(), 2);
  // One text: the same QString object, held by one node.
  const auto one = [](const TText& a, const TText& b) { return !a.isEmpty() && &a.str() == &b.str(); };
  const TINDI& a = m.aIndi[1];
  for (int k = 2; k <= 4; ++k) {
    const TINDI& p = m.aIndi[std::size_t(k)];
    EXPECT_TRUE(one(a.SURN, p.SURN)) << k;
    EXPECT_TRUE(one(a.FIRS1, p.FIRS1)) << k;
    EXPECT_TRUE(one(a.BIRT_PLAC, p.BIRT_PLAC)) << k;
    EXPECT_TRUE(one(a.DEAT, p.DEAT)) << k;
    EXPECT_TRUE(one(a.DEAT_CAUS, p.DEAT_CAUS)) << k;
    EXPECT_TRUE(one(a.BIRT_DATE.YEARS, p.BIRT_DATE.YEARS)) << k;
    EXPECT_FALSE(one(a.BIRT_DATE.NORM, p.BIRT_DATE.NORM)) << k;  // another day
    EXPECT_TRUE(one(a.DEAT_DATE.STYPE, p.DEAT_DATE.STYPE)) << k;
    EXPECT_TRUE(one(p.BIRT_DATE.SORT1, p.BIRT_DATE.SORT2)) << k;
  }
  EXPECT_TRUE(one(m.aIndi[1].SEX, m.aIndi[3].SEX));
  EXPECT_TRUE(one(m.aIndi[2].SEX, m.aIndi[4].SEX));
  EXPECT_EQ(m.aIndi[1].SEX, u"M");
  EXPECT_EQ(m.aIndi[2].SEX, u"F");
  EXPECT_EQ(m.aIndi[3].BIRT_DATE.SORT2, u"19000303");
  EXPECT_TRUE(one(m.aFam[1].MARR, m.aFam[2].MARR));
  EXPECT_TRUE(one(m.aFam[1].MARR_DATE.STYPE, m.aFam[2].MARR_DATE.STYPE));
  EXPECT_EQ(m.aFam[2].MARR_DATE.STYPE, u"AFT");
  // A change stays with its field.
  m.aIndi[2].SURN = QStringLiteral("Петров");
  m.aIndi[3].BIRT_DATE.SORT2 += u'9';
  EXPECT_EQ(m.aIndi[1].SURN, u"Иванов");
  EXPECT_EQ(m.aIndi[4].SURN, u"Иванов");
  EXPECT_EQ(m.aIndi[3].BIRT_DATE.SORT1, u"19000303");
  EXPECT_EQ(m.aIndi[3].BIRT_DATE.SORT2, u"190003039");
}

TEST_F(At5Reader, FamiliesFromChildAndCoupleRoles) {
  std::string sql;
  for (int id = 1; id <= 12; ++id) sql += Person(id, id % 2 ? "1" : "2", 100 + id);
  // Family of 1 and 2: children 3 and 5 (ordered by the father's order), married (event 500).
  sql += Role(5, 105, 1) + Role(1, 105, 2, 2) + Role(2, 105, 3, 2);
  sql += Role(3, 103, 1) + Role(1, 103, 2, 1) + Role(2, 103, 3, 1);
  sql += Role(1, 500, 5) + Role(2, 500, 6) + DateRow(500, "1,6,1890,NULL,NULL,NULL,0,0,0,NULL,NULL");
  // Only a mother (4) for child 6; child 99 is not a person; child 7 has no parents at all.
  sql += Role(6, 106, 1) + Role(4, 106, 3, 1) + Role(99, 199, 1) + Role(4, 199, 3, 2) + Role(7, 107, 1);
  // Couple with the roles 40/41 and no children.
  sql += Role(9, 501, 40) + Role(10, 501, 41);
  // Father 11 is not a person; the mother 12 is found by the child row first, then by the couple row.
  sql += Role(8, 108, 1) + Role(111, 108, 2, 1) + Role(12, 108, 3, 1) + Role(111, 502, 5, 5) + Role(12, 502, 6, 5);
  const Model m = Read(Db(sql));
  ASSERT_EQ(m.FamilyCount(), 4);
  const auto& f = m.aFam;
  EXPECT_EQ(f[1].FAM, u" 4");
  EXPECT_EQ(f[1].HUSB, 0);
  EXPECT_EQ(f[1].WIFE, 4);
  EXPECT_EQ(f[1].CHIL, (std::vector<std::int64_t>{6}));  // 99 is no person; the family still exists
  EXPECT_EQ(f[2].FAM, u"1 2");
  EXPECT_EQ(f[2].HUSB, 1);
  EXPECT_EQ(f[2].WIFE, 2);
  EXPECT_EQ(f[2].CHIL, (std::vector<std::int64_t>{3, 5}));
  EXPECT_EQ(f[2].MARR, u"x");
  EXPECT_EQ(f[2].MARR_DATE.NORM, u"01.06.1890");
  EXPECT_EQ(f[3].FAM, u"9 10");
  EXPECT_EQ(f[3].HUSB, 9);
  EXPECT_EQ(f[3].WIFE, 10);
  EXPECT_EQ(f[3].MARR, u"x");
  EXPECT_EQ(f[3].MARR_DATE.NORM, GDate_RDates(QString(), kToday).NORM);  // no date row
  EXPECT_EQ(f[4].FAM, u"111 12");
  EXPECT_EQ(f[4].HUSB, 0);
  EXPECT_EQ(f[4].WIFE, 12);
  // The wife is listed once, though the couple row finds her again.
  EXPECT_EQ(m.aIndi[12].FAMS, (std::vector<std::int64_t>{4}));
  EXPECT_EQ(m.aIndi[1].FAMS, (std::vector<std::int64_t>{2}));
  EXPECT_EQ(m.aIndi[4].FAMS, (std::vector<std::int64_t>{1}));
  EXPECT_EQ(m.aIndi[3].FAMC, 2);
  EXPECT_EQ(m.aIndi[6].FAMC, 1);
  EXPECT_EQ(m.aIndi[7].FAMC, 0);
}

// Families are told apart by the key "father mother" of the id texts, whatever the ids' types: two events
// of one couple make one family ('6' is stored as the number 6), texts holding blanks may make one key of
// two pairs, and a row whose father and mother are NULL or empty texts makes no family.
TEST_F(At5Reader, FamilyKeysOfNumberAndTextIds) {
  std::string sql;
  for (int id = 1; id <= 6; ++id) sql += Person(id);
  const auto role = [](const std::string& person, int event, int role) {
    return "INSERT INTO EventDetails VALUES (" + person + "," + std::to_string(event) + "," + std::to_string(role) +
           ",0,0,0);";
  };
  sql += role("'a b'", 201, 2) + role("'c'", 201, 3) + role("1", 201, 1);
  sql += role("'a'", 202, 2) + role("'b c'", 202, 3) + role("2", 202, 1);
  sql += role("5", 203, 2) + role("'6'", 203, 3) + role("3", 203, 1);
  sql += role("5", 204, 2) + role("6", 204, 3) + role("4", 204, 1);
  sql += role("NULL", 205, 2) + role("''", 205, 3) + role("6", 205, 1);
  const Model m = Read(Db(sql));
  ASSERT_EQ(m.FamilyCount(), 2);
  EXPECT_EQ(m.aFam[1].FAM, u"5 6");
  EXPECT_EQ(m.aFam[1].HUSB, 5);
  EXPECT_EQ(m.aFam[1].WIFE, 6);
  EXPECT_EQ(m.aFam[1].CHIL, (std::vector<std::int64_t>{3, 4}));
  EXPECT_EQ(m.aFam[2].FAM, u"a b c");
  EXPECT_EQ(m.aFam[2].HUSB, 0);
  EXPECT_EQ(m.aFam[2].CHIL, (std::vector<std::int64_t>{2, 1}));
  EXPECT_EQ(m.aIndi[6].FAMS, (std::vector<std::int64_t>{1}));
  EXPECT_EQ(m.aIndi[6].FAMC, 0);
  EXPECT_EQ(m.aIndi[1].FAMC, 2);
}

// ---------------------------------------------------------------- stopping and failures

TEST_F(At5Reader, StopEndsThePersonPassBeforeANewPersonAndSkipsFamilies) {
  const at5synth::Tree tree = at5synth::MakeTree(200, 5);
  const std::string path = dir_.filePath("s.at5").toStdString();
  at5synth::WriteAt5(tree, path, true);
  Model m;
  std::int64_t calls = 0;
  TAt5Reader r(m, dm_, kToday);
  r.At5_Indi(QString::fromStdString(path), QString(), [&](std::int64_t pos, std::int64_t max) {
    EXPECT_LE(pos, max);
    if (++calls == 3) m.AbortFlag = true;
  });
  EXPECT_TRUE(m.AbortFlag);
  ASSERT_GT(m.PersonCount(), 0);
  EXPECT_LT(m.PersonCount(), 30);
  EXPECT_EQ(m.FamilyCount(), 0);
  // The last person is whole: its name built, its counters set.
  const TINDI& last = m.aIndi.back();
  EXPECT_FALSE(last.FIO1.isEmpty());
  EXPECT_EQ(last.iPr, -1);
  // Progress reaches the end when not stopped.
  Model full;
  std::int64_t lastPos = -1, lastMax = -2;
  TAt5Reader(full, dm_, kToday).At5_Indi(QString::fromStdString(path), QString(), [&](std::int64_t p, std::int64_t x) {
    lastPos = p;
    lastMax = x;
  });
  EXPECT_EQ(lastPos, lastMax);
  EXPECT_GT(full.FamilyCount(), 0);
}

// A stop while threads fill the persons after the first rounds keeps the persons before the first
// unfinished one: exactly the first persons of a whole read, each complete, and no family.
// Holds the threads that fill the persons (through the reader's seam) after each block until the read is
// halted: the window's look then always finds unfinished blocks, whatever the machine's speed.
struct HoldBlocksUntilHalted {
  HoldBlocksUntilHalted() {
    SetAt5BlockHook([](const std::atomic<bool>& halt) {
      while (!halt.load(std::memory_order_relaxed)) std::this_thread::yield();
    });
  }
  ~HoldBlocksUntilHalted() { SetAt5BlockHook(nullptr); }
  HoldBlocksUntilHalted(const HoldBlocksUntilHalted&) = delete;
  HoldBlocksUntilHalted& operator=(const HoldBlocksUntilHalted&) = delete;
};

TEST_F(At5Reader, StopWhileThreadsFillPersonsKeepsAWholeFirstPart) {
  const at5synth::Tree tree = at5synth::MakeTree(12000, 9);
  const std::string path = dir_.filePath("stop.at5").toStdString();
  at5synth::WriteAt5(tree, path, at5synth::Indexes::Keys);
  const Model full = Read(path);
  const HoldBlocksUntilHalted hold;  // only the read that is stopped
  Model m;
  std::int64_t firstMax = -1, calls = 0;
  TAt5Reader(m, dm_, kToday).At5_Indi(QString::fromStdString(path), QString(), [&](std::int64_t pos, std::int64_t max) {
    if (firstMax < 0 && max > 0) firstMax = max;
    // The start and six small rounds (10, 10, 20, ... 160 persons) come first; the next look is one
    // while the threads run.
    if (max == firstMax && ++calls == 8 && pos < max) m.AbortFlag = true;
  });
  // The threads wait after each block until the read is halted, so the eighth look always finds persons
  // still to fill: a read that was not stopped there is a fault of the read or of its seam, not chance.
  ASSERT_TRUE(m.AbortFlag) << "the stop did not reach the read: the window's eighth look found every person "
                              "filled (" << calls << " looks) although the threads are held until it halts";
  EXPECT_EQ(m.FamilyCount(), 0);
  ASSERT_LT(m.PersonCount(), full.PersonCount());
  ASSERT_GE(m.PersonCount(), 320);
  Model cut = full;
  cut.aIndi.resize(m.aIndi.size());
  cut.aFam.resize(1);
  for (TINDI& p : cut.aIndi) {
    p.FAMC = 0;
    p.FAMS.clear();
  }
  ASSERT_EQ(DumpModel(m, kToday.today).toStdString(), DumpModel(cut, kToday.today).toStdString());
}

// Every file the reader cannot read gives a keyed message naming the file (and what is missing), never
// SQLite's English text, and never hangs: views and virtual tables where a table belongs are refused
// before anything runs them (the views below never end).
TEST_F(At5Reader, UnreadableFilesGiveKeyedMessages) {
  const std::string text = dir_.filePath("text.at5").toStdString();
  std::ofstream(text) << std::string(4096, 'x');
  const char* endless =
      "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT n id, 0 db_id, 0 isfav, 1 sex, "
      "0 birth_id, 0 death_id FROM r";
  struct Case {
    std::string path;
    const char* key;
    const char* detail;
  };
  const Case cases[] = {
      {dir_.filePath("none.at5").toStdString(), "FileOpenError", ""},
      {dir_.path().toStdString(), "FileOpenError", ""},
      {text, "At5NotDatabase", ""},
      {Db("DROP TABLE __Recs;", true, "nr.at5"), "At5NotFamilyTree", "__Recs"},
      {Db("DROP TABLE ValuesLinks;", true, "nl.at5"), "At5NotFamilyTree", "ValuesLinks"},
      {Db("DROP TABLE ValuesDates; CREATE TABLE ValuesDates (x);", true, "nd.at5"), "At5NotFamilyTree",
       "ValuesDates.rec_table"},
      {Db("ALTER TABLE Persons DROP COLUMN db_id;", false, "nc.at5"), "At5NotFamilyTree", "Persons.db_id"},
      {Db(std::string("DROP TABLE Persons; CREATE VIEW Persons AS ") + endless + ";", true, "vp.at5"), "At5NotATable",
       "Persons"},
      {Db("DROP TABLE __Recs; CREATE VIEW __Recs AS WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) "
          "SELECT n rec_id, 13 rec_table, 0 rec_db_id, NULL rec_di, NULL rec_de FROM r;",
          true, "vr.at5"),
       "At5NotATable", "__Recs"},
      {Db("DROP TABLE EventDetails; CREATE VIEW EventDetails AS WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL "
          "SELECT n + 1 FROM r) SELECT n p_id, 1 e_id, 1 er_id, 0 e_ord, 0 e_db_id, 0 er_db_id FROM r;",
          true, "ve.at5"),
       "At5NotATable", "EventDetails"},
      {Db("DROP TABLE ValuesStr; CREATE VIRTUAL TABLE ValuesStr USING rtree(f_id, rec_id, rec_db_id);", true,
          "vs.at5"),
       "At5NotATable", "ValuesStr"},
  };
  for (const Case& c : cases) {
    try {
      Read(c.path);
      ADD_FAILURE() << c.path << ": no error";
    } catch (const EAt5Read& e) {
      EXPECT_EQ(e.Key().toStdString(), c.key) << c.path;
      EXPECT_EQ(e.Args().value(0).toStdString(), c.path);
      EXPECT_EQ(e.Args().value(1).toStdString(), c.detail) << c.path;
      // The Russian text, as the translation file's default, with the file name in it.
      EXPECT_NE(e.Message().indexOf(QString::fromStdString(c.path)), -1) << e.what();
      EXPECT_EQ(EAt5Read::Key(e.What()), e.Key());
    }
  }
}

// A file that another program holds locked for writing is "busy", not an unreadable file.
TEST_F(At5Reader, FileLockedByAWriterIsBusy) {
  const std::string path = Db(Person(1));
  sqlite3* w = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &w), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(w, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  try {
    Read(path);
    ADD_FAILURE() << "no error";
  } catch (const EAt5Read& e) {
    EXPECT_EQ(e.What(), EAt5Read::Busy) << e.what();
  }
  sqlite3_exec(w, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(w);
}

TEST_F(At5Reader, DamagedFilesFailOrReadWithoutHarm) {
  const at5synth::Tree tree = at5synth::MakeTree(300, 9);
  const std::string good = dir_.filePath("good.at5").toStdString();
  at5synth::WriteAt5(tree, good, true);
  QFile f(QString::fromStdString(good));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  f.close();
  // Overwrite a run of bytes at several places (page headers, cells, the schema page) and cut the file.
  std::uint64_t seed = 42;
  for (int round = 0; round < 12; ++round) {
    QByteArray bad = bytes;
    if (round == 11) {
      bad.truncate(bad.size() / 3);
    } else {
      for (int k = 0; k < 8; ++k) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        const qsizetype at = qsizetype((seed >> 33) % std::uint64_t(bad.size() - 64));
        for (int j = 0; j < 48; ++j) bad[at + j] = char((seed >> (j % 56)) & 0xFF);
      }
    }
    const std::string path = dir_.filePath(QStringLiteral("bad%1.at5").arg(round)).toStdString();
    QFile out(QString::fromStdString(path));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bad);
    out.close();
    Model m;
    try {
      TAt5Reader(m, dm_, kToday).At5_Indi(QString::fromStdString(path));
    } catch (const EAt5Read& e) {
      // A reported failure is the expected outcome for most damage; it is one of the file's own reasons.
      EXPECT_TRUE(e.What() == EAt5Read::Damaged || e.What() == EAt5Read::NotDatabase ||
                  e.What() == EAt5Read::NotFamilyTree || e.What() == EAt5Read::ReadFailed)
          << e.what();
    }
    // Whatever was read keeps the model's links inside its arrays.
    for (const TFAM& fam : m.aFam) {
      EXPECT_LT(fam.HUSB, std::int64_t(m.aIndi.size()));
      EXPECT_LT(fam.WIFE, std::int64_t(m.aIndi.size()));
    }
  }
}

// ---------------------------------------------------------------- cost and hostile files

// The work SQLite does grows with the file, whatever indexes the file has: four times the persons cost
// about four times the work (a plan that scans every person's values for every person costs sixteen).
// Work is counted in the connection's progress points, not timed.
TEST_F(At5Reader, WorkGrowsLinearlyWhateverTheIndexes) {
  for (at5synth::Indexes layout : {at5synth::Indexes::None, at5synth::Indexes::Keys, at5synth::Indexes::All,
                                   at5synth::Indexes::Others}) {
    std::uint64_t work[2] = {0, 0};
    const std::int64_t sizes[2] = {300, 1200};
    for (int k = 0; k < 2; ++k) {
      const std::string path = dir_.filePath(QStringLiteral("lin%1.at5").arg(k)).toStdString();
      at5synth::WriteAt5(at5synth::MakeTree(sizes[k], 2), path, layout);
      const Model m = Read(path);
      EXPECT_GT(m.PersonCount(), sizes[k] / 2);
      work[k] = dm_.FDConnection1.ProgressTicks();
    }
    ASSERT_GT(work[0], 0u);
    EXPECT_LT(double(work[1]) / double(work[0]), 6.0) << "layout " << int(layout) << ": " << work[0] << " then "
                                                      << work[1];
  }
}

// One person id repeated in every table gives one person, read at the cost of the rows stored, not of
// their product.
TEST_F(At5Reader, RepeatedPersonIdIsReadOnceAtTheCostOfItsRows) {
  std::string sql = "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 150) ";
  const std::string path = Db(sql + "INSERT INTO Persons SELECT 7, n, 0, 1, 0, 0 FROM r;" + sql +
                              "INSERT INTO __Recs SELECT 7, 13, 0, NULL, NULL FROM r;" + sql +
                              "INSERT INTO ValuesStr SELECT 66, -1, 7, 0, 13, 2, 'Имя' || n, NULL, 0, 0, NULL FROM r;");
  const Model m = Read(path);
  ASSERT_EQ(m.PersonCount(), 1);
  EXPECT_EQ(m.aIndi[1].FIRS1, u"Имя150");  // the last value row wins
  // 3.4 million joined rows would be far above this; the 450 stored rows are far below.
  EXPECT_LT(dm_.FDConnection1.ProgressTicks(), 200u);
}

// An event with many fathers, mothers and children would make rows by the million out of a few hundred:
// the file is refused. A few of each are read as the role query joins them.
TEST_F(At5Reader, EventWithHundredsOfParentsIsRefused) {
  std::string sql;
  for (int i = 1; i <= 60; ++i) sql += Role(i, 900, 1) + Role(100 + i, 900, 2) + Role(200 + i, 900, 3);
  try {
    Read(Db(sql + Person(1)));
    ADD_FAILURE() << "no error";
  } catch (const EAt5Read& e) {
    EXPECT_EQ(e.What(), EAt5Read::TooManyRoles);
  }
  // Two fathers and two mothers of two children: four families, each with both children.
  std::string small;
  for (int id : {1, 2, 3, 4, 5, 6}) small += Person(id);
  small += Role(5, 900, 1) + Role(6, 900, 1) + Role(1, 900, 2) + Role(2, 900, 2) + Role(3, 900, 3) + Role(4, 900, 3);
  const Model m = Read(Db(small, true, "small.at5"));
  ASSERT_EQ(m.FamilyCount(), 4);
  for (std::int64_t f = 1; f <= 4; ++f) EXPECT_EQ(m.aFam[std::size_t(f)].CHIL, (std::vector<std::int64_t>{5, 6}));
}

// The rows made in memory are the rows of the role query, in its order, on random role tables with
// repeated rows, NULLs, texts and several parents per event; the last rounds hold only integers and
// NULLs, as family trees do, which the rows are sorted by without the general comparison; then some
// hold the least integer too, which the sort by flat keys takes for NULL. The last are family trees'
// tables: the events of one database (the rows sorted by one packed key each), their rows by event id,
// together or neither, their ids near each other (grouped by a count per id) or not, and at the very last ids so far
// apart that the packed key cannot hold them. A cancelled Make makes no rows.
TEST(At5RoleRows, SameRowsAsTheRoleQuery) {
  SeededRandom rnd(11);
  QTemporaryDir dir;
  for (int round = 0; round < 130; ++round) {
    const bool integers = round >= 60, tree = round >= 100;
    const int kinds = integers ? 5 : 8;  // values[0..4]: NULL and integers
    const std::string path = dir.filePath(QStringLiteral("r%1.db").arg(round)).toStdString();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    std::string sql = "BEGIN; CREATE TABLE EventDetails (p_id, e_id, er_id, e_ord, e_db_id, er_db_id);";
    const char* values[] = {"NULL", "0", "1", "2",
                            round >= 120  ? "2000000000"
                            : round >= 90 && !tree ? "(-9223372036854775807 - 1)"
                                                   : "3",
                            "'x'", "2.5", "1.0"};
    const char* roleCodes[] = {"1", "1", "2", "3", "5", "6", "40", "41", "7", "'2'"};
    // Event ids: small ones, and in later rounds a negative one and one far above the rows' number
    // (events are then grouped by a sort instead of by a count per id), and last ones that four bytes
    // do not hold (the rows are then compared as eight-byte integers).
    const char* eventIds[] = {"0", "1", "2", "-3", "5000000", "4294967296", "-2147483648"};
    const std::int64_t eventValues[] = {0, 1, 2, -3, 5000000};
    const int n = rnd(40);
    std::vector<std::pair<std::int64_t, std::string>> inserts;  // by event id (a family tree's ids)
    for (int i = 0; i < n; ++i) {
      std::string insert = std::string("INSERT INTO EventDetails VALUES (") + values[rnd(kinds)] + ",";
      const int e = rnd(tree ? (round >= 110 ? 5 : 4) : round >= 85 ? 7 : round >= 75 ? 5 : 3);
      insert += eventIds[e];
      insert += std::string(",") + roleCodes[rnd(integers ? 9 : 10)];
      insert += std::string(",") + values[rnd(5)] + ",";
      insert += tree ? "0" : rnd(8) ? "0" : values[rnd(kinds)];
      insert += std::string(",") + (rnd(8) ? "0" : "NULL") + ");";
      inserts.emplace_back(e < 5 ? eventValues[e] : 0, insert);
    }
    // The rows of a tree's events by event id, or together but not by id, or as they come.
    if (tree && round % 3 == 0)
      std::stable_sort(inserts.begin(), inserts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (tree && round % 3 == 1)
      std::stable_sort(inserts.begin(), inserts.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& insert : inserts) sql += insert.second;
    if (round % 3 == 1) sql += "CREATE INDEX ix ON EventDetails (er_id);";
    sql += "COMMIT;";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    platform::TSqliteConnection c;
    c.Open(path, platform::TSqliteConnection::Access::ReadOnly);
    // The role rows read in up to three parts (ranges of row ids), joined as the reader joins them.
    platform::TSqliteRowSet roles;
    roles.Reset(6);
    for (const auto& [first, last] : platform::RowidRanges(c, "EventDetails", 1 + round % 3)) {
      platform::TSqliteStatement scan(
          c, "SELECT p_id, e_id, er_id, e_ord, e_db_id, er_db_id FROM EventDetails WHERE rowid BETWEEN ?1 AND ?2");
      scan.Bind(1, first);
      scan.Bind(2, last);
      platform::TSqliteRowSet part;
      part.Reset(6);
      while (scan.Step()) scan.AppendTo(part, 0, 6);
      roles.Adopt(std::move(part));
    }
    TAt5RoleRows rows(roles);
    const std::atomic<bool> cancel{true};
    EXPECT_FALSE(rows.Make(1000000, &cancel));
    EXPECT_EQ(rows.Size(), 0u);
    ASSERT_TRUE(rows.Make(1000000));
    platform::TSqliteStatement query(c, TDataModule3::kRoleSQL);
    std::size_t r = 0;
    for (; query.Step(); ++r) {
      ASSERT_LT(r, rows.Size()) << "round " << round;
      for (int col = 0; col < 8; ++col) {
        const platform::TSqliteValue want = query.Column(col), got = rows.Value(r, col);
        // Of values that compare equal (1 and 1.0), which one UNION keeps is the engine's choice.
        const auto number = [](const platform::TSqliteValue& v) {
          return v.GetKind() == platform::TSqliteValue::Kind::Integer || v.GetKind() == platform::TSqliteValue::Kind::Float;
        };
        if (number(got) && number(want)) {
          EXPECT_EQ(got.AsFloat(), want.AsFloat()) << "round " << round << " row " << r << " col " << col;
        } else {
          EXPECT_EQ(int(got.GetKind()), int(want.GetKind())) << "round " << round << " row " << r << " col " << col;
          EXPECT_EQ(got.AsString(), want.AsString()) << "round " << round << " row " << r << " col " << col;
        }
      }
    }
    EXPECT_EQ(r, rows.Size()) << "round " << round;
  }
}

// The stop flag and the time limit reach SQLite while it reads the tables: the window's progress runs
// before the first row of a pass, a stop there ends the read with an empty model, and a read past its
// time limit ends with a keyed message. (The callback tells the table reads by their maximum of 0: it
// must not read the model, which the reader's threads fill meanwhile.)
TEST_F(At5Reader, StopAndTimeLimitReachSqliteWhileItReads) {
  const std::string path = dir_.filePath("big.at5").toStdString();
  at5synth::WriteAt5(at5synth::MakeTree(3000, 4), path, at5synth::Indexes::Keys);
  Model m;
  int duringTables = 0;
  TAt5Reader(m, dm_, kToday).At5_Indi(QString::fromStdString(path), QString(), [&](std::int64_t, std::int64_t max) {
    if (max == 0 && !m.AbortFlag) {
      ++duringTables;
      m.AbortFlag = true;
    }
  });
  EXPECT_EQ(duringTables, 1);
  EXPECT_TRUE(m.AbortFlag);
  EXPECT_EQ(m.PersonCount(), 0);
  EXPECT_EQ(m.FamilyCount(), 0);

  Model late;
  TAt5Reader r(late, dm_, kToday);
  r.SetTimeLimit(std::chrono::milliseconds(0));
  try {
    r.At5_Indi(QString::fromStdString(path));
    ADD_FAILURE() << "no error";
  } catch (const EAt5Read& e) {
    EXPECT_EQ(e.What(), EAt5Read::TooSlow);
  }
}

namespace {

std::vector<std::string> FilesIn(const QTemporaryDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path().toStdString()))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

QByteArray Bytes(const std::string& path) {
  QFile f(QString::fromStdString(path));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// A read leaves the user's folder as it was: a write-ahead file gets no "-wal" or "-shm" beside it, and
// a changes log still open in another program is read as that program committed it.
TEST_F(At5Reader, WriteAheadFilesAreReadWithoutFilesLeftBeside) {
  const std::string path = Db(Person(1) + Value(13, 66, 1, "'Иван'"));
  sqlite3* w = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &w), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(w, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(w);
  const std::vector<std::string> before = FilesIn(dir_);
  const QByteArray bytes = Bytes(path);
  Model m = Read(path);
  ASSERT_EQ(m.PersonCount(), 1);
  EXPECT_EQ(m.aIndi[1].FIRS1, u"Иван");
  dm_.CloseAll();
  EXPECT_EQ(FilesIn(dir_), before);
  EXPECT_EQ(Bytes(path), bytes);

  // Another program keeps the file open with a committed change still in its log.
  ASSERT_EQ(sqlite3_open(path.c_str(), &w), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(w, "PRAGMA wal_autocheckpoint=0; UPDATE ValuesStr SET vstr='Пётр'", nullptr, nullptr, nullptr),
            SQLITE_OK);
  const std::vector<std::string> open = FilesIn(dir_);
  const QByteArray log = Bytes(path + "-wal");
  m = Read(path);
  ASSERT_EQ(m.PersonCount(), 1);
  EXPECT_EQ(m.aIndi[1].FIRS1, u"Пётр");
  dm_.CloseAll();
  EXPECT_EQ(FilesIn(dir_), open);
  EXPECT_EQ(Bytes(path + "-wal"), log);
  sqlite3_close(w);
}

// A file with the journal of another program's unfinished change beside it is read as it was before
// that change (what the journal restores), and neither the file nor the journal is touched.
TEST_F(At5Reader, UnfinishedChangeOfAnotherProgramIsReadAsBeforeIt) {
  std::string sql;
  for (int id = 1; id <= 300; ++id) sql += Person(id) + Value(13, 66, id, "'Старое'");
  const std::string path = Db(sql);
  const std::string copy = dir_.filePath("hot.at5").toStdString();
  sqlite3* w = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &w), SQLITE_OK);
  // A small cache makes the change reach the file before its end, as a large change does.
  ASSERT_EQ(sqlite3_exec(w, "PRAGMA cache_size=1; BEGIN; UPDATE ValuesStr SET vstr='Новое' || rec_id;", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  // The file and its journal as a crash would leave them.
  std::filesystem::copy_file(path, copy);
  std::filesystem::copy_file(path + "-journal", copy + "-journal");
  sqlite3_exec(w, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(w);
  ASSERT_NE(Bytes(copy), Bytes(path));  // the change reached the file
  const std::vector<std::string> before = FilesIn(dir_);
  const QByteArray bytes = Bytes(copy), journal = Bytes(copy + "-journal");
  const Model m = Read(copy);
  ASSERT_EQ(m.PersonCount(), 300);
  EXPECT_EQ(m.aIndi[300].FIRS1, u"Старое");
  dm_.CloseAll();
  EXPECT_EQ(FilesIn(dir_), before);
  EXPECT_EQ(Bytes(copy), bytes);
  EXPECT_EQ(Bytes(copy + "-journal"), journal);
}

// The id map keeps the first value of an id through its growth, and finds every id (the ends of the
// integer range, 0 and negative ids among them) and no other.
TEST(At5IdMap, KeepsTheFirstValueOfEachIdThroughGrowth) {
  TAt5IdMap map;
  EXPECT_FALSE(map.Find(0));
  std::vector<std::int64_t> ids = {0, -1, 1, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()};
  for (std::int64_t i = 0; i < 5000; ++i) ids.push_back(i * 1024 + 7);  // alike in their low bits
  for (std::size_t k = 0; k < ids.size(); ++k) EXPECT_TRUE(map.TryEmplace(ids[k], std::int64_t(k)));
  for (std::size_t k = 0; k < ids.size(); ++k) EXPECT_FALSE(map.TryEmplace(ids[k], -5));
  EXPECT_EQ(map.Size(), ids.size());
  map.Reserve(100000);
  for (std::size_t k = 0; k < ids.size(); ++k) {
    const std::optional<std::int64_t> v = map.Find(ids[k]);
    ASSERT_TRUE(v) << ids[k];
    EXPECT_EQ(*v, std::int64_t(k)) << ids[k];
  }
  EXPECT_FALSE(map.Find(8));
  EXPECT_FALSE(map.Find(-2));
  // Sparse ids (the least and greatest integer) stay in the hash when frozen, and are found the same.
  map.Freeze();
  for (std::size_t k = 0; k < ids.size(); ++k) {
    ASSERT_EQ(map.Find(ids[k]), std::optional<std::int64_t>(std::int64_t(k)));
  }
  EXPECT_FALSE(map.Find(8));
  // Dense ids move to an array: the same finds, for ids held, ids between them and ids out of its
  // bounds; an insert after it finds every id again.
  TAt5IdMap dense;
  for (std::int64_t id = 0; id < 3000; id += 3) EXPECT_TRUE(dense.TryEmplace(id, id * 2 + 1));
  dense.Freeze();
  EXPECT_EQ(dense.Size(), 1000u);
  const auto check = [&dense](std::int64_t extra) {
    for (std::int64_t id : {std::numeric_limits<std::int64_t>::min(), std::int64_t(-3), std::int64_t(-1),
                            std::int64_t(3000), std::int64_t(1) << 40, std::numeric_limits<std::int64_t>::max()})
      EXPECT_EQ(dense.Find(id).has_value(), id == extra) << id;
    for (std::int64_t id = 0; id < 3000; ++id) {
      const std::optional<std::int64_t> v = dense.Find(id);
      ASSERT_EQ(v.has_value(), id % 3 == 0) << id;
      if (v) {
        EXPECT_EQ(*v, id * 2 + 1) << id;
      }
    }
  };
  check(0);
  EXPECT_FALSE(dense.TryEmplace(3, 0));
  EXPECT_TRUE(dense.TryEmplace(-1, 5));
  EXPECT_EQ(dense.Size(), 1001u);
  check(-1);
  // Reserved with the bounds of dense ids, the map is the array at once; the first value of an id stays,
  // and an id out of the bounds (or the least integer as a value) still goes in.
  TAt5IdMap bounded;
  bounded.Reserve(1000, 5, 2999);
  for (std::int64_t id = 5; id < 3000; id += 3) EXPECT_TRUE(bounded.TryEmplace(id, id * 2 + 1));
  EXPECT_FALSE(bounded.TryEmplace(5, 0));
  EXPECT_TRUE(bounded.TryEmplace(2, std::numeric_limits<std::int64_t>::min()));
  EXPECT_TRUE(bounded.TryEmplace(std::int64_t(1) << 40, 7));
  bounded.Freeze();
  EXPECT_EQ(bounded.Size(), 1001u);
  for (std::int64_t id = 0; id < 3000; ++id) {
    const std::optional<std::int64_t> v = bounded.Find(id);
    ASSERT_EQ(v.has_value(), id == 2 || (id >= 5 && (id - 5) % 3 == 0)) << id;
    if (v) {
      EXPECT_EQ(*v, id == 2 ? std::numeric_limits<std::int64_t>::min() : id * 2 + 1) << id;
    }
  }
  ASSERT_TRUE(bounded.Find(std::int64_t(1) << 40));
  EXPECT_EQ(*bounded.Find(std::int64_t(1) << 40), 7);
  // Values beyond four bytes (or the one four-byte value that marks an id not mapped) in a map of dense
  // ids: each is kept whole beside the small ones, whether the map was frozen from the hash or was the
  // array from its reserve.
  for (const std::int64_t big : {std::int64_t(0xFFFFFFFE), std::int64_t(0xFFFFFFFF), std::int64_t(1) << 32,
                                 std::int64_t(1) << 40, std::int64_t(-1)}) {
    for (const bool reserved : {false, true}) {
      TAt5IdMap wide;
      if (reserved) wide.Reserve(1000, 0, 2999);
      for (std::int64_t id = 0; id < 3000; id += 3) EXPECT_TRUE(wide.TryEmplace(id, id == 1500 ? big : id));
      EXPECT_FALSE(wide.TryEmplace(1500, 7));
      wide.Freeze();
      EXPECT_TRUE(wide.TryEmplace(1, 11));  // into the array, widened or not
      EXPECT_EQ(wide.Size(), 1001u);
      for (std::int64_t id = 0; id < 3000; ++id) {
        const std::optional<std::int64_t> v = wide.Find(id);
        ASSERT_EQ(v.has_value(), id % 3 == 0 || id == 1) << big << ' ' << reserved << ' ' << id;
        if (v) {
          EXPECT_EQ(*v, id == 1500 ? big : id == 1 ? 11 : id) << big << ' ' << reserved << ' ' << id;
        }
      }
      EXPECT_FALSE(wide.Find(3000));
    }
  }
  map.Clear();
  EXPECT_FALSE(map.Find(7));
  EXPECT_EQ(map.Size(), 0u);
}

namespace {

// The bytes the program has allocated and not freed.
std::size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

}  // namespace

// What is given back goes back to the allocator: the id map's hash once its ids move to an array, and
// the role rows once the families are made.
TEST(At5Memory, HashAndRoleRowsAreGivenBack) {
  constexpr std::int64_t kIds = 100000;
  const std::size_t before = HeapInUse();
  TAt5IdMap map;
  map.Reserve(std::size_t(kIds));
  for (std::int64_t id = 0; id < kIds; ++id) map.TryEmplace(id, id);
  const std::size_t hashed = HeapInUse();
  map.Freeze();  // the hash (several words per slot) gives way to four bytes per id: the values fit them
  EXPECT_LT(HeapInUse() + std::size_t(kIds) * 8, hashed);
  EXPECT_LE(HeapInUse(), before + std::size_t(kIds) * 4 + 4096);
  ASSERT_TRUE(map.Find(kIds - 1));
  // Reserved with its bounds, the array takes four bytes per id from the start.
  TAt5IdMap bounded;
  const std::size_t unbounded = HeapInUse();
  bounded.Reserve(std::size_t(kIds), 0, kIds - 1);
  EXPECT_LE(HeapInUse(), unbounded + std::size_t(kIds) * 4 + 4096);

  // Events of a father, a mother and a child each.
  platform::TSqliteRowSet roles;
  roles.Reset(6);
  for (std::int64_t e = 0; e < kIds; ++e)
    for (std::int64_t role : {1, 2, 3})
      for (std::int64_t v : {e * 3 + role, e, role, std::int64_t(0), std::int64_t(0), std::int64_t(0)})
        roles.Append(platform::TSqliteValue::Integer(v));
  TAt5RoleRows rows(roles);
  ASSERT_TRUE(rows.Make(std::uint64_t(kIds) * 100));
  ASSERT_EQ(rows.Size(), std::size_t(kIds));
  const std::size_t made = HeapInUse();
  rows.Release();
  EXPECT_EQ(rows.Size(), 0u);
  EXPECT_LT(HeapInUse() + std::size_t(kIds) * 8, made);
}

// The reader's flat lookups find, for every key they claim, the row the table's own lookup finds: over
// random tables with repeated keys (the first in row order wins), whole REALs, texts, NULLs, negative,
// sparse and huge ids, fields not held, read in one part or several; any other key goes to the table.
TEST(At5KeyIndex, FindsWhatTheTablesLookupFindsForEveryKeyItHolds) {
  SeededRandom rnd(5);
  QTemporaryDir dir;
  const char* tables[] = {"7", "13", "14", "99", "NULL", "'7'", "7.0", "13.5"};
  const char* fields[] = {"37", "38", "89", "93", "1", "NULL", "37.0", "'89'"};
  const char* odd[] = {"-1", "1000000000000", "1099511627776", "9223372036854775807", "5.0", "'4'", "NULL", "2.5"};
  std::size_t held = 0;
  for (int round = 0; round < 12; ++round) {
    const std::string path = dir.filePath(QStringLiteral("k%1.db").arg(round)).toStdString();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    std::string sql = "BEGIN; CREATE TABLE v (rec_table, f_id, rec_id, s INTEGER);";
    const int n = 1 + rnd(600);
    for (int i = 0; i < n; ++i) {
      const std::string rec = rnd(6) ? std::to_string(rnd(round % 2 ? 40 : 400)) : odd[rnd(8)];
      sql += std::string("INSERT INTO v VALUES (") + tables[rnd(4) ? rnd(3) : rnd(8)] + "," +
             fields[rnd(4) ? rnd(4) : rnd(8)] + "," + rec + "," + std::to_string(i) + ");";
    }
    sql += "COMMIT;";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    platform::TSqliteConnection c;
    c.Open(path, platform::TSqliteConnection::Access::ReadOnly);
    platform::TSqliteTable t(c);
    t.TableName = "v";
    t.IndexFieldNames = "rec_table;f_id;rec_id";
    t.Prefetch = true;
    t.FieldNames = "s";
    if (round % 3 == 0) {
      t.Open();
    } else {  // read in parts, as the reader reads large tables
      t.Prepare();
      for (int k = 0, parts = t.PlanFill(1 + round % 4); k < parts; ++k) t.FillPart(c, k);
      t.FinishFill();
    }
    TAt5KeyIndex index;
    index.Build(t, {"rec_table", "f_id", "rec_id"}, {{7, 37}, {7, 38}, {13, 89}, {14, 93}});
    for (std::int64_t table : {7, 13, 14, 99, -1})
      for (std::int64_t field : {37, 38, 89, 93, 1, 0})
        for (std::int64_t rec : {std::int64_t(-1), std::int64_t(1000000000000), std::int64_t(1) << 40,
                                 std::numeric_limits<std::int64_t>::max(), std::int64_t(5000)}) {
          if (index.Covers(t, table, field, rec)) {
            EXPECT_EQ(index.Find(table, field, rec), t.FindKeptRow({table, field, rec}));
          }
        }
    for (std::int64_t table : {7, 13, 14})
      for (std::int64_t field : {37, 38, 89, 93})
        for (std::int64_t rec = -2; rec < 402; ++rec) {
          const std::ptrdiff_t want = t.FindKeptRow({table, field, rec});
          if (!index.Covers(t, table, field, rec)) continue;
          ++held;
          ASSERT_EQ(index.Find(table, field, rec), want) << round << " " << table << " " << field << " " << rec;
        }
    EXPECT_FALSE(index.Covers(t, 7, 93, 1));  // a field not held
    t.Open();                                 // reopened: the table's rows may have changed
    EXPECT_FALSE(index.Covers(t, 7, 37, 1));
  }
  EXPECT_GT(held, 10000u);
}
