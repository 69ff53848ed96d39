// Every person the window holds across a read of the same tree file names the same record afterwards, or
// nobody where that record is gone; never the person who now stands at its old position. Another program
// edits the file in the ordinary ways that move persons (a person before them removed or added, the
// records saved in another order, the held person itself removed); the window then reads the file again on
// its next activation, by "Перечитать", or after a write run of the group edit tools. The held persons:
// the current row of the person list (and the person card drawn for it), the kinship page's two persons,
// the root. Read back as the user sees them: the grid's highlighted row, the kinship page's fields, the root
// field, the card's text and links; and what the tools then change, read from the file by a real reader.
#include "tests/gui/WindowFixture.h"
#include "app/charts/PersonCard.h"
#include "app/core/Model.h"
#include "app/core/PersonList.h"
#include "app/window/AncestorsPage.h"
#include "app/window/KinshipPage.h"
#include "app/window/PersonCardPage.h"
#include "app/window/ToolsPage.h"
#include "app/window/Unit1.h"
#include "platform/CodePage.h"
#include "platform/qt/Dialogs.h"
#include "platform/qt/IniFile.h"
#include "sources/readers/FamilyTreeFile.h"
#include "sources/readers/Unit2.h"
#include "tools/At4Synth.h"
#include "tools/At5Synth.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextFragment>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include <gtest/gtest.h>

namespace {

using guitest::ReadAll;
using guitest::WriteAll;

enum class Tree { GedUtf8, GedCp1251, At4, At5 };
// What another program does to the file. Databases list their persons by id, so their "another order" is
// a person added with an id before the others.
// IdsExchanged: the current person's cross-reference or id given to the kinship page's second person and
// the reverse (a program that numbers the records anew on saving).
enum class Edit { RemovedBefore, Reordered, AddedBefore, HeldRemoved, IdsExchanged };
enum class Read { Activation, ReloadButton, ToolWriteRun };

const char* TreeName(Tree t) {
  switch (t) {
    case Tree::GedUtf8: return "GEDCOM UTF-8";
    case Tree::GedCp1251: return "GEDCOM Windows-1251";
    case Tree::At4: return ".at4";
    case Tree::At5: return ".at5";
  }
  return "";
}
const char* EditName(Edit e) {
  switch (e) {
    case Edit::RemovedBefore: return "a person before the held ones removed";
    case Edit::Reordered: return "the records saved in another order";
    case Edit::AddedBefore: return "a person added before the held ones";
    case Edit::HeldRemoved: return "the current person (the kinship page's first) removed";
    case Edit::IdsExchanged: return "the current and the second person's records exchanged";
  }
  return "";
}
const char* ReadName(Read r) {
  switch (r) {
    case Read::Activation: return "read again on activation";
    case Read::ReloadButton: return "\"Перечитать\"";
    case Read::ToolWriteRun: return "read again after a tool's write run";
  }
  return "";
}
bool IsDatabase(Tree t) { return t == Tree::At4 || t == Tree::At5; }

// Index order: 1 Пётр, 2 Мария (Иван's and Ольга's parents), 3 Олег (a stranger), 4 Иван, 5 Ольга, 6 Анна,
// 7 Николай (Анна's father).
const char16_t kFamily[] =
    u"0 HEAD\n1 CHAR UTF-8\n"
    u"0 @I1@ INDI\n1 NAME Пётр Ильич /Антонов/\n1 SEX M\n1 BIRT\n2 DATE 1975\n1 FAMS @F1@\n"
    u"0 @I2@ INDI\n1 NAME Мария /Антонова/\n1 SEX F\n1 BIRT\n2 DATE 1977\n1 FAMS @F1@\n"
    u"0 @I9@ INDI\n1 NAME Олег /Сидоров/\n1 SEX M\n1 BIRT\n2 DATE 1950\n"
    u"0 @I3@ INDI\n1 NAME Иван /Антонов/\n1 SEX M\n1 BIRT\n2 DATE 2005\n1 FAMC @F1@\n"
    u"0 @I4@ INDI\n1 NAME Ольга /Антонова/\n1 SEX F\n1 BIRT\n2 DATE 2006\n1 FAMC @F1@\n"
    u"0 @I5@ INDI\n1 NAME Анна /Белова/\n1 SEX F\n1 BIRT\n2 DATE 2000\n1 FAMC @F2@\n"
    u"0 @I6@ INDI\n1 NAME Николай /Белов/\n1 SEX M\n1 BIRT\n2 DATE 1970\n1 FAMS @F2@\n"
    u"0 @F1@ FAM\n1 HUSB @I1@\n1 WIFE @I2@\n1 CHIL @I3@\n1 CHIL @I4@\n"
    u"0 @F2@ FAM\n1 HUSB @I6@\n1 CHIL @I5@\n"
    u"0 TRLR\n";

QString Block(const QString& g, const QString& xref) {
  const qsizetype at = g.indexOf(QStringLiteral("0 ") + xref + QStringLiteral(" INDI\n"));
  const qsizetype end = g.indexOf(QStringLiteral("\n0 "), at) + 1;
  return at < 0 || end <= 0 ? QString() : g.mid(at, end - at);
}

// A database person's index in the synthetic tree (1-based) by its id as the reader gives it (_UID).
template <class T>
std::int64_t SynthIndex(const T& t, const QString& uid) {
  for (std::size_t k = 0; k < t.persons.size(); ++k)
    if (QString(QStringLiteral("%1")).arg(t.persons[k].id) == uid) return std::int64_t(k) + 1;
  return 0;
}

// Another program removes person k of a synthetic tree, and the families it was a spouse of.
template <class T>
void RemoveSynthPerson(T& t, std::int64_t k) {
  t.persons.erase(t.persons.begin() + (k - 1));
  decltype(t.families) kept;
  for (auto f : t.families) {
    if (f.father == k || f.mother == k) continue;
    if (f.father > k) --f.father;
    if (f.mother > k) --f.mother;
    decltype(f.children) children;
    for (std::int64_t c : f.children)
      if (c != k) children.push_back(c > k ? c - 1 : c);
    f.children = children;
    kept.push_back(f);
  }
  t.families = kept;
}

// What the window shows of the persons it holds.
struct Seen {
  QString currentName, currentRecord;  // the grid's highlighted row and the record of its person
  QString first, firstRecord;          // the kinship page's first field and the record it searches from
  QString second, secondRecord;
  QString root, rootRecord;            // the root field and the root's record
  QString cardTop;                     // the card's first line
  QStringList cardLinkFaults;          // links of the card whose text does not name the person they lead to
};

class KeepsRecords : public ::testing::Test {
  // Public: the cases of the tables drive the window through these.
 public:
  void TearDown() override {
    form_.reset();
    TheModel().Reset();
    TForm1::SetProgramDir(QString());
  }

  // A program folder of its own with the tree in it; the window started on it.
  void Start(Tree kind) {
    guitest::EnsureApp();
    form_.reset();
    TheModel().Reset();
    dir_ = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(dir_->isValid());
    TForm1::SetProgramDir(dir_->path());
    kind_ = kind;
    switch (kind) {
      case Tree::GedUtf8:
      case Tree::GedCp1251:
        path_ = dir_->filePath(QStringLiteral("tree.ged"));
        ged_ = QString::fromUtf16(kFamily);
        ASSERT_NO_FATAL_FAILURE(WriteAll(path_, GedBytes()));
        break;
      case Tree::At4: {
        path_ = dir_->filePath(QStringLiteral("tree.at4"));
        at4_ = at4synth::MakeTree(40);
        TDataModule2 engine;  // keeps the engine started while the file is written
        at4synth::WriteAt4(at4_, path_.toStdString(), "keepat4");
        break;
      }
      case Tree::At5:
        path_ = dir_->filePath(QStringLiteral("tree.at5"));
        at5_ = at5synth::MakeTree(40);
        at5synth::WriteAt5(at5_, path_.toStdString(), true);
        if (at5Wal_) {
          sqlite3* db = nullptr;
          ASSERT_EQ(sqlite3_open(path_.toUtf8().constData(), &db), SQLITE_OK);
          const int rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
          sqlite3_close(db);
          ASSERT_EQ(rc, SQLITE_OK);
        }
        break;
    }
    form_ = std::make_unique<TForm1>();
    form_->resize(1280, 900);
    form_->show();
    QCoreApplication::processEvents();
    form_->SetDialogs(std::make_unique<platform::TFakeDialogs>());
    form_->SetOffscreenAnswer(true);  // yes to the question before a database is written
    form_->FileField()->setText(path_);
    form_->FormActivate();
    ASSERT_GT(TheModel().PersonCount(), 5);
  }

  // Closes the program (it saves its settings), lets `between` change them or the tree, and starts it again
  // (it reads the tree named there).
  void Restart(const std::function<void()>& between = {}) {
    form_->close();
    form_.reset();
    TheModel().Reset();
    if (between) between();
    form_ = std::make_unique<TForm1>();
    form_->show();
    QCoreApplication::processEvents();
    form_->SetDialogs(std::make_unique<platform::TFakeDialogs>());
    form_->FormActivate();
  }

  QByteArray GedBytes() const {
    if (kind_ == Tree::GedUtf8) return ged_.toUtf8();
    QString ansi = ged_;
    ansi.replace(QStringLiteral("1 CHAR UTF-8"), QStringLiteral("1 CHAR ANSI"));
    const std::string s = platform::Utf16ToCp1251(ansi.toStdU16String());
    return QByteArray(s.data(), qsizetype(s.size()));
  }

  QString Record(const Model& m, std::int64_t i) const {
    if (i <= 0 || i > m.PersonCount()) return QString();
    const TINDI& p = m.aIndi[std::size_t(i)];
    return IsDatabase(kind_) ? p._UID.str() : p.INDI.str();
  }
  std::int64_t ByRecord(const Model& m, const QString& r) const {
    for (std::int64_t i = 1; i <= m.PersonCount(); ++i)
      if (!r.isEmpty() && Record(m, i) == r) return i;
    return 0;
  }
  // A person of the tree whose surname a tool can put in upper case, from index `from` on, other than those
  // in `not`.
  std::int64_t Changeable(std::int64_t from, const std::set<std::int64_t>& other) const {
    const Model& m = TheModel();
    for (std::int64_t i = from; i <= m.PersonCount(); ++i) {
      const TINDI& p = m.aIndi[std::size_t(i)];
      if (!other.count(i) && !p.FIO1.isEmpty() && !p.SURN1.isEmpty() && p.SURN1.str() != p.SURN1.str().toUpper())
        return i;
    }
    return 0;
  }

  // The held persons: the current row (also the kinship page's first person), the kinship page's second
  // person and the root, each standing after the person another program removes or adds before them.
  void Hold() {
    const Model& m = TheModel();
    if (!IsDatabase(kind_)) {
      current_ = guitest::ByXref("@I3@");
      second_ = guitest::ByXref("@I4@");
      root_ = guitest::ByXref("@I6@");
    } else {
      current_ = Changeable(m.PersonCount() / 2, {});
      second_ = Changeable(current_ + 3, {current_});
      root_ = Changeable(current_ + 8, {current_, second_});
    }
    ASSERT_GT(current_, 3);
    ASSERT_GT(second_, 0);
    ASSERT_GT(root_, 0);
    ASSERT_TRUE(form_->LocatePerson(root_));
    form_->SpeedButton2Click();
    ASSERT_EQ(form_->RootPerson(), root_);
    ASSERT_TRUE(form_->LocatePerson(current_));
    TKinshipPage& k = *form_->Page<TKinshipPage>();
    k.SpeedButton15Click();
    ASSERT_TRUE(form_->LocatePerson(second_));
    k.SpeedButton16Click();
    ASSERT_TRUE(form_->LocatePerson(current_));
    // The link found between them is the person set of the tools' "persons of the kinship detector".
    k.Link2PersGedcom();
    if (!IsDatabase(kind_)) {
      ASSERT_FALSE(form_->LinkChain().isEmpty());
    }
    held_ = {Record(m, current_), Record(m, second_), Record(m, root_)};
    const Seen s = Look();
    ASSERT_EQ(s.currentRecord, held_[0]);
    ASSERT_EQ(s.firstRecord, held_[0]);
    ASSERT_EQ(s.secondRecord, held_[1]);
    ASSERT_EQ(s.rootRecord, held_[2]);
  }

  // Another program saves the tree changed by `edit` (a new file renamed over the old one).
  void ChangeOutside(Edit edit) {
    const QString next = path_ + QStringLiteral(".new");
    const Model& m = TheModel();
    switch (kind_) {
      case Tree::GedUtf8:
      case Tree::GedCp1251: {
        const QString oleg = Block(ged_, QStringLiteral("@I9@")), ivan = Block(ged_, QStringLiteral("@I3@")),
                      olga = Block(ged_, QStringLiteral("@I4@"));
        ASSERT_FALSE(oleg.isEmpty() || ivan.isEmpty() || olga.isEmpty());
        if (edit == Edit::RemovedBefore) {
          ged_.remove(oleg);
        } else if (edit == Edit::Reordered) {
          ged_.remove(olga);
          ged_.insert(ged_.indexOf(ivan), olga);
        } else if (edit == Edit::AddedBefore) {
          ged_.insert(ged_.indexOf(oleg), QStringLiteral("0 @I7@ INDI\n1 NAME Глеб /Новиков/\n1 SEX M\n"));
        } else if (edit == Edit::IdsExchanged) {
          ged_.replace(QStringLiteral("@I3@"), QStringLiteral("@I@"));
          ged_.replace(QStringLiteral("@I4@"), QStringLiteral("@I3@"));
          ged_.replace(QStringLiteral("@I@"), QStringLiteral("@I4@"));
        } else {
          ged_.remove(ivan);
          ged_.remove(QStringLiteral("1 CHIL @I3@\n"));
        }
        ASSERT_NO_FATAL_FAILURE(WriteAll(next, GedBytes()));
        break;
      }
      case Tree::At4: {
        if (edit == Edit::AddedBefore) {
          at4synth::Person p;
          p.id = QStringLiteral("H000000000");  // before every "I..." id
          p.sex = QStringLiteral("M");
          p.sur = QStringLiteral("Новиков");
          p.first = QStringLiteral("Глеб");
          p.patr = QStringLiteral("Ильич");
          p.fullname = FormatFullName(p.sur, p.first, p.patr, p.birthSur, QString::fromUtf16(u"14)23"));
          at4_.persons.push_back(p);
        } else if (edit == Edit::IdsExchanged) {
          const std::int64_t a = SynthIndex(at4_, Record(m, current_)), b = SynthIndex(at4_, Record(m, second_));
          ASSERT_GT(a, 0);
          ASSERT_GT(b, 0);
          std::swap(at4_.persons[std::size_t(a - 1)].id, at4_.persons[std::size_t(b - 1)].id);
        } else {
          const std::int64_t k = SynthIndex(at4_, Record(m, edit == Edit::HeldRemoved ? current_ : 2));
          ASSERT_GT(k, 0);
          RemoveSynthPerson(at4_, k);
        }
        TDataModule2 engine;
        at4synth::WriteAt4(at4_, next.toStdString(), "keepat4");
        break;
      }
      case Tree::At5: {
        if (edit == Edit::AddedBefore) {
          at5synth::Person p;
          p.id = 1;  // before every other id
          p.sex = 1;
          p.sur = QStringLiteral("Новиков");
          p.first = QStringLiteral("Глеб");
          p.patr = QStringLiteral("Ильич");
          p.created = 40000;
          at5_.persons.push_back(p);
        } else if (edit == Edit::IdsExchanged) {
          const std::int64_t a = SynthIndex(at5_, Record(m, current_)), b = SynthIndex(at5_, Record(m, second_));
          ASSERT_GT(a, 0);
          ASSERT_GT(b, 0);
          std::swap(at5_.persons[std::size_t(a - 1)].id, at5_.persons[std::size_t(b - 1)].id);
        } else {
          const std::int64_t k = SynthIndex(at5_, Record(m, edit == Edit::HeldRemoved ? current_ : 2));
          ASSERT_GT(k, 0);
          RemoveSynthPerson(at5_, k);
        }
        at5synth::WriteAt5(at5_, next.toStdString(), true);
        break;
      }
    }
    ASSERT_EQ(std::rename(QFile::encodeName(next).constData(), QFile::encodeName(path_).constData()), 0);
  }

  void ReadAgain(Read how) {
    const std::uint64_t loads = TheModel().LoadCount;
    switch (how) {
      case Read::Activation:
        form_->FormActivate();
        break;
      case Read::ReloadButton:
        form_->ToolButton6Click();
        break;
      case Read::ToolWriteRun: {
        // The first run finds the file changed since it was read: it reads it again and writes nothing.
        const QByteArray changed = ReadAll(path_);
        ASSERT_NO_FATAL_FAILURE(SurnameCaseWriteRun(2));
        ASSERT_GT(TheModel().LoadCount, loads) << "the run did not read the changed file first";
        ASSERT_EQ(ReadAll(path_), changed);
        // The run made then writes the file and reads it once more.
        const std::uint64_t reread = TheModel().LoadCount;
        ASSERT_NO_FATAL_FAILURE(SurnamesInUpperCase(2));
        ASSERT_GT(TheModel().LoadCount, reread) << "the write run did not read the file again";
        break;
      }
    }
    ASSERT_GT(TheModel().LoadCount, loads) << "the file was not read again";
  }

  // The surname case tool's write run: 0 the current person, 1 with its ancestors, 2 everybody.
  void SurnameCaseWriteRun(int who) {
    TToolsPage& p = *form_->Page<TToolsPage>();
    p.ComboBox4->setCurrentIndex(gtSurnameCase);
    p.ComboBox11->setCurrentIndex(0);
    p.RadioGroup8->SetItemIndex(who);
    p.Button5->click();
  }
  // The same, and the file changed by it.
  void SurnamesInUpperCase(int who) {
    const QByteArray before = ReadAll(path_);
    SurnameCaseWriteRun(who);
    ASSERT_NE(ReadAll(path_), before) << form_->Page<TToolsPage>()->Memo3->toPlainText().toStdString();
  }

  Seen Look() const {
    TForm1& f = *form_;
    const Model& m = TheModel();
    Seen s;
    const QModelIndexList rows = f.PersonGrid()->selectionModel()->selectedRows();
    if (rows.size() == 1) s.currentName = rows.first().data().toString();
    s.currentRecord = Record(m, f.CurrentPerson());
    const TKinshipPage& k = *f.Page<TKinshipPage>();
    s.first = k.Edit6->text();
    s.firstRecord = Record(m, k.FirstPerson());
    s.second = k.Edit7->text();
    s.secondRecord = Record(m, k.SecondPerson());
    s.root = f.RootField()->text();
    s.rootRecord = Record(m, f.RootPerson());
    const QTextDocument& card = *f.Page<TPersonCardPage>()->RichEdit5->document();
    s.cardTop = card.begin().text();
    for (QTextBlock b = card.begin(); b.isValid(); b = b.next())
      for (auto it = b.begin(); !it.atEnd(); ++it) {
        const QTextFragment fr = it.fragment();
        const std::int64_t target = PersonOfAnchor(fr.charFormat().anchorHref());
        if (target == 0) continue;
        // A relative's line gives at least the first name (children: "1. Анна 2000").
        if (target > m.PersonCount() || !fr.text().contains(m.aIndi[std::size_t(target)].FIRS1))
          s.cardLinkFaults << fr.text();
      }
    return s;
  }

  // The surnames of the file as a fresh reader gives them, by record.
  std::map<QString, QString> SurnamesInFile() const {
    Model read;
    EXPECT_TRUE(LoadFamilyTree(read, path_));
    std::map<QString, QString> out;
    for (std::int64_t i = 1; i <= read.PersonCount(); ++i) out[Record(read, i)] = read.aIndi[std::size_t(i)].SURN1;
    return out;
  }

  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<TForm1> form_;
  Tree kind_ = Tree::GedUtf8;
  QString path_, ged_;
  at4synth::Tree at4_;
  at5synth::Tree at5_;
  bool at5Wal_ = false;  // the ".at5" file in write-ahead log mode
  std::int64_t current_ = 0, second_ = 0, root_ = 0;
  std::vector<QString> held_;  // the records of the current person, the second person, the root
};

std::vector<Edit> EditsOf(Tree t) {
  if (IsDatabase(t)) return {Edit::RemovedBefore, Edit::AddedBefore, Edit::HeldRemoved};
  return {Edit::RemovedBefore, Edit::Reordered, Edit::AddedBefore, Edit::HeldRemoved};
}

TEST_F(KeepsRecords, EveryHeldPersonNamesItsRecordAfterTheFileIsReadAgain) {
  for (Tree tree : {Tree::GedUtf8, Tree::GedCp1251, Tree::At4, Tree::At5})
    for (Edit edit : EditsOf(tree))
      for (Read how : {Read::Activation, Read::ReloadButton, Read::ToolWriteRun}) {
        SCOPED_TRACE(std::string(TreeName(tree)) + ", " + EditName(edit) + ", " + ReadName(how));
        ASSERT_NO_FATAL_FAILURE(Start(tree));
        ASSERT_NO_FATAL_FAILURE(Hold());
        ASSERT_NO_FATAL_FAILURE(ChangeOutside(edit));
        ASSERT_NO_FATAL_FAILURE(ReadAgain(how));
        const Model& m = TheModel();
        const Seen s = Look();
        const std::int64_t second = ByRecord(m, held_[1]), root = ByRecord(m, held_[2]);
        ASSERT_GT(second, 0);
        ASSERT_GT(root, 0);
        const auto name = [&m](std::int64_t i) { return QString(m.aIndi[std::size_t(i)].FIO1); };
        if (edit != Edit::HeldRemoved) {
          const std::int64_t current = ByRecord(m, held_[0]);
          ASSERT_GT(current, 0);
          EXPECT_EQ(s.currentRecord, held_[0]);
          EXPECT_EQ(s.currentName, name(current));
          EXPECT_EQ(s.firstRecord, held_[0]);
          EXPECT_EQ(s.first, name(current));
        } else {
          // Gone: the list stands where it stands after any read (on the root), and the kinship page's
          // field is empty (the current person).
          ASSERT_EQ(ByRecord(m, held_[0]), 0);
          EXPECT_EQ(s.currentRecord, held_[2]);
          EXPECT_EQ(s.currentName, name(root));
          EXPECT_EQ(s.firstRecord, QString());
          EXPECT_EQ(s.first, QString());
        }
        EXPECT_EQ(s.secondRecord, held_[1]);
        EXPECT_EQ(s.second, name(second));
        EXPECT_EQ(s.rootRecord, held_[2]);
        EXPECT_EQ(s.root, name(root));
        // The link found in the tree read before went with it: its indexes are that tree's.
        EXPECT_EQ(form_->LinkChain(), QString());
        // The card is the current row's, and each of its links leads to the person it names.
        EXPECT_EQ(s.cardTop, s.currentName);
        EXPECT_EQ(s.cardLinkFaults, QStringList());
      }
}

// What a held person is for: a "current person only" write run after such a read changes the record the user
// stood on, or where that record is gone the one the list shows as current then, and no other.
TEST_F(KeepsRecords, ACurrentPersonOnlyWriteRunChangesTheHeldRecord) {
  for (Tree tree : {Tree::GedUtf8, Tree::GedCp1251, Tree::At4, Tree::At5})
    for (Edit edit : EditsOf(tree)) {
      SCOPED_TRACE(std::string(TreeName(tree)) + ", " + EditName(edit));
      ASSERT_NO_FATAL_FAILURE(Start(tree));
      ASSERT_NO_FATAL_FAILURE(Hold());
      ASSERT_NO_FATAL_FAILURE(ChangeOutside(edit));
      form_->ToolButton6Click();
      // The held person, or where its record is gone the row the list stands on after any read (the root).
      const QString expected = edit == Edit::HeldRemoved ? held_[2] : held_[0];
      EXPECT_EQ(Look().currentRecord, expected);
      const std::map<QString, QString> before = SurnamesInFile();
      ASSERT_NO_FATAL_FAILURE(SurnamesInUpperCase(0));
      const std::map<QString, QString> after = SurnamesInFile();
      ASSERT_EQ(after.size(), before.size());
      std::set<QString> changed;
      for (const auto& [record, surname] : after)
        if (before.at(record) != surname) changed.insert(record);
      EXPECT_EQ(changed, std::set<QString>{expected});
      EXPECT_EQ(after.at(expected), before.at(expected).toUpper());
    }
}

// The ancestor list of a person is kept between commands while the current person stays; after a read it
// is a list of the tree read before, whose indexes may now name others. The surname case tool for the
// current person and its ancestors, run after a read that put the current person at the index of a person
// whose list was built before, changes the current person and that person's own ancestors.
TEST_F(KeepsRecords, TheAncestorListOfAnEarlierReadIsNotReused) {
  for (Tree tree : {Tree::GedUtf8, Tree::At4, Tree::At5}) {
    SCOPED_TRACE(TreeName(tree));
    ASSERT_NO_FATAL_FAILURE(Start(tree));
    ASSERT_NO_FATAL_FAILURE(Hold());
    // The scheme of the person just before the current one: its list is kept.
    ASSERT_TRUE(form_->LocatePerson(current_ - 1));
    form_->Page<TAncestorsPage>()->SpeedButton22Click();
    ASSERT_EQ(form_->Ancestors().aPers.front().ID, QString::number(current_ - 1));
    form_->ReportTabs()->setCurrentWidget(form_->Page<TToolsPage>()->Tab());
    // A person before the current one goes: the current person moves to that index.
    ASSERT_NO_FATAL_FAILURE(ChangeOutside(Edit::RemovedBefore));
    form_->ToolButton6Click();
    const Model& m = TheModel();
    const std::int64_t current = ByRecord(m, held_[0]);
    ASSERT_EQ(current, current_ - 1);
    ASSERT_TRUE(form_->LocatePerson(current));
    // The current person and its ancestors, by the parent links of the tree read now.
    std::set<QString> expected;
    std::vector<std::int64_t> walk{current};
    std::set<std::int64_t> seen;
    while (!walk.empty()) {
      const std::int64_t p = walk.back();
      walk.pop_back();
      if (p <= 0 || !seen.insert(p).second) continue;
      const TINDI& person = m.aIndi[std::size_t(p)];
      if (!person.SURN1.isEmpty() && person.SURN1.str() != person.SURN1.str().toUpper()) expected.insert(Record(m, p));
      if (person.FAMC > 0) {
        const TFAM& f = m.aFam[std::size_t(person.FAMC)];
        walk.push_back(f.HUSB);
        walk.push_back(f.WIFE);
      }
    }
    ASSERT_GT(expected.size(), 1u) << "the current person has no ancestor whose surname the tool changes";
    const std::map<QString, QString> before = SurnamesInFile();
    ASSERT_NO_FATAL_FAILURE(SurnamesInUpperCase(1));
    const std::map<QString, QString> after = SurnamesInFile();
    std::set<QString> changed;
    for (const auto& [record, surname] : after)
      if (before.count(record) && before.at(record) != surname) changed.insert(record);
    EXPECT_EQ(changed, expected);
  }
}

// Settings of an older version kept a database root's position in the file as its record. Started with them,
// the program finds the root by that rule once (the person at that position while it bears the shown name)
// and keeps it by its id from then on, so that another program's edit no longer moves it.
TEST_F(KeepsRecords, ADatabaseRootKeptByAnOlderVersionIsFoundAgain) {
  for (Tree tree : {Tree::At4, Tree::At5}) {
    SCOPED_TRACE(TreeName(tree));
    ASSERT_NO_FATAL_FAILURE(Start(tree));
    ASSERT_NO_FATAL_FAILURE(Hold());
    const QString shown = form_->RootField()->text();
    ASSERT_FALSE(shown.isEmpty());
    const std::int64_t position = root_;
    Restart([position] {
      platform::TIniFile ini(TForm1::IniFileName());
      ini.WriteString(QStringLiteral("Options"), QStringLiteral("RootRecord"), QString::number(position));
      ini.EraseKey(QStringLiteral("Options"), QStringLiteral("RootRecordById"));
    });
    EXPECT_EQ(form_->RootField()->text(), shown);
    EXPECT_EQ(Record(TheModel(), form_->RootPerson()), held_[2]);
    // Kept by its id now: a person added before it by another program, and another start.
    Restart([this] { ChangeOutside(Edit::AddedBefore); });
    EXPECT_EQ(form_->RootField()->text(), shown);
    EXPECT_EQ(Record(TheModel(), form_->RootPerson()), held_[2]);
    EXPECT_NE(form_->RootPerson(), position);
  }
}

// A record is a record of its file: another tree file opened holds none of the persons chosen in the one
// before, though its persons bear the same cross-references; the same file reached by another path does.
TEST_F(KeepsRecords, AnotherFilesRecordsNameNobody) {
  ASSERT_NO_FATAL_FAILURE(Start(Tree::GedUtf8));
  ASSERT_NO_FATAL_FAILURE(Hold());
  const QString first = form_->Page<TKinshipPage>()->Edit6->text();
  // The same file through a link: the same records.
  const QString link = dir_->filePath(QStringLiteral("link.ged"));
  ASSERT_TRUE(QFile::link(path_, link));
  form_->OpenDataFiles(link);
  Seen s = Look();
  EXPECT_EQ(s.first, first);
  EXPECT_EQ(s.firstRecord, held_[0]);
  EXPECT_EQ(s.secondRecord, held_[1]);
  // Another file with the same cross-references (its persons renamed).
  QString other = QString::fromUtf16(kFamily);
  other.replace(QStringLiteral("Антонов"), QStringLiteral("Смирнов"));
  const QString otherPath = dir_->filePath(QStringLiteral("other.ged"));
  ASSERT_NO_FATAL_FAILURE(WriteAll(otherPath, other.toUtf8()));
  form_->OpenDataFiles(otherPath);
  s = Look();
  EXPECT_EQ(s.first, QString());
  EXPECT_EQ(s.firstRecord, QString());
  EXPECT_EQ(s.second, QString());
  EXPECT_EQ(s.secondRecord, QString());
}

}  // namespace

// A tool run finds its persons in the tree read from the file. Another program saves the file while the
// window stays active (no activation, so nothing reads it again); the user then runs a "current person
// only" tool. Run on the tree read before, it would change (or report) the person now standing at the held
// person's old place. The run reads the file again instead, says so, writes nothing, and the current row
// still shows the held person; started again, it changes that person alone. Nobody changing the file: the
// run is made at once, with no read and no message.
TEST_F(KeepsRecords, AToolRunOnAFileChangedSinceItWasReadReadsItAgainFirst) {
  for (Tree tree : {Tree::GedUtf8, Tree::GedCp1251, Tree::At4, Tree::At5}) {
    std::vector<std::optional<Edit>> edits{std::nullopt};
    for (Edit e : EditsOf(tree))
      if (e != Edit::HeldRemoved) edits.push_back(e);
    edits.push_back(Edit::IdsExchanged);
    for (const std::optional<Edit>& edit : edits)
      for (bool write : {false, true}) {
        SCOPED_TRACE(std::string(TreeName(tree)) + ", " + (edit ? EditName(*edit) : "nobody changed the file") + ", " +
                     (write ? "write run" : "dry run"));
        ASSERT_NO_FATAL_FAILURE(Start(tree));
        ASSERT_NO_FATAL_FAILURE(Hold());
        if (edit) {
          ASSERT_NO_FATAL_FAILURE(ChangeOutside(*edit));
        }
        TToolsPage& p = *form_->Page<TToolsPage>();
        p.ComboBox4->setCurrentIndex(gtSurnameCase);
        p.ComboBox11->setCurrentIndex(0);
        p.RadioGroup8->SetItemIndex(0);
        QPushButton* run = write ? p.Button5 : p.Button1;
        auto& dialogs = static_cast<platform::TFakeDialogs&>(form_->Dialogs());
        const QByteArray bytes = ReadAll(path_);
        const std::map<QString, QString> before = SurnamesInFile();
        const std::uint64_t loads = TheModel().LoadCount;
        dialogs.messages.clear();
        p.Memo3->clear();
        const auto changedRecords = [&] {
          std::set<QString> changed;
          for (const auto& [record, surname] : SurnamesInFile())
            if (!before.count(record) || before.at(record) != surname) changed.insert(record);
          return changed;
        };
        const auto fullName = [this] { return QString(TheModel().aIndi[std::size_t(ByRecord(TheModel(), held_[0]))].FIO1); };
        const auto firstName = [this] { return QString(TheModel().aIndi[std::size_t(ByRecord(TheModel(), held_[0]))].FIRS1); };
        if (edit) {
          run->click();
          EXPECT_GT(TheModel().LoadCount, loads) << "the file was not read again";
          const QStringList told = dialogs.messages.filter(QStringLiteral("прочитан заново"));
          EXPECT_EQ(told.size(), 1) << dialogs.messages.join(u'\n').toStdString();
          for (const QString& t : told) EXPECT_TRUE(t.contains(path_)) << t.toStdString();
          // Nothing was written, nor shown as a change.
          EXPECT_EQ(ReadAll(path_), bytes);
          EXPECT_EQ(changedRecords(), std::set<QString>());
          EXPECT_FALSE(QFile::exists(dir_->filePath(QStringLiteral("tree.ged.~1"))));
          EXPECT_EQ(p.Memo3->toPlainText(), QString());
          // The current row still shows the held person, in the tree read now.
          const Seen s = Look();
          EXPECT_EQ(s.currentRecord, held_[0]);
          EXPECT_EQ(s.currentName, fullName());
          dialogs.messages.clear();
        }
        // The run (again): on the tree now shown, without a read before it.
        const std::uint64_t shown = TheModel().LoadCount;
        const QString name = firstName();
        run->click();
        EXPECT_EQ(dialogs.messages, QStringList());
        const QString protocol = p.Memo3->toPlainText();
        EXPECT_TRUE(protocol.contains(name)) << protocol.toStdString();
        if (write) {
          EXPECT_EQ(changedRecords(), std::set<QString>{held_[0]}) << protocol.toStdString();
        } else {
          EXPECT_EQ(TheModel().LoadCount, shown);
          EXPECT_TRUE(protocol.startsWith(QStringLiteral("Эмуляция"))) << protocol.toStdString();
          EXPECT_EQ(ReadAll(path_), bytes);
        }
        // The window's own runs and reads are no change of another program: the next run is made at once.
        const std::uint64_t after = TheModel().LoadCount;
        p.Memo3->clear();
        p.Button1->click();
        EXPECT_EQ(dialogs.messages, QStringList());
        EXPECT_EQ(TheModel().LoadCount, after);
        EXPECT_TRUE(p.Memo3->toPlainText().startsWith(QStringLiteral("Эмуляция"))) << p.Memo3->toPlainText().toStdString();
      }
  }
}

// The window looks at the file just before a run; another program may save it after that look and before
// the run reads it. The run then holds a file whose persons are not those of the tree it was given: it
// compares the file with the window's read once it holds the file's content, writes nothing, and the
// window reads the file again, says so, and still shows the held person. Started again, the run changes
// that person alone.
TEST_F(KeepsRecords, AFileSavedBetweenTheLookAndTheToolsReadIsNotRunOn) {
  for (Tree tree : {Tree::GedUtf8, Tree::GedCp1251, Tree::At4, Tree::At5})
    for (Edit edit : {Edit::RemovedBefore, Edit::IdsExchanged})
      for (bool write : {false, true}) {
        SCOPED_TRACE(std::string(TreeName(tree)) + ", " + EditName(edit) + ", " + (write ? "write run" : "dry run"));
        ASSERT_NO_FATAL_FAILURE(Start(tree));
        ASSERT_NO_FATAL_FAILURE(Hold());
        TToolsPage& p = *form_->Page<TToolsPage>();
        p.ComboBox4->setCurrentIndex(gtSurnameCase);
        p.ComboBox11->setCurrentIndex(0);
        p.RadioGroup8->SetItemIndex(0);
        QPushButton* run = write ? p.Button5 : p.Button1;
        auto& dialogs = static_cast<platform::TFakeDialogs&>(form_->Dialogs());
        QByteArray bytes;
        std::map<QString, QString> saved;
        int saves = 0;
        p.beforeToolRead = [&] {
          if (saves++ > 0) return;
          ChangeOutside(edit);
          bytes = ReadAll(path_);
          saved = SurnamesInFile();
        };
        const std::uint64_t loads = TheModel().LoadCount;
        dialogs.messages.clear();
        p.Memo3->clear();
        run->click();
        p.beforeToolRead = nullptr;
        ASSERT_EQ(saves, 1) << "the run did not come to its read";
        EXPECT_GT(TheModel().LoadCount, loads) << "the file was not read again";
        const QStringList told = dialogs.messages.filter(QStringLiteral("прочитан заново"));
        EXPECT_EQ(told.size(), 1) << dialogs.messages.join(u'\n').toStdString();
        for (const QString& t : told) EXPECT_TRUE(t.contains(path_)) << t.toStdString();
        // Nothing was written, nor shown as a change.
        if (!IsDatabase(tree)) {
          EXPECT_EQ(ReadAll(path_), bytes);
        }
        EXPECT_EQ(SurnamesInFile(), saved);
        EXPECT_FALSE(QFile::exists(dir_->filePath(QStringLiteral("tree.ged.~1"))));
        EXPECT_EQ(p.Memo3->toPlainText(), QString());
        const Seen s = Look();
        EXPECT_EQ(s.currentRecord, held_[0]);
        const std::int64_t held = ByRecord(TheModel(), held_[0]);
        ASSERT_GT(held, 0);
        EXPECT_EQ(s.currentName, QString(TheModel().aIndi[std::size_t(held)].FIO1));
        // Started again, on the tree now shown: made at once, on the held person alone.
        dialogs.messages.clear();
        const QString name = QString(TheModel().aIndi[std::size_t(held)].FIRS1);
        run->click();
        EXPECT_EQ(dialogs.messages, QStringList());
        const QString protocol = p.Memo3->toPlainText();
        EXPECT_TRUE(protocol.contains(name)) << protocol.toStdString();
        if (write) {
          std::set<QString> changed;
          for (const auto& [record, surname] : SurnamesInFile())
            if (!saved.count(record) || saved.at(record) != surname) changed.insert(record);
          EXPECT_EQ(changed, std::set<QString>{held_[0]}) << protocol.toStdString();
        }
      }
}

// The runs' own opening of the file is no save of another program: an ".at5" file in write-ahead log mode,
// whose log the window's and the run's connections make and remove, is run on at once, again and again.
TEST_F(KeepsRecords, TheRunsOwnOpeningIsNoChangeOfTheFile) {
  at5Wal_ = true;
  ASSERT_NO_FATAL_FAILURE(Start(Tree::At5));
  ASSERT_NO_FATAL_FAILURE(Hold());
  TToolsPage& p = *form_->Page<TToolsPage>();
  p.ComboBox4->setCurrentIndex(gtSurnameCase);
  p.ComboBox11->setCurrentIndex(0);
  p.RadioGroup8->SetItemIndex(0);
  auto& dialogs = static_cast<platform::TFakeDialogs&>(form_->Dialogs());
  for (QPushButton* run : {p.Button1, p.Button5, p.Button1, p.Button5, p.Button1}) {
    SCOPED_TRACE(run == p.Button5 ? "write run" : "dry run");
    dialogs.messages.clear();
    p.Memo3->clear();
    run->click();
    EXPECT_EQ(dialogs.messages, QStringList());
    EXPECT_FALSE(p.Memo3->toPlainText().isEmpty());
  }
  EXPECT_EQ(SurnamesInFile()[held_[0]], SurnamesInFile()[held_[0]].toUpper());
}
