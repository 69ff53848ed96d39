// The root person follows its person through every way its shown name changes: the program's own group
// edit runs (the tree read back after the write), a new name template, and each of them followed by a
// restart of the program; a tree changed by another program keeps the person as root only while it still
// bears the name shown, and clears the root otherwise. Each case is read back as the user sees it: the
// root field, the green row of the grid, and the grid and its record counter with "Фавориты" ticked.
#include "tests/gui/WindowFixture.h"
#include "app/core/Model.h"
#include "app/core/PersonList.h"
#include "app/window/ToolsPage.h"
#include "app/window/Unit1.h"
#include "platform/qt/Dialogs.h"
#include "platform/qt/IniFile.h"
#include "sources/readers/Unit2.h"
#include "tools/At4Synth.h"
#include "tools/At5Synth.h"

#include <QAction>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

namespace {

const QString kFamily = QStringLiteral(TREVOLAN_SOURCE_DIR "/tests/data/window/family.ged");
const QColor kRootColour(156, 254, 162);

enum class Tree { Ged, At4, At5 };

using guitest::ReadAll;
using guitest::WriteAll;

// What the user sees of the root in the window.
struct Seen {
  QString field;      // the root field
  QString greenRow;   // the name of the row drawn as the root ("" when none)
  int favourites = 0; // rows of the grid with "Фавориты" ticked
  QString counter;    // the record counter then
  // The records of the persons behind the green row and the rows with "Фавориты" ticked (namesakes
  // share a name, not a record).
  QString greenRecord;
  QStringList favouriteRecords;
};

class RootFollows : public ::testing::Test {
  // Public: the cases of the table drive the window through these.
 public:
  void TearDown() override {
    form_.reset();
    TheModel().Reset();
    TForm1::SetProgramDir(QString());
  }

  // A program folder of its own (settings, translations) with the tree in it.
  void Start(Tree kind, bool translations) {
    guitest::EnsureApp();
    dir_ = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(dir_->isValid());
    TForm1::SetProgramDir(dir_->path());
    if (translations) {
      // The transliteration table comes with a translation file.
      ASSERT_TRUE(QDir(dir_->path()).mkdir(QStringLiteral("LNG")));
      ASSERT_TRUE(QFile::copy(QStringLiteral(TREVOLAN_SOURCE_DIR "/LNG/English.lng"),
                              dir_->filePath(QStringLiteral("LNG/English.lng"))));
      QFile::setPermissions(dir_->filePath(QStringLiteral("LNG/English.lng")), QFile::ReadOwner | QFile::WriteOwner);
    }
    switch (kind) {
      case Tree::Ged:
        path_ = dir_->filePath(QStringLiteral("tree.ged"));
        ASSERT_NO_FATAL_FAILURE(WriteAll(path_, ReadAll(kFamily)));
        break;
      case Tree::At4: {
        path_ = dir_->filePath(QStringLiteral("tree.at4"));
        TDataModule2 engine;  // keeps the engine started while the file is written
        at4synth::WriteAt4(at4synth::MakeTree(40), path_.toStdString(), "rootat4");
        break;
      }
      case Tree::At5:
        path_ = dir_->filePath(QStringLiteral("tree.at5"));
        at5synth::WriteAt5(at5synth::MakeTree(40), path_.toStdString(), true);
        break;
    }
    Show();
    form_->FileField()->setText(path_);
    form_->FormActivate();
    ASSERT_GT(TheModel().PersonCount(), 5);
  }

  void Show() {
    form_ = std::make_unique<TForm1>();
    form_->show();
    QCoreApplication::processEvents();
    form_->SetDialogs(std::make_unique<platform::TFakeDialogs>());
    form_->SetOffscreenAnswer(true);  // yes to the question before a database is written
  }

  // Closes the program (it saves its settings) and starts it again (it reads the tree named there).
  void Restart() {
    form_->close();
    form_.reset();
    TheModel().Reset();
    Show();
    form_->FormActivate();
  }

  // The root person with relatives marked up to the parents; "Фавориты" ticked.
  void ChooseRoot(std::int64_t person) {
    form_->AncestorMarksBox()->setChecked(true);
    ASSERT_TRUE(form_->LocatePerson(person));
    form_->SpeedButton2Click();
    ASSERT_EQ(form_->RootPerson(), person);
    form_->FavouritesOnlyBox()->setChecked(true);
    form_->SpeedButton1Click();
  }

  Seen Look() {
    TForm1& f = *form_;
    if (!f.FavouritesOnlyBox()->isChecked()) {  // the search panel is not kept over a restart
      f.FavouritesOnlyBox()->setChecked(true);
      f.SpeedButton1Click();
    }
    Seen s;
    s.field = f.RootField()->text();
    const auto* grid = f.PersonListModel();
    s.favourites = grid->rowCount();
    const auto recordOf = [grid](int r) {
      const qlonglong i = grid->DataSet()->Value(grid->DataSet()->RowAt(r), pfIndex).toLongLong();
      return i > 0 && i <= TheModel().PersonCount() ? QString(TheModel().aIndi[std::size_t(i)].INDI) : QString();
    };
    for (int r = 0; r < grid->rowCount(); ++r) {
      s.favouriteRecords << recordOf(r);
      if (grid->data(grid->index(r, 0), Qt::BackgroundRole).value<QColor>() == kRootColour) {
        EXPECT_TRUE(s.greenRow.isEmpty()) << "two root rows";
        s.greenRow = grid->data(grid->index(r, 0), Qt::DisplayRole).toString();
        s.greenRecord = recordOf(r);
      }
    }
    s.favouriteRecords.sort();
    s.counter = f.RecordCounterText().trimmed();
    return s;
  }

  TToolsPage* Tools() const { return form_->Page<TToolsPage>(); }
  void RunTool(const std::function<void(TToolsPage&)>& options) {
    TToolsPage& p = *Tools();
    options(p);
    const QByteArray before = ReadAll(path_);
    p.Button5->click();
    ASSERT_NE(ReadAll(path_), before) << p.Memo3->toPlainText().toStdString();
  }
  void UpperCase() {
    RunTool([](TToolsPage& p) {
      p.ComboBox4->setCurrentIndex(gtSurnameCase);
      p.ComboBox11->setCurrentIndex(0);
      p.RadioGroup8->SetItemIndex(2);
    });
  }
  // Surnames in upper case for the current person alone.
  void UpperCaseCurrent() {
    RunTool([](TToolsPage& p) {
      p.ComboBox4->setCurrentIndex(gtSurnameCase);
      p.ComboBox11->setCurrentIndex(0);
      p.RadioGroup8->SetItemIndex(0);
    });
  }
  void Replace(int page, const QString& from, const QString& to) {
    RunTool([&](TToolsPage& p) {
      p.ComboBox4->setCurrentIndex(gtNames);
      p.PageControl4->setCurrentIndex(page);
      QLineEdit* const edits[3][2] = {{p.Edit13, p.Edit14}, {p.Edit15, p.Edit16}, {p.Edit9, p.Edit10}};
      edits[page][0]->setText(from);
      edits[page][1]->setText(to);
    });
  }
  void Transliterate() {
    RunTool([](TToolsPage& p) {
      p.ComboBox4->setCurrentIndex(gtTranslit);
      p.TransNames->setChecked(true);
      p.TransPlaces->setChecked(false);
    });
  }
  // The name template, through its editor: first name, then surname.
  void FirstNameFirst() {
    form_->SpeedButton38Click();
    form_->Button8Click(form_->NamePartButton(2));
    form_->Button8Click(form_->NamePartButton(0));
    form_->SpeedButton39Click();
    ASSERT_EQ(form_->NameTemplateField()->text(), QStringLiteral("21"));
  }
  // Another program writes the tree: `edit` changes its text.
  void ChangeOutside(const std::function<QByteArray(QByteArray)>& edit) {
    const QByteArray before = ReadAll(path_);
    const QByteArray after = edit(before);
    ASSERT_NE(after, before);
    ASSERT_NO_FATAL_FAILURE(WriteAll(path_, after));
  }

  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<TForm1> form_;
  QString path_;
};

QByteArray Replaced(QByteArray text, const char* from, const char* to) {
  return text.replace(QByteArray(from), QByteArray(to));
}

TEST_F(RootFollows, EveryWayTheRootsNameChanges) {
  enum class Then { Follows, Cleared };
  struct Case {
    const char* what;
    Tree tree;
    bool translations;
    std::function<QByteArray(QByteArray)> before;  // the tree as it is before the root is chosen
    std::function<void(RootFollows&)> change;
    Then then;
    QString name;  // the root's name shown afterwards, when the case knows it
  };
  using T = RootFollows;
  const Case cases[] = {
      {"tool: surnames in upper case", Tree::Ged, false, nullptr, [](T& t) { t.UpperCase(); }, Then::Follows,
       QStringLiteral("ПЕТРОВА Ольга Сергеевна")},
      {"tool: upper case gives the root the name another person already has", Tree::Ged, false,
       [](QByteArray g) {  // before the root, so that the name alone would find this one
         return Replaced(g, "0 @I5@ INDI", "0 @I8@ INDI\n1 NAME Ольга Сергеевна /ПЕТРОВА/\n1 SEX F\n0 @I5@ INDI");
       },
       [](T& t) { t.UpperCase(); }, Then::Follows, QStringLiteral("ПЕТРОВА Ольга Сергеевна")},
      {"tool: first name replaced", Tree::Ged, false, nullptr,
       [](T& t) { t.Replace(0, QStringLiteral("Ольга"), QStringLiteral("Хельга")); }, Then::Follows,
       QStringLiteral("Петрова Хельга Сергеевна")},
      {"tool: patronymic replaced", Tree::Ged, false, nullptr,
       [](T& t) { t.Replace(1, QStringLiteral("Сергеевна"), QStringLiteral("Сергевна")); }, Then::Follows,
       QStringLiteral("Петрова Ольга Сергевна")},
      {"tool: surname replaced", Tree::Ged, false, nullptr,
       [](T& t) { t.Replace(2, QStringLiteral("Петрова"), QStringLiteral("Смирнова")); }, Then::Follows,
       QStringLiteral("Смирнова Ольга Сергеевна")},
      {"tool: names transliterated", Tree::Ged, true, nullptr, [](T& t) { t.Transliterate(); }, Then::Follows, {}},
      {"tool: surnames in upper case, then a restart", Tree::Ged, false, nullptr,
       [](T& t) {
         t.UpperCase();
         t.Restart();
       },
       Then::Follows, QStringLiteral("ПЕТРОВА Ольга Сергеевна")},
      {"tool on an .at4 database: surnames in upper case", Tree::At4, false, nullptr, [](T& t) { t.UpperCase(); },
       Then::Follows, {}},
      {"tool on an .at5 database: surnames in upper case", Tree::At5, false, nullptr, [](T& t) { t.UpperCase(); },
       Then::Follows, {}},
      {"template changed", Tree::Ged, false, nullptr, [](T& t) { t.FirstNameFirst(); }, Then::Follows,
       QStringLiteral("Ольга Петрова")},
      {"template changed, then the unchanged file read again", Tree::Ged, false, nullptr,
       [](T& t) {
         t.FirstNameFirst();
         t.form_->ToolButton6Click();
       },
       Then::Follows, QStringLiteral("Ольга Петрова")},
      {"template changed, then a restart", Tree::Ged, false, nullptr,
       [](T& t) {
         t.FirstNameFirst();
         t.Restart();
       },
       Then::Follows, QStringLiteral("Ольга Петрова")},
      {"template changed while the tree's file was away, then a restart with it back", Tree::Ged, false, nullptr,
       [](T& t) {
         const QString away = t.path_ + QStringLiteral(".away");
         ASSERT_TRUE(QFile::rename(t.path_, away));
         t.Restart();  // nothing to read: the root field keeps the name the settings kept
         ASSERT_EQ(TheModel().PersonCount(), 0);
         ASSERT_EQ(t.form_->RootField()->text(), QStringLiteral("Петрова Ольга Сергеевна"));
         t.FirstNameFirst();
         ASSERT_TRUE(QFile::rename(away, t.path_));
         t.Restart();
       },
       Then::Follows, QStringLiteral("Ольга Петрова")},
      {"a restart with settings of an older version (the name alone)", Tree::Ged, false, nullptr,
       [](T& t) {
         t.form_->close();
         {
           platform::TIniFile ini(TForm1::IniFileName());
           for (const char* key : {"RootRecord", "RootFile", "RootTemplate"}) ini.EraseKey("Options", key);
         }
         t.form_.reset();
         TheModel().Reset();
         t.Show();
         t.form_->FormActivate();
       },
       Then::Follows, QStringLiteral("Петрова Ольга Сергеевна")},
      {"another program changed another person", Tree::Ged, false, nullptr,
       [](T& t) {
         t.ChangeOutside([](QByteArray g) { return Replaced(g, "Олег /Иванов/", "Игорь /Иванов/"); });
         t.form_->FormActivate();
       },
       Then::Follows, QStringLiteral("Петрова Ольга Сергеевна")},
      {"another program put a person before the root", Tree::Ged, false, nullptr,
       [](T& t) {
         t.ChangeOutside([](QByteArray g) {
           return Replaced(g, "0 @I5@ INDI", "0 @I9@ INDI\n1 NAME Нина /Орлова/\n1 SEX F\n0 @I5@ INDI");
         });
         t.form_->ToolButton6Click();
       },
       Then::Follows, QStringLiteral("Петрова Ольга Сергеевна")},
      {"another program renamed the root", Tree::Ged, false, nullptr,
       [](T& t) {
         t.ChangeOutside([](QByteArray g) { return Replaced(g, "Ольга Сергеевна /Петрова/", "Ольга Сергеевна /Смирнова/"); });
         t.form_->FormActivate();
       },
       Then::Cleared, {}},
      {"another program upper-cased the names", Tree::Ged, false, nullptr,
       [](T& t) {
         t.ChangeOutside([](QByteArray g) { return Replaced(g, "/Петрова/", "/ПЕТРОВА/"); });
         t.form_->ToolButton6Click();
       },
       Then::Cleared, {}},
      {"another program removed the root", Tree::Ged, false, nullptr,
       [](T& t) {
         t.ChangeOutside([](QByteArray g) {
           g = Replaced(g, "1 CHIL @I5@\n", "");
           const qsizetype at = g.indexOf("0 @I5@ INDI");
           return g.remove(at, g.indexOf("0 @I6@ INDI") - at);
         });
         t.form_->FormActivate();
       },
       Then::Cleared, {}},
      {"another program renamed the root while the program was closed", Tree::Ged, false, nullptr,
       [](T& t) {
         t.form_->close();
         t.ChangeOutside([](QByteArray g) { return Replaced(g, "Ольга Сергеевна /Петрова/", "Ольга Сергеевна /Смирнова/"); });
         t.form_.reset();
         TheModel().Reset();
         t.Show();
         t.form_->FormActivate();
       },
       Then::Cleared, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    form_.reset();
    TheModel().Reset();
    ASSERT_NO_FATAL_FAILURE(Start(c.tree, c.translations));
    if (c.before) {
      ASSERT_NO_FATAL_FAILURE(ChangeOutside(c.before));
      form_->ToolButton6Click();
    }
    // The root: Ольга of the small family, or in a generated database a person with parents whose
    // surname is not in upper case yet.
    std::int64_t root = guitest::ByXref("@I5@");
    if (c.tree != Tree::Ged) {
      root = 0;
      for (std::int64_t i = 1; i <= TheModel().PersonCount() && root == 0; ++i) {
        const TINDI& p = TheModel().aIndi[std::size_t(i)];
        if (p.FAMC != 0 && p.SURN1.str().size() > 1 && p.SURN1.str() != p.SURN1.str().toUpper()) root = i;
      }
    }
    ASSERT_GT(root, 0);
    const QString record = TheModel().aIndi[std::size_t(root)].INDI;
    ASSERT_NO_FATAL_FAILURE(ChooseRoot(root));
    const Seen before = Look();
    ASSERT_EQ(before.greenRow, before.field);
    ASSERT_GT(before.favourites, 1);
    ASSERT_NO_FATAL_FAILURE(c.change(*this));
    const Seen after = Look();
    if (c.then == Then::Follows) {
      const std::int64_t now = form_->RootPerson();
      EXPECT_GT(now, 0);
      if (now > 0) {
        EXPECT_EQ(TheModel().aIndi[std::size_t(now)].INDI, record);
      }
      if (c.name.isEmpty()) {
        EXPECT_NE(after.field, before.field);  // the tool changed it
      } else {
        EXPECT_EQ(after.field, c.name);
      }
      EXPECT_EQ(after.greenRow, after.field);
      EXPECT_EQ(after.favourites, before.favourites);
      EXPECT_TRUE(after.counter.endsWith(QStringLiteral("/%1").arg(before.favourites))) << after.counter.toStdString();
    } else {
      EXPECT_EQ(after.field, QString());
      EXPECT_EQ(form_->RootPerson(), 0);
      EXPECT_EQ(after.greenRow, QString());
      EXPECT_EQ(after.favourites, 0);
    }
    // What the settings keep finds the same root again after a restart.
    const Seen shown = after;
    ASSERT_NO_FATAL_FAILURE(Restart());
    const Seen again = Look();
    EXPECT_EQ(again.field, shown.field);
    EXPECT_EQ(again.greenRow, shown.greenRow);
    EXPECT_EQ(again.favourites, shown.favourites);
  }
}

// Namesakes are common in real trees. Once the root's record is known, the root is that record's person
// or nobody: a person who only shares the name shown in the root field never becomes the root, whichever
// way the window finds its root again after a read.
TEST_F(RootFollows, TheRootNeverMovesToANamesake) {
  enum class Then { Follows, Cleared };
  struct Case {
    const char* what;
    std::function<void(RootFollows&)> change;
    Then then;
    QString name;  // the root's name shown afterwards (Follows)
  };
  using T = RootFollows;
  // Another program writes the tree with its own line ends and gives the root (and only the root) another
  // surname.
  const auto renameRoot = [](T& t) {
    t.ChangeOutside([](QByteArray g) {
      return Replaced(Replaced(g, "\r\n", "\n"), "0 @I5@ INDI\n1 NAME Ольга Сергеевна /Петрова/",
                      "0 @I5@ INDI\n1 NAME Ольга Сергеевна /Смирнова/");
    });
  };
  const auto restartRenamed = [renameRoot](T& t) {
    t.form_->close();
    renameRoot(t);
    t.form_.reset();
    TheModel().Reset();
    t.Show();
    t.form_->FormActivate();
  };
  const Case cases[] = {
      {"reload on activation after another program renamed the root",
       [renameRoot](T& t) {
         renameRoot(t);
         t.form_->FormActivate();
       },
       Then::Cleared, {}},
      {"\"Перечитать\" after another program renamed the root",
       [renameRoot](T& t) {
         renameRoot(t);
         t.form_->ToolButton6Click();
       },
       Then::Cleared, {}},
      {"restart after another program renamed the root while the program was closed", restartRenamed,
       Then::Cleared, {}},
      {"template changed, then another program renamed the root, reload on activation",
       [renameRoot](T& t) {
         t.FirstNameFirst();
         renameRoot(t);
         t.form_->FormActivate();
       },
       Then::Cleared, {}},
      {"template changed, then a restart after another program renamed the root",
       [restartRenamed](T& t) {
         t.FirstNameFirst();
         restartRenamed(t);
       },
       Then::Cleared, {}},
      // The write run gives the namesake the root's new name too.
      {"tool's write run, then another program renamed the root, reload on activation",
       [](T& t) {
         t.UpperCase();
         t.ChangeOutside([](QByteArray g) {
           return Replaced(Replaced(g, "\r\n", "\n"), "0 @I5@ INDI\n1 NAME Ольга Сергеевна /ПЕТРОВА/",
                           "0 @I5@ INDI\n1 NAME Ольга Сергеевна /Смирнова/");
         });
         t.form_->FormActivate();
       },
       Then::Cleared, {}},
      {"another program removed the root, reload on activation",
       [](T& t) {
         t.ChangeOutside([](QByteArray g) {
           g = Replaced(g, "1 CHIL @I5@\n", "");
           const qsizetype at = g.indexOf("0 @I5@ INDI");
           return g.remove(at, g.indexOf("0 @I6@ INDI") - at);
         });
         t.form_->FormActivate();
       },
       Then::Cleared, {}},
      {"opened through a link to the same file after another program renamed the root",
       [renameRoot](T& t) {
         renameRoot(t);
         const QString link = t.dir_->filePath(QStringLiteral("link.ged"));
         ASSERT_TRUE(QFile::link(t.path_, link));
         QAction item;
         item.setData(link);
         t.form_->Npp6Click(&item);
       },
       Then::Cleared, {}},
      // The record still bears the shown name: it stays the root, though the namesake now comes first.
      {"another program put the namesake before the root, reload on activation",
       [](T& t) {
         t.ChangeOutside([](QByteArray g) {
           const qsizetype at = g.indexOf("0 @I8@ INDI");
           const QByteArray moved = g.mid(at, g.indexOf("0 @F1@ FAM") - at);
           g.remove(at, moved.size());
           return g.insert(g.indexOf("0 @I1@ INDI"), moved);
         });
         t.form_->FormActivate();
       },
       Then::Follows, QStringLiteral("Петрова Ольга Сергеевна")},
      // The program's own write run renames the root alone: the root follows it, the namesake keeps the
      // name the root field showed.
      {"tool's write run renamed the root alone", [](T& t) { t.UpperCaseCurrent(); }, Then::Follows,
       QStringLiteral("ПЕТРОВА Ольга Сергеевна")},
      {"tool's write run renamed the root alone, then a restart",
       [](T& t) {
         t.UpperCaseCurrent();
         t.Restart();
       },
       Then::Follows, QStringLiteral("ПЕТРОВА Ольга Сергеевна")},
  };
  // The namesake (with a father of her own, so that her marks differ from the root's).
  const auto withNamesake = [](QByteArray g) {
    g = Replaced(Replaced(g, "\r\n", "\n"), "0 @F1@ FAM",
                 "0 @I8@ INDI\n1 NAME Сергей Павлович /Петров/\n1 SEX M\n1 FAMS @F3@\n"
                 "0 @I9@ INDI\n1 NAME Ольга Сергеевна /Петрова/\n1 SEX F\n1 BIRT\n2 DATE 1961\n1 FAMC @F3@\n"
                 "0 @F1@ FAM");
    return Replaced(g, "0 TRLR", "0 @F3@ FAM\n1 HUSB @I8@\n1 CHIL @I9@\n0 TRLR");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    form_.reset();
    TheModel().Reset();
    ASSERT_NO_FATAL_FAILURE(Start(Tree::Ged, false));
    ASSERT_NO_FATAL_FAILURE(ChangeOutside(withNamesake));
    form_->ToolButton6Click();
    const std::int64_t root = guitest::ByXref("@I5@");
    ASSERT_GT(root, 0);
    ASSERT_NO_FATAL_FAILURE(ChooseRoot(root));
    const Seen before = Look();
    ASSERT_EQ(before.field, QStringLiteral("Петрова Ольга Сергеевна"));
    ASSERT_EQ(before.greenRecord, QStringLiteral("@I5@"));
    ASSERT_EQ(before.favouriteRecords, (QStringList{"@I1@", "@I2@", "@I3@", "@I4@", "@I5@"}));
    ASSERT_NO_FATAL_FAILURE(c.change(*this));
    const Seen after = Look();
    if (c.then == Then::Follows) {
      EXPECT_EQ(after.field, c.name);
      EXPECT_EQ(after.greenRecord, QStringLiteral("@I5@"));
      EXPECT_EQ(after.greenRow, c.name);
      EXPECT_EQ(after.favouriteRecords, before.favouriteRecords);
    } else {
      EXPECT_EQ(after.field, QString());
      EXPECT_EQ(form_->RootPerson(), 0);
      EXPECT_EQ(after.greenRecord, QString());
      EXPECT_EQ(after.favouriteRecords, QStringList());
    }
    // What the settings keep finds the same root, or none, after a restart.
    ASSERT_NO_FATAL_FAILURE(Restart());
    const Seen again = Look();
    EXPECT_EQ(again.field, after.field);
    EXPECT_EQ(again.greenRecord, after.greenRecord);
    EXPECT_EQ(again.favouriteRecords, after.favouriteRecords);
  }
}

}  // namespace
