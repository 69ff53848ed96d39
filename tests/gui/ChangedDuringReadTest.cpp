// A family tree saved by another program while the window reads it: the window holds the tree as it was
// read, and its next activation reads the file again, for every kind of file and every way a save
// reaches the disk (a new file renamed over the old one, the file rewritten in place, a commit that
// reaches only the database's write-ahead log). An activation after that reload reads nothing again.
#include "tests/gui/WindowFixture.h"
#include "app/core/Model.h"
#include "app/window/Unit1.h"
#include "sources/readers/Unit2.h"
#include "tools/At4Synth.h"
#include "tools/At5Synth.h"

#include <QFile>
#include <QTimer>

#include <sqlite3.h>

#include <cstdio>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

namespace {

std::int64_t Stamped(const at5synth::Tree& t) {
  std::int64_t k = 0;
  for (const auto& p : t.persons) k += p.stamped ? 1 : 0;
  return k;
}

bool WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// One way a tree changes on disk: the tree first written, the persons the list shows of it, the change
// made while the window reads it, and the persons the list shows after it.
struct Change {
  QString path;
  std::int64_t before = 0, after = 0;
  std::function<bool()> make;
  // The read itself shows the tree after the change: the ".at4" engine opens the file by its name again
  // for each table it reads, so after a rename the reader would mix tables of both files; it sees the
  // name lead to another file and reads the new one whole.
  bool readAgain = false;
};

class ChangedDuringRead : public guitest::WindowFixture {
 protected:
  void SetUp() override { MakeWindow(); }
  void TearDown() override {
    if (writer_) sqlite3_close(writer_);
    writer_ = nullptr;
    WindowFixture::TearDown();
  }
  QString Path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }
  static bool RenameOver(const QString& from, const QString& to) {
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
  }

 public:

  Change GedcomRenamedOver() {
    Change c;
    c.path = Path("renamed.ged");
    const at5synth::Tree a = at5synth::MakeTree(300, 3), b = at5synth::MakeTree(200, 4);
    EXPECT_TRUE(WriteBytes(c.path, at5synth::Gedcom(a)));
    EXPECT_TRUE(WriteBytes(c.path + QStringLiteral(".new"), at5synth::Gedcom(b)));
    c.before = Stamped(a);
    c.after = Stamped(b);
    c.make = [c] { return RenameOver(c.path + QStringLiteral(".new"), c.path); };
    return c;
  }
  Change GedcomRewrittenInPlace() {
    Change c;
    c.path = Path("in-place.ged");
    const at5synth::Tree a = at5synth::MakeTree(300, 3), b = at5synth::MakeTree(200, 4);
    EXPECT_TRUE(WriteBytes(c.path, at5synth::Gedcom(a)));
    c.before = Stamped(a);
    c.after = Stamped(b);
    const QByteArray next = at5synth::Gedcom(b);
    c.make = [c, next] { return WriteBytes(c.path, next); };
    return c;
  }
  Change At4RenamedOver() {
    Change c;
    c.path = Path("renamed.at4");
    {
      TDataModule2 engine;  // keeps the engine started while the files are written
      at4synth::WriteAt4(at4synth::MakeTree(300, 3), c.path.toStdString(), "at4old");
      at4synth::WriteAt4(at4synth::MakeTree(200, 4), (c.path + QStringLiteral(".new")).toStdString(), "at4new");
    }
    c.before = 300;
    c.after = 200;
    c.readAgain = true;
    c.make = [c] { return RenameOver(c.path + QStringLiteral(".new"), c.path); };
    return c;
  }
  Change At5RenamedOver() {
    Change c;
    c.path = Path("renamed.at5");
    const at5synth::Tree a = at5synth::MakeTree(300, 3), b = at5synth::MakeTree(200, 4);
    at5synth::WriteAt5(a, c.path.toStdString(), true);
    at5synth::WriteAt5(b, (c.path + QStringLiteral(".new")).toStdString(), true);
    c.before = Stamped(a);
    c.after = Stamped(b);
    c.make = [c] { return RenameOver(c.path + QStringLiteral(".new"), c.path); };
    return c;
  }
  // Another program holds the database open in write-ahead mode: its commit goes to the log beside the
  // file, and the file itself keeps its bytes, size and time.
  Change At5CommitInTheLog() {
    Change c;
    c.path = Path("wal.at5");
    const at5synth::Tree a = at5synth::MakeTree(300, 3);
    at5synth::WriteAt5(a, c.path.toStdString(), true);
    const QByteArray name = QFile::encodeName(c.path);
    EXPECT_EQ(sqlite3_open_v2(name.constData(), &writer_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(writer_, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0", nullptr, nullptr, nullptr),
              SQLITE_OK);
    c.before = Stamped(a);
    c.after = c.before - 10;  // ten persons lose the record stamp the reader reads a person by
    sqlite3* db = writer_;
    c.make = [db] {
      return sqlite3_exec(db,
                          "DELETE FROM __Recs WHERE rec_table = 13 AND rec_id IN "
                          "(SELECT rec_id FROM __Recs WHERE rec_table = 13 LIMIT 10)",
                          nullptr, nullptr, nullptr) == SQLITE_OK;
    };
    return c;
  }

 protected:
  sqlite3* writer_ = nullptr;
};

TEST_F(ChangedDuringRead, TheNextActivationReadsTheFileAgain) {
  using Make = Change (ChangedDuringRead::*)();
  const struct {
    const char* name;
    Make make;
  } cases[] = {
      {"GEDCOM file renamed over", &ChangedDuringRead::GedcomRenamedOver},
      {"GEDCOM file rewritten in place", &ChangedDuringRead::GedcomRewrittenInPlace},
      {".at4 file renamed over", &ChangedDuringRead::At4RenamedOver},
      {".at5 file renamed over", &ChangedDuringRead::At5RenamedOver},
      {".at5 commit in the write-ahead log", &ChangedDuringRead::At5CommitInTheLog},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const Change c = (this->*k.make)();
    ASSERT_NE(c.before, c.after);
    TForm1& f = *form_;
    // The first activation reads the file as it stands.
    f.FileField()->setText(c.path);
    f.FormActivate();
    ASSERT_EQ(f.PersonList()->RecordCount(), c.before);
    // Read again; the other program saves at the first moment the read lets events run (the file is
    // open by then), once.
    bool changed = false, madeWhileReading = false;
    QTimer during;
    QObject::connect(&during, &QTimer::timeout, [&] {
      if (changed) return;
      changed = true;
      madeWhileReading = f.Busy();
      EXPECT_TRUE(c.make());
    });
    during.start(0);
    f.OpenDataFiles(c.path);
    during.stop();
    ASSERT_TRUE(madeWhileReading) << "the read let no events run, or not while it read";
    EXPECT_EQ(f.PersonList()->RecordCount(), c.readAgain ? c.after : c.before) << "what the read saw";
    EXPECT_EQ(f.OpenTree(), c.path);
    // Activation: the tree the list shows is the one in the file now.
    f.FormActivate();
    EXPECT_EQ(f.PersonList()->RecordCount(), c.after);
    EXPECT_EQ(f.OpenTree(), c.path);
    // And the file read is not read again while it stays as it is.
    if (f.model().PersonCount() > 0) {
      f.model().aIndi[1].TECH = "seen";
      f.FormActivate();
      EXPECT_EQ(f.model().aIndi[1].TECH, "seen");
    }
    if (writer_) sqlite3_close(writer_);
    writer_ = nullptr;
  }
}

}  // namespace
