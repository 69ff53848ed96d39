// The Qt stand-ins: ini file, client dataset, message formatter.
#include <QCollator>
#include <QHash>
#include <QSet>
#include <functional>
#include <numeric>
#include <algorithm>
#include <gtest/gtest.h>

#include <QDir>
#include <cstdint>
#include <QFile>
#include <QTemporaryDir>

#include "platform/qt/ClientDataSet.h"
#include "platform/qt/IniFile.h"
#include "platform/qt/MessageFormat.h"

namespace {

using platform::TClientDataSet;
using platform::TIniFile;

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

TEST(IniFile, EncodingIsDetectedAndKeptOnWrite) {
  QTemporaryDir dir;
  const QString text = QStringLiteral("[Language]\r\nKey=Привет\r\n");
  struct Case { TIniFile::Encoding enc; QByteArray bytes; };
  const Case cases[] = {
      {TIniFile::Encoding::Utf16Le, TIniFile::Encode(text, TIniFile::Encoding::Utf16Le)},
      {TIniFile::Encoding::Utf8Bom, TIniFile::Encode(text, TIniFile::Encoding::Utf8Bom)},
      {TIniFile::Encoding::Utf8, text.toUtf8()},
      {TIniFile::Encoding::Cp1251, TIniFile::Encode(text, TIniFile::Encoding::Cp1251)},
  };
  int n = 0;
  for (const Case& c : cases) {
    const QString path = dir.filePath(QString::number(n++) + ".ini");
    WriteAll(path, c.bytes);
    TIniFile ini(path);
    EXPECT_EQ(ini.FileEncoding(), c.enc);
    EXPECT_EQ(ini.ReadString("language", "KEY", "-"), QStringLiteral("Привет"));
    ASSERT_TRUE(ini.WriteString("Language", "Other", QStringLiteral("Ёж")));
    const QByteArray written = ReadAll(path);
    TIniFile::Encoding again;
    const QString decoded = TIniFile::Decode(written, &again);
    EXPECT_EQ(again, c.enc);
    EXPECT_TRUE(decoded.contains(QStringLiteral("Other=Ёж")));
  }
  // Bytes that are not valid UTF-8 are Windows-1251.
  TIniFile::Encoding e;
  EXPECT_EQ(TIniFile::Decode(QByteArray("\xC8\x98\xE9"), &e).size(), 3);
  EXPECT_EQ(e, TIniFile::Encoding::Cp1251);
}

// A Windows-1251 file cannot hold every character; a value it cannot hold turns the file into UTF-8 (which
// the reader tells by its bytes) instead of reaching the disk as "?". One it can hold keeps the file as it
// was, so that an older version still reads it.
TEST(IniFile, AWindows1251FileGoesOverToUtf8RatherThanLoseACharacter) {
  QTemporaryDir dir;
  const QString old = QStringLiteral("[Options]\r\nEdit18=Петрова Ольга\r\nEdit2=C:\\Деревья\\Ёж.ged\r\n");
  struct Case {
    const char* what;
    QString value;
    bool batch;  // written inside BeginUpdate/EndUpdate, as the window saves
    TIniFile::Encoding then;
  };
  const Case cases[] = {
      {"Cyrillic", QStringLiteral("Ёжиков Ґанна"), false, TIniFile::Encoding::Cp1251},
      {"the code page's own signs", QStringLiteral("€ № «»"), true, TIniFile::Encoding::Cp1251},
      {"Latin letters with marks", QStringLiteral("/home/u/Müller Zoë/tree.ged"), false, TIniFile::Encoding::Utf8},
      {"Latin letters with marks, in a batch", QStringLiteral("/home/u/Müller Zoë/tree.ged"), true,
       TIniFile::Encoding::Utf8},
      {"a sort mark", QStringLiteral("˅ Полное имя"), false, TIniFile::Encoding::Utf8},
      {"Greek", QStringLiteral("Ωμέγα"), false, TIniFile::Encoding::Utf8},
      {"outside the basic plane", QStringLiteral("Zoë 𝔊"), true, TIniFile::Encoding::Utf8},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString path = dir.filePath(QString::number(n++) + ".ini");
    WriteAll(path, TIniFile::Encode(old, TIniFile::Encoding::Cp1251));
    {
      TIniFile ini(path);
      ASSERT_EQ(ini.FileEncoding(), TIniFile::Encoding::Cp1251);
      if (c.batch) ini.BeginUpdate();
      ASSERT_TRUE(ini.WriteString("Options", "Value", c.value));
      if (c.batch) {
        ASSERT_TRUE(ini.EndUpdate());
      }
    }
    const QByteArray bytes = ReadAll(path);
    if (c.then == TIniFile::Encoding::Utf8) {
      EXPECT_EQ(bytes, (old + QStringLiteral("Value=") + c.value + QStringLiteral("\r\n")).toUtf8());
    }
    const TIniFile back(path);
    EXPECT_EQ(back.FileEncoding(), c.then);
    EXPECT_EQ(back.ReadString("Options", "Value", QString()), c.value);
    EXPECT_EQ(back.ReadString("Options", "Edit18", QString()), QStringLiteral("Петрова Ольга"));
    EXPECT_EQ(back.ReadString("Options", "Edit2", QString()), QStringLiteral("C:\\Деревья\\Ёж.ged"));
  }
}

TEST(IniFile, ValuesKeysAndNumbers) {
  QTemporaryDir dir;
  const QString path = dir.filePath("t.ini");
  WriteAll(path, "[Options]\r\n  Spin = 12 \r\nBad=12x\r\nHex=$1F\r\nQ=\"a b\"\r\nEmpty=\r\n");
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadInteger("OPTIONS", "spin", 0), 12);
  EXPECT_EQ(ini.ReadInteger("Options", "Bad", 5), 5);
  EXPECT_EQ(ini.ReadInteger("Options", "Hex", 0), 31);
  EXPECT_EQ(ini.ReadString("Options", "Q", ""), "a b");
  EXPECT_TRUE(ini.ValueExists("Options", "Empty"));
  EXPECT_EQ(ini.ReadString("Options", "Missing", "d"), "d");
  EXPECT_EQ(ini.ReadBool("Options", "Bad", true), true);
  // A write reaches the file at once; a new file is UTF-8.
  TIniFile fresh(dir.filePath("new.ini"));
  ASSERT_TRUE(fresh.WriteBool("Options", "CheckBox1", true));
  EXPECT_EQ(ReadAll(dir.filePath("new.ini")), QByteArray("[Options]\r\nCheckBox1=1\r\n"));
  // Line breaks in a value cannot create new keys.
  ASSERT_TRUE(fresh.WriteString("Options", "Edit1", "a\r\nEvil=1"));
  EXPECT_FALSE(TIniFile(dir.filePath("new.ini")).ValueExists("Options", "Evil"));
}

TEST(IniFile, AnyBytesReadWithoutHarm) {
  QTemporaryDir dir;
  const QString path = dir.filePath("r.ini");
  std::uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  const char alphabet[] = "[]=;\r\n \xFF\xFE\xEF\xBB\xBF\xD0\x98" "abc";
  for (int round = 0; round < 60; ++round) {
    QByteArray bytes;
    const int n = static_cast<int>(next() % 200);
    for (int i = 0; i < n; ++i)
      bytes.append(round % 2 ? static_cast<char>(next() >> 16) : alphabet[(next() >> 16) % (sizeof alphabet - 1)]);
    WriteAll(path, bytes);
    TIniFile ini(path);
    for (const QString& key : ini.ReadSection("a")) (void)ini.ReadString("a", key, "");
    (void)ini.ReadInteger("Options", "x", 0);
    ASSERT_TRUE(ini.WriteString("Options", "k", "v"));
    EXPECT_EQ(TIniFile(path).ReadString("Options", "k", ""), "v");
  }
}

TEST(MessageFormat, PatternsTakeArgumentsLiterally) {
  using platform::FormatMsg;
  EXPECT_EQ(FormatMsg("%s of %s", {"1", "2"}), "1 of 2");
  EXPECT_EQ(FormatMsg("%s", {"%s%d 100%"}), "%s%d 100%");
  EXPECT_EQ(FormatMsg("100%% %s %s", {"a"}), "100% a ");
  EXPECT_EQ(FormatMsg("end %", {}), "end %");
}

TEST(ClientDataSet, OrderFilterLocateAndRecordNumber) {
  TClientDataSet ds;
  ds.SetFieldDefs({{"name", platform::TFieldType::WideString, 5}, {"n", platform::TFieldType::Integer, 0}});
  ds.CreateDataSet();
  int scrolls = 0;
  ds.AfterScroll = [&] { ++scrolls; };
  const char* names[] = {"Яков", "анна", "Ёлкин", "Борис", "ЕгорAAAAAA"};
  for (int i = 0; i < 5; ++i) ds.AppendRecord({QString::fromUtf8(names[i]), i + 1});
  EXPECT_GE(scrolls, 5);
  EXPECT_EQ(ds.Value(4, 0).toString(), QStringLiteral("ЕгорA"));  // cut to the field width
  ds.SetIndexFieldNames("name");
  ds.First();
  QStringList order;
  for (; !ds.Eof(); ds.Next()) order << ds.FieldValue("name").toString();
  EXPECT_EQ(order, (QStringList{"анна", "Борис", "ЕгорA", "Ёлкин", "Яков"}));  // Russian collation
  ds.AddIndex("i0", "name", true);
  ds.SetIndexName("i0");
  ds.First();
  EXPECT_EQ(ds.FieldValue("name").toString(), "Яков");
  ASSERT_TRUE(ds.Locate("n", 2));
  EXPECT_EQ(ds.RecNo(), 5);
  ds.SetFilter([](const TClientDataSet& d, int row) { return d.Value(row, 1).toInt() % 2 == 1; });
  ds.SetFiltered(true);
  EXPECT_EQ(ds.RecordCount(), 3);
  EXPECT_FALSE(ds.Locate("n", 2));  // hidden rows are not found
  ASSERT_TRUE(ds.Locate("n", 1));
  // Editing keeps the row current even when it moves in the order.
  ds.SetFieldValue("name", "Аарон");
  EXPECT_EQ(ds.FieldValue("n").toInt(), 1);
  EXPECT_EQ(ds.RecNo(), 3);
}

// A calculated field reads, sorts, filters and locates like a stored one, cut to its width, from the
// row's other values as they are when asked.
TEST(ClientDataSet, CalculatedFieldsActLikeStoredOnes) {
  TClientDataSet ds;
  ds.SetFieldDefs({{"n", platform::TFieldType::Integer, 0}, {"word", platform::TFieldType::String, 3}});
  ds.CreateDataSet();
  const char* words[] = {"", "вторник", "апрель", "среда", "бор"};
  ds.SetCalcFields({1}, [&](const TClientDataSet& d, int row, int field) -> QVariant {
    EXPECT_EQ(field, 1);
    return QString::fromUtf8(words[d.Value(row, 0).toInt()]);
  });
  for (int i = 1; i <= 4; ++i) ds.AppendRecord({i, QStringLiteral("stored, never shown")});
  EXPECT_EQ(ds.Value(0, 1).toString(), QStringLiteral("вто"));
  ds.SetIndexFieldNames("word");
  ds.First();
  QList<int> order;
  for (; !ds.Eof(); ds.Next()) order << ds.FieldValue("n").toInt();
  EXPECT_EQ(order, (QList<int>{2, 4, 1, 3}));
  EXPECT_EQ(ds.UpperValue(2, 1), QStringLiteral("СРЕ"));
  ASSERT_TRUE(ds.Locate("word", QStringLiteral("бор")));
  EXPECT_EQ(ds.FieldValue("n").toInt(), 4);
  ds.SetFilter([](const TClientDataSet& d, int row) { return d.Value(row, 1).toString().startsWith(u'с'); });
  ds.SetFiltered(true);
  EXPECT_EQ(ds.RecordCount(), 1);
}

// A calculated field has no place in the row: setting it changes nothing, and calculated fields made of
// rows that were there before keep the rows' stored values.
TEST(ClientDataSet, CalculatedFieldsAreNeverStored) {
  TClientDataSet ds;
  ds.SetFieldDefs({{"n", platform::TFieldType::Integer, 0}, {"word", platform::TFieldType::String, 0},
                   {"mark", platform::TFieldType::String, 1}});
  ds.CreateDataSet();
  for (int i = 1; i <= 3; ++i) ds.AppendRecord({i, QStringLiteral("old"), QStringLiteral("x")});
  QStringList source = {QString(), QStringLiteral("один"), QStringLiteral("два"), QStringLiteral("три")};
  ds.SetCalcFields({1}, [&](const TClientDataSet& d, int row, int) -> QVariant { return source[d.Value(row, 0).toInt()]; });
  EXPECT_EQ(ds.Value(1, 0).toInt(), 2);
  EXPECT_EQ(ds.Value(1, 2).toString(), QStringLiteral("x"));
  EXPECT_EQ(ds.Value(1, 1).toString(), QStringLiteral("два"));
  ds.SetValue(1, 1, QStringLiteral("set"));
  EXPECT_EQ(ds.Value(1, 1).toString(), QStringLiteral("два"));
  source[2] = QStringLiteral("дважды");  // the value follows its source
  EXPECT_EQ(ds.Value(1, 1).toString(), QStringLiteral("дважды"));
  ds.SetValue(1, 2, QStringLiteral("yz"));
  EXPECT_EQ(ds.Value(1, 2).toString(), QStringLiteral("y"));
}

// Whatever shows the current record hears of every change of it, once: a move, a walk with the controls
// disabled (told when they are enabled again, even when it ends back on its row), and a filter, an edit or
// a sort that hides the record or moves its place; and hears nothing when nothing changed.
TEST(ClientDataSet, EveryChangeOfTheCurrentRecordIsToldOnce) {
  struct Case {
    const char* name;
    std::function<void(TClientDataSet&)> change;
    int told;      // AfterScroll calls
    int seen;      // "n" of the current record at the last of them (0: none is visible)
    int shownPos;  // the place the last CurrentChanged gave
  };
  const auto odd = [](const TClientDataSet& d, int row) { return d.Value(row, 0).toInt() % 2 == 1; };
  const auto disabled = [](std::function<void(TClientDataSet&)> f) {
    return [f](TClientDataSet& ds) {
      ds.DisableControls();
      f(ds);
      ds.EnableControls();
    };
  };
  const auto hideThird = [](TClientDataSet& ds) { ds.SetValue(2, 0, 30); };  // row of n = 3 gets an even n
  const std::vector<Case> cases = {
      {"a move", [](TClientDataSet& ds) { ds.Locate("n", 4); }, 1, 4, 3},
      {"a walk that ends back on its row", disabled([](TClientDataSet& ds) {
         for (ds.First(); !ds.Eof(); ds.Next()) {}
         ds.Locate("n", 3);
       }), 1, 3, 2},
      {"a filter that keeps the record", disabled([&](TClientDataSet& ds) {
         ds.SetFilter(odd);
         ds.SetFiltered(true);
         ds.Locate("n", 3);
       }), 1, 3, 1},
      {"a filter that hides it", [&](TClientDataSet& ds) {
         ds.SetFilter([](const TClientDataSet& d, int row) { return d.Value(row, 0).toInt() != 3; });
         ds.SetFiltered(true);
       }, 1, 1, 0},
      {"an edit that hides it", [&](TClientDataSet& ds) {
         ds.SetFilter(odd);
         ds.SetFiltered(true);
         ds.Locate("n", 3);
         hideThird(ds);
       }, 3, 0, -1},
      {"an edit that hides it, controls disabled", [&](TClientDataSet& ds) {
         ds.SetFilter(odd);
         ds.SetFiltered(true);
         ds.Locate("n", 3);
         disabled(hideThird)(ds);
       }, 3, 0, -1},
      {"a refill", disabled([](TClientDataSet& ds) {
         ds.EmptyDataSet();
         for (int n = 1; n <= 4; ++n) ds.AppendRecord({n, QString(QChar(u'a' + n - 1))});
         ds.Locate("n", 3);
       }), 1, 3, 2},
      {"a sort", [](TClientDataSet& ds) {
         ds.AddIndex("i0", "word", true);
         ds.SetIndexName("i0");
       }, 0, 0, 1},
      {"nothing, controls disabled and enabled", disabled([](TClientDataSet&) {}), 0, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TClientDataSet ds;
    ds.SetFieldDefs({{"n", platform::TFieldType::Integer, 0}, {"word", platform::TFieldType::String, 1}});
    ds.SetIndexFieldNames("word");
    ds.CreateDataSet();
    for (int n = 1; n <= 4; ++n) ds.AppendRecord({n, QString(QChar(u'a' + n - 1))});
    ASSERT_TRUE(ds.Locate("n", 3));
    int told = 0, seen = -1, shownPos = -2;
    ds.AfterScroll = [&] {
      ++told;
      seen = ds.FieldValue("n").toInt();
    };
    QObject::connect(&ds, &TClientDataSet::CurrentChanged, [&](int pos) { shownPos = pos; });
    c.change(ds);
    EXPECT_EQ(told, c.told);
    if (c.told > 0) {
      EXPECT_EQ(seen, c.seen);
    }
    EXPECT_EQ(shownPos, c.shownPos);
    EXPECT_EQ(shownPos, ds.RecNo() - 1);
  }
}

// Rows appended in one go are the rows that one append each would make, and the last is current.
TEST(ClientDataSet, AppendingManyRowsIsAppendingEach) {
  const auto make = [](TClientDataSet& ds) {
    ds.SetFieldDefs({{"n", platform::TFieldType::Integer, 0}, {"word", platform::TFieldType::String, 2}});
    ds.CreateDataSet();
  };
  TClientDataSet one, many;
  make(one);
  make(many);
  for (int i = 0; i < 5; ++i) one.AppendRecord({i * 10, QString::number(i * 111)});
  int scrolls = 0;
  many.AfterScroll = [&] { ++scrolls; };
  many.AppendRecords(5, [](std::size_t i, TClientDataSet::Row& row) {
    EXPECT_TRUE(row[0].isNull() && row[1].isNull());  // every row starts empty
    row[0] = static_cast<int>(i) * 10;
    row[1] = QString::number(i * 111);
  });
  EXPECT_EQ(scrolls, 1);
  ASSERT_EQ(many.TotalRows(), one.TotalRows());
  for (int r = 0; r < 5; ++r)
    for (int f = 0; f < 2; ++f) EXPECT_EQ(many.Value(r, f), one.Value(r, f)) << r << " " << f;
  EXPECT_EQ(many.CurrentRow(), 4);
  EXPECT_EQ(many.Value(4, 1).toString(), QStringLiteral("44"));  // cut to the width
}

// A large list sorts its text field on several threads; the order is the one a single stable sort
// gives, equal names in the order of their rows, ascending and descending, for stored and calculated
// fields alike.
TEST(ClientDataSet, ALargeSortIsOneStableSort) {
  const int rows = 120001;  // past the threshold of a sort in parts, and not a multiple of the parts
  QStringList names;
  const char* stems[] = {"Яков", "анна", "Ёлкин", "Борис", "егор", "Ёлкина", "АННА"};
  for (int i = 0; i < 997; ++i) names << QString::fromUtf8(stems[i % 7]) + QString::number(i % 13);
  for (bool calculated : {false, true}) {
    TClientDataSet ds;
    ds.SetFieldDefs({{"name", platform::TFieldType::WideString, 0}, {"n", platform::TFieldType::Integer, 0}});
    ds.CreateDataSet();
    if (calculated)
      ds.SetCalcFields({0}, [&](const TClientDataSet& d, int row, int) -> QVariant {
        return names[d.Value(row, 1).toInt() % names.size()];
      });
    ds.AppendRecords(rows, [&](std::size_t i, TClientDataSet::Row& row) {
      const int n = static_cast<int>((i * 7919) % rows);
      row[0] = names[n % names.size()];
      row[1] = n;
    });
    // The expected order: one stable sort of the rows by the same collation. The rows hold few distinct
    // texts, so the collation ranks those once (texts it holds equal share a rank) and the rows are sorted
    // by their text's rank: the order a sort comparing the texts themselves gives.
    QCollator collator(QLocale(QLocale::Russian, QLocale::Russia));
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::vector<QString> texts(rows);
    QSet<QString> seen;
    for (int r = 0; r < rows; ++r) {
      texts[static_cast<std::size_t>(r)] = ds.Value(r, 0).toString();
      seen.insert(texts[static_cast<std::size_t>(r)]);
    }
    std::vector<QString> distinct(seen.begin(), seen.end());
    std::sort(distinct.begin(), distinct.end());
    std::stable_sort(distinct.begin(), distinct.end(),
                     [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    QHash<QString, int> rankOf;
    for (std::size_t i = 0, rank = 0; i < distinct.size(); ++i) {
      if (i > 0 && collator.compare(distinct[i - 1], distinct[i]) != 0) ++rank;
      rankOf.insert(distinct[i], static_cast<int>(rank));
    }
    // A stable sort by rank is the rows of each rank in their own order, the ranks one after another.
    std::vector<std::vector<int>> rowsOfRank(distinct.size());
    for (int r = 0; r < rows; ++r) rowsOfRank[std::size_t(rankOf.value(texts[static_cast<std::size_t>(r)]))].push_back(r);
    for (bool descending : {false, true}) {
      SCOPED_TRACE(std::string(calculated ? "calculated" : "stored") + (descending ? " descending" : " ascending"));
      std::vector<int> want;
      want.reserve(std::size_t(rows));
      for (std::size_t k = 0; k < rowsOfRank.size(); ++k) {
        const std::vector<int>& same = rowsOfRank[descending ? rowsOfRank.size() - 1 - k : k];
        want.insert(want.end(), same.begin(), same.end());
      }
      ds.AddIndex(descending ? "down" : "up", "name", descending);
      ds.SetIndexName(descending ? "down" : "up");
      int mismatches = 0, first = -1;
      for (int pos = 0; pos < rows; ++pos)
        if (ds.RowAt(pos) != want[static_cast<std::size_t>(pos)] && mismatches++ == 0) first = pos;
      EXPECT_EQ(mismatches, 0) << "first at " << first;
    }
  }
}

}  // namespace
