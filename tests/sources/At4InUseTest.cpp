// An ".at4" file that another program has open: the reader and the group edit tools say that the file is
// in use by another program (not that it is damaged, which would invite a repair of a sound file, nor
// that a data set is read-only), and the file stays as it was.
#include "sources/readers/At4Reader.h"
#include "sources/groupedit/GroupEdit.h"
#include "tools/At4Synth.h"

#include "engine/components/NRDSession.h"
#include "engine/storage/database/NRDDiskDatabase.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <array>
#include <cstdio>
#include <map>

#ifdef AT4_HOLDER

namespace {

// The other program: holds the file from Start until the object goes.
class Holder {
 public:
  bool Start(const QString& path, const char* how) {
    p_.start(QStringLiteral(AT4_HOLDER), {path, QString::fromLatin1(how)});
    if (!p_.waitForStarted(30000)) return false;
    while (!p_.canReadLine())
      if (!p_.waitForReadyRead(30000)) return false;
    return p_.readLine().trimmed() == "ready";
  }
  // A command to the other program and its answer.
  QByteArray Ask(const char* command) {
    p_.write(QByteArray(command) + '\n');
    p_.waitForBytesWritten(30000);
    while (!p_.canReadLine())
      if (!p_.waitForReadyRead(30000)) return QByteArray();
    return p_.readLine().trimmed();
  }
  // A command to the other program, whose answer is taken later (Answered, Line).
  void Send(const char* command) {
    p_.write(QByteArray(command) + '\n');
    p_.waitForBytesWritten(30000);
  }
  // Whether the other program has answered, without waiting for it.
  bool Answered() {
    if (!p_.canReadLine()) p_.waitForReadyRead(0);
    return p_.canReadLine();
  }
  QByteArray Line() {
    while (!p_.canReadLine())
      if (!p_.waitForReadyRead(30000)) return QByteArray();
    return p_.readLine().trimmed();
  }
  ~Holder() {
    p_.closeWriteChannel();
    p_.waitForFinished(30000);
  }

 private:
  QProcess p_;
};

QByteArray Bytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

const QString kInUse = QStringLiteral("занята другой программой");

// The reader refuses the file as in use by another program.
void ExpectReadInUse(Model& m, TDataModule2& dm, const QString& path, const GedProgress& progress = {}) {
  try {
    TAt4Reader(m, dm).At4_Indi(path, progress);
    ADD_FAILURE() << "no error";
  } catch (const EAt4Read& e) {
    EXPECT_EQ(e.What(), EAt4Read::Busy) << e.Message().toStdString();
    EXPECT_EQ(e.Key(), QStringLiteral("At4Busy"));
    EXPECT_TRUE(e.Message().contains(path) && e.Message().contains(kInUse)) << e.Message().toStdString();
  }
}

// The write run refuses the file as in use by another program.
void ExpectWriteInUse(TToolContext& ctx, const TToolOptions& o, const QString& path) {
  ctx.write = true;
  try {
    RunGroupEdit(ctx, o);
    ADD_FAILURE() << "no error";
  } catch (const EGroupEdit& e) {
    EXPECT_TRUE(e.Text().contains(path) && e.Text().contains(kInUse)) << e.Text().toStdString();
  }
}

// The write runs' tool: every person's surname case.
TToolOptions SurnameCase() {
  TToolOptions o;
  o.ComboBox4 = gtSurnameCase;
  return o;
}

// Once the other program has let the file go: the file is as it was, and it reads whole again (into m).
void ExpectUnchangedAndReadable(Model& m, TDataModule2& dm, const QString& path, const QByteArray& before,
                                std::int64_t persons) {
  EXPECT_EQ(Bytes(path), before);
  TAt4Reader(m, dm).At4_Indi(path);
  EXPECT_EQ(m.PersonCount(), persons);
  dm.CloseAll();
}

TEST(At4InUse, ReaderAndToolsSayTheFileIsInUse) {
  TDataModule2 engine;  // keeps the engine started for the test's files
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("tree.at4"));
  at4synth::WriteAt4(at4synth::MakeTree(40, 3), path.toStdString(), "at4inuse");
  const QByteArray before = Bytes(path);
  const TToolOptions o = SurnameCase();
  for (const char* how : {"alone", "shared"}) {
    SCOPED_TRACE(how);
    TDataModule2 dm;
    {
      Holder other;
      ASSERT_TRUE(other.Start(path, how));
      Model m;
      if (QByteArray(how) == "alone") {
        ExpectReadInUse(m, dm, path);
      } else {
        // One that writes it as its single user still lets it be read.
        TAt4Reader(m, dm).At4_Indi(path);
        EXPECT_EQ(m.PersonCount(), 40);
      }
      dm.CloseAll();
      TToolContext ctx(m, path);
      ExpectWriteInUse(ctx, o, path);
    }
    Model m;
    ExpectUnchangedAndReadable(m, dm, path, before, 40);
  }
}

// Files opened while it lives wait for a lock of another program only a few milliseconds (the engine
// waits 90 seconds): the tests of a lock held past the wait need not wait that long.
class ShortLockWait {
 public:
  ShortLockWait() {
    nrd::RegisterDiskDatabaseMaker([](nrd::TNRDLocalSession& session) {
      auto* disk = new nrd::TNRDDiskDatabaseData();
      disk->FPassword = session.FPassword;
      disk->FPageSize = session.FPageSize;
      disk->FPageCountInExtent = session.FPageCountInExtent;
      disk->FLockTryCount = 5;
      disk->FLockDelayMS = 1;
      return disk;
    });
  }
  ~ShortLockWait() { nrd::RegisterDiskDatabaseMaker(nullptr); }
  ShortLockWait(const ShortLockWait&) = delete;
  ShortLockWait& operator=(const ShortLockWait&) = delete;
};

// Another program that holds the header's lock (a writer in the middle of its commit) past the wait, from
// before the open or from the middle of a write run: the reader and the write run say that the file is in
// use, not that it is damaged.
TEST(At4InUse, AHeaderLockedPastTheWaitIsInUseNotDamaged) {
  TDataModule2 engine;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("tree.at4"));
  // Enough persons for the write run to report progress (every hundred).
  at4synth::WriteAt4(at4synth::MakeTree(150, 3), path.toStdString(), "at4inuse");
  const QByteArray before = Bytes(path);
  ShortLockWait wait;
  TDataModule2 dm;
  {
    Holder other;
    ASSERT_TRUE(other.Start(path, "header"));
    Model m;
    ExpectReadInUse(m, dm, path);
    dm.CloseAll();
    TToolContext ctx(m, path);
    ExpectWriteInUse(ctx, SurnameCase(), path);
  }
  Model m;
  ExpectUnchangedAndReadable(m, dm, path, before, 150);
  // The header taken by the other program once the write run has the file open: its changes and commit
  // wait for it in vain, and the run says that the file is in use and leaves it as it was.
  {
    Holder other;
    ASSERT_TRUE(other.Start(path, "header-later"));
    TToolContext ctx(m, path);
    int reports = 0;
    ctx.progress = [&](std::int64_t, std::int64_t) {
      if (reports++ == 0) {
        EXPECT_EQ(other.Ask("lock"), "done");
      }
    };
    ExpectWriteInUse(ctx, SurnameCase(), path);
    EXPECT_GT(reports, 0);
  }
  EXPECT_EQ(Bytes(path), before);
}

// Another program that writes the file commits while the tree is read (at the reader's first report of
// progress, after the reads of the tables): the tree is read again and is the file as the commit left it,
// never the file before it beside an index check of the file after it ("damaged"), nor a mixture. A file
// that changes during every read is in use.
TEST(At4InUse, ACommitOfAnotherProgramDuringTheReadIsReadAfterIt) {
  TDataModule2 engine;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("tree.at4"));
  at4synth::WriteAt4(at4synth::MakeTree(40, 3), path.toStdString(), "at4inuse");
  TDataModule2 dm;
  Holder writer;
  ASSERT_TRUE(writer.Start(path, "shared"));
  Model m;
  int reports = 0;
  TAt4Reader(m, dm).At4_Indi(path, [&](std::int64_t, std::int64_t) {
    if (reports++ == 0) {
      EXPECT_EQ(writer.Ask("commit"), "done");
    }
  });
  ASSERT_EQ(m.PersonCount(), 40);
  for (std::int64_t i = 1; i <= m.PersonCount(); ++i)
    EXPECT_TRUE(static_cast<const QString&>(m.aIndi[std::size_t(i)].FIO1).endsWith(QStringLiteral(" *"))) << i;
  dm.CloseAll();
  // A file that another program commits to during every read is in use.
  Model busy;
  ExpectReadInUse(busy, dm, path, [&](std::int64_t position, std::int64_t) {
    if (position == 0) {
      EXPECT_EQ(writer.Ask("commit"), "done");
    }
  });
  dm.CloseAll();
}

// The families the other program added ("Added k father", "Added k mother", "Added k child") in a model
// read: each must be whole (the three persons, and the family of the father and the mother with the
// child in it) and they must be those of the first commits; the number of them, or -1 after a failure.
int AddedFamilies(const Model& m) {
  std::map<int, std::array<std::int64_t, 3>> added;  // k: father, mother, child
  for (std::int64_t i = 1; i <= m.PersonCount(); ++i) {
    const QStringList name = static_cast<const QString&>(m.aIndi[std::size_t(i)].FIO1).split(u' ');
    if (name.size() != 3 || name[0] != QStringLiteral("Added")) continue;
    const int who = QStringList{QStringLiteral("father"), QStringLiteral("mother"), QStringLiteral("child")}.indexOf(name[2]);
    if (who < 0) continue;
    std::int64_t& at = added[name[1].toInt()][std::size_t(who)];
    EXPECT_EQ(at, 0) << "twice: " << name.join(u' ').toStdString();
    at = i;
  }
  int k = 0;
  for (const auto& [number, trio] : added) {
    ++k;
    EXPECT_EQ(number, k) << "the families added are not those of the first commits";
    const auto [father, mother, child] = trio;
    if (father == 0 || mother == 0 || child == 0) {
      ADD_FAILURE() << "family " << number << " read in part: " << father << " " << mother << " " << child;
      return -1;
    }
    const std::int64_t f = m.aIndi[std::size_t(child)].FAMC;
    if (f <= 0 || f > m.FamilyCount()) {
      ADD_FAILURE() << "the child of family " << number << " has no family";
      return -1;
    }
    const TFAM& family = m.aFam[std::size_t(f)];
    EXPECT_EQ(family.HUSB, father) << number;
    EXPECT_EQ(family.WIFE, mother) << number;
    EXPECT_EQ(family.CHIL, std::vector<std::int64_t>{child}) << number;
    if (::testing::Test::HasFailure()) return -1;
  }
  return k;
}

// Another program adds families, a father, a mother and their child with his birth and their roles in it
// in one transaction each, while the tree is read again and again: every read holds each added family
// whole or not at all (never persons of one commit beside the roles of another), or says that the file is
// in use when the commits keep coming under it; the read after the last commit holds them all.
TEST(At4InUse, ATreeReadBesideAWriterAddingFamiliesHoldsEachOneWholeOrNot) {
  TDataModule2 engine;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("tree.at4"));
  at4synth::WriteAt4(at4synth::MakeTree(40, 3), path.toStdString(), "at4families");
  TDataModule2 dm;
  Holder writer;
  ASSERT_TRUE(writer.Start(path, "shared"));
  constexpr int kFamilies = 12;
  writer.Send("families 12");
  int reads = 0, readWhole = 0, last = 0;
  for (bool ended = false; !ended && !::testing::Test::HasFailure();) {
    ended = writer.Answered();  // looked at first, so that a read after the last commit ends the loop
    Model m;
    try {
      TAt4Reader(m, dm).At4_Indi(path);
      const int families = AddedFamilies(m);
      EXPECT_EQ(m.PersonCount(), 40 + 3 * families);
      EXPECT_GE(families, last) << "a later read holds fewer families";
      last = std::max(last, families);
      ++readWhole;
    } catch (const EAt4Read& e) {
      EXPECT_EQ(e.What(), EAt4Read::Busy) << e.Message().toStdString();
    }
    dm.CloseAll();
    ++reads;
  }
  EXPECT_EQ(writer.Line(), "done");
  Model m;
  TAt4Reader(m, dm).At4_Indi(path);
  EXPECT_EQ(AddedFamilies(m), kFamilies);
  EXPECT_EQ(m.PersonCount(), 40 + 3 * kFamilies);
  dm.CloseAll();
  std::printf("%d reads beside the writer, %d of them whole\n", reads, readWhole);
}

}  // namespace

#endif
