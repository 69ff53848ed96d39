// trevolan-shots [--size=WxH] [--full=DIR] OUTDIR [TREE] [LNGDIR]: pictures of the main window for a look by eye. For
// each language (Russian: no translation file; English and Ukrainian: the shipped files) it opens the tree
// (the bundled sample by default), chooses the root with the most ancestors, builds every report page and
// writes the window as it shows each page, the three views of the kinship page and the person panel's
// levels and name template, as OUTDIR/<language>-<nn>-<page>.png. Then it opens, in the same window with
// the real dialogs, each kind of file that does not open (an encrypted database: a wrong password, then
// Cancel; a damaged database; a file that is no database; a FIFO; an empty ".ged") and writes every
// dialog on the screen as OUTDIR/<language>-fail-<case>-<n>.png and the window after it as
// OUTDIR/<language>-fail-<case>-window.png; OUTDIR/titles.txt lists the window's title after each open
// (no window manager draws it under Xvfb). Before those it shows the states of ChangedStates (a duplicate
// search past its limit or failing, names with a title or a nickname before and after a first-name run,
// the export's counter), as OUTDIR/<language>-state-<name>.png, with what they show in titles.txt. --size gives the window's size (default 1280x900).
// --full=DIR names a folder on a small file system of its own (a tmpfs of a few megabytes): the program
// puts an ".at5" and an ".at4" tree there, fills the rest of the file system, and then makes each save
// that a full disk refuses (the CSV export, the marriage list and the calendar as XLSX and as Excel 2003
// XML, a write run of the group edit tools on each database), writing every message box as
// OUTDIR/<language>-save-<case>-<n>.png; the filler is removed at the end.
// The program folder is a temporary one, so the user's settings stay as they are. It drives the window,
// so it lives with the window tests, not with the headless tools. Run it under a display
// (tools/window-shots.sh uses Xvfb); on the offscreen platform the pages are drawn the same way without
// window decorations, and the failing opens are not shown (no dialog appears there).
#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTextStream>
#include <QUrl>

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <system_error>

#include <sys/stat.h>

#include "app/core/Model.h"
#include "app/window/CalendarPage.h"
#include "app/window/DuplicatesPage.h"
#include "app/window/ExportPage.h"
#include "app/window/KinshipPage.h"
#include "app/window/MarriagesPage.h"
#include "app/window/PersonCardPage.h"
#include "app/window/NRDPasswordDialog.h"
#include "app/window/PlacesPage.h"
#include "app/window/ToolsPage.h"
#include "app/window/Unit1.h"
#include "platform/qt/Dialogs.h"
#include "sources/readers/Unit2.h"
#include "tools/At4Synth.h"
#include "tools/At5Synth.h"

namespace {

void Settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// The screen around the window and `dialog`: the dialog as the user sees it over the window.
QPixmap ScreenAround(const QWidget& window, QWidget* dialog) {
  QScreen* screen = QGuiApplication::primaryScreen();
  const QPixmap whole = screen ? screen->grabWindow(0) : QPixmap();
  if (whole.isNull()) return dialog->grab();
  return whole.copy(window.frameGeometry().united(dialog->frameGeometry()));
}

// The files that do not open, made in `dir`: each kind the window must explain.
struct TFailingFile {
  const char* name;
  QString path;
};
std::vector<TFailingFile> MakeFailingFiles(const QDir& dir) {
  const at4synth::Tree tree = at4synth::MakeTree(30, 2);
  std::vector<TFailingFile> files = {{"password", dir.filePath(QStringLiteral("secret.at4"))},
                                     {"damaged", dir.filePath(QStringLiteral("damaged.at4"))},
                                     {"not-database", dir.filePath(QStringLiteral("text.at4"))},
                                     {"fifo", dir.filePath(QStringLiteral("fifo.at4"))},
                                     {"empty-ged", dir.filePath(QStringLiteral("empty.ged"))}};
  at4synth::WriteAt4(tree, files[0].path.toStdString(), "at4secret", {}, "right");
  at4synth::WriteAt4(tree, files[1].path.toStdString(), "at4damaged");
  const std::string person = tree.persons[4].id.toStdString();
  if (!at4synth::ChangeRecordBytes(files[1].path.toStdString(), "Values", "f_id", "P_10", "r_id", person, "P_10", person,
                                   "P_19"))
    std::fprintf(stderr, "trevolan-shots: could not damage %s\n", qPrintable(files[1].path));
  QFile text(files[2].path), empty(files[4].path);
  if (text.open(QIODevice::WriteOnly)) text.write("0 HEAD\n1 CHAR UTF-8\n0 TRLR\n");
  if (empty.open(QIODevice::WriteOnly)) empty.close();
  ::mkfifo(QFile::encodeName(files[3].path).constData(), 0600);
  return files;
}

// Opens each failing file in `f` with the real dialogs and writes every dialog that comes up, then the
// window. The password is asked for: one the code page cannot hold (refused), a wrong one, then Cancel.
int FailingOpens(TForm1& f, const QDir& out, const char* tag, QTextStream& titles) {
  QTemporaryDir filesDir;
  const std::vector<TFailingFile> files = MakeFailingFiles(QDir(filesDir.path()));
  int written = 0;
  QString current;
  int dialogNo = 0;
  const auto dialogShot = [&](QWidget* dialog) {
    const QString path = out.filePath(QStringLiteral("%1-fail-%2-%3.png").arg(QLatin1String(tag), current).arg(++dialogNo));
    if (ScreenAround(f, dialog).save(path)) ++written;
  };
  int asked = 0;
  TNRDPassDialog::OnShown() = [&](TNRDPassDialog& d) {
    QTimer::singleShot(200, &d, [&, dialog = &d] {
      // First a password the database's code page cannot hold: the warning (written by the box timer).
      if (asked == 0) {
        dialog->Pass->setText(QString::fromUtf16(u"пароль密码"));
        dialog->cbOk->click();
      }
      dialog->Pass->setText(QStringLiteral("wrong"));
      Settle();
      dialogShot(dialog);
      if (++asked == 1)
        dialog->cbOk->click();
      else
        dialog->cbCancel->click();
    });
  };
  // Message boxes are written and closed as they come up.
  QTimer boxes;
  QObject::connect(&boxes, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    Settle();
    dialogShot(box);
    box->accept();
  });
  boxes.start(300);
  for (const TFailingFile& file : files) {
    current = QLatin1String(file.name);
    dialogNo = 0;
    asked = 0;
    f.OpenDataFiles(file.path);
    Settle();
    if (f.grab().save(out.filePath(QStringLiteral("%1-fail-%2-window.png").arg(QLatin1String(tag), current)))) ++written;
    titles << tag << ' ' << current << ": " << f.windowTitle() << " | persons " << f.PersonList()->RecordCount() << '\n';
  }
  boxes.stop();
  TNRDPassDialog::OnShown() = nullptr;
  return written;
}

// The saves a full disk refuses, made in `full` (a small file system of its own, filled up here), with every
// message box written as OUTDIR/<tag>-save-<case>-<n>.png. The window has the tree read and its root chosen.
int FailingSaves(TForm1& f, const QDir& out, const char* tag, const QString& full) {
  const QDir dir(full);
  const QString at5 = dir.filePath(QStringLiteral("%1.at5").arg(QLatin1String(tag)));
  const QString at4 = dir.filePath(QStringLiteral("%1.at4").arg(QLatin1String(tag)));
  QFile::remove(at5);
  QFile::remove(at4);
  at5synth::WriteAt5(at5synth::MakeTree(60), at5.toStdString(), true);
  at4synth::WriteAt4(at4synth::MakeTree(60, 1), at4.toStdString(), "at4full");
  // The rest of the file system is taken, so that every save below meets a full disk.
  const QString filler = dir.filePath(QStringLiteral("filler"));
  {
    QFile fill(filler);
    if (fill.open(QIODevice::WriteOnly)) {
      const QByteArray block(1 << 16, 'x');
      while (fill.write(block) == block.size() && fill.flush()) {
      }
      const QByteArray byte(1, 'x');
      while (fill.write(byte) == 1 && fill.flush()) {
      }
    }
  }
  auto fake = std::make_unique<platform::TFakeDialogs>();
  platform::TFakeDialogs& dialogs = *fake;
  f.SetDialogs(std::move(fake));
  int written = 0;
  QString current;
  int dialogNo = 0;
  QTimer boxes;
  QObject::connect(&boxes, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    Settle();
    const QString path = out.filePath(QStringLiteral("%1-save-%2-%3.png").arg(QLatin1String(tag), current).arg(++dialogNo));
    if (ScreenAround(f, box).save(path)) ++written;
    // The question before a database is written is answered Yes; a message is closed.
    if (QAbstractButton* yes = box->button(QMessageBox::Yes))
      yes->click();
    else
      box->accept();
  });
  boxes.start(300);
  TMarriagesPage& marriages = *f.Page<TMarriagesPage>();
  TCalendarPage& calendar = *f.Page<TCalendarPage>();
  TExportPage& csv = *f.Page<TExportPage>();
  marriages.SpeedButton30Click();
  calendar.SpeedButton42Click();
  csv.Button2Click();
  const struct {
    const char* name;
    const char* file;
    int filter;
    std::function<void()> save;
  } saves[] = {
      {"csv", "persons.csv", 2, [&] { csv.Button3->click(); }},
      {"marriages-xlsx", "marriages.xlsx", 2, [&] { marriages.Save(); }},
      {"marriages-xml", "marriages.xml", 1, [&] { marriages.Save(); }},
      {"calendar-xlsx", "calendar.xlsx", 2, [&] { calendar.SpeedButton7->click(); }},
      {"calendar-xml", "calendar.xml", 1, [&] { calendar.SpeedButton7->click(); }},
  };
  for (const auto& c : saves) {
    current = QLatin1String(c.name);
    dialogNo = 0;
    dialogs.saves.push_back({dir.filePath(QLatin1String(c.file)), c.filter});
    c.save();
    Settle();
  }
  f.SetOffscreenAnswer(true);
  for (const QString& db : {at5, at4}) {
    current = QStringLiteral("tools-") + db.right(3);
    dialogNo = 0;
    f.OpenDataFiles(db);
    TToolsPage& tools = *f.Page<TToolsPage>();
    f.ShowPage(tools.Tab());
    tools.ComboBox4->setCurrentIndex(gtSurnameCase);
    tools.RadioGroup8->SetItemIndex(2);
    tools.Button5->click();
    Settle();
  }
  boxes.stop();
  QFile::remove(filler);
  return written;
}

// The states the changes of names, the duplicate search's limit and the export's counter bring, written
// as OUTDIR/<tag>-state-<name>.png: a duplicate search that passes the most pairs kept (460 men of one
// name), a tree with a title (NPFX) and a quoted nickname before the given names, its root, before and after
// a first-name run of the group edit tools, and the export page after a written export, after one whose
// file could not be written, and after another file was opened. Message boxes are written and closed (a
// question answered Yes) as they come up. `names` lists the root field and the first rows of the list.
int ChangedStates(TForm1& f, const QDir& out, const char* tag, QTextStream& names) {
  QTemporaryDir work;
  const QDir dir(work.path());
  int written = 0;
  QString current;
  int boxNo = 0;
  const auto shot = [&](const QString& name) {
    Settle();
    if (f.grab().save(out.filePath(QStringLiteral("%1-state-%2.png").arg(QLatin1String(tag), name)))) ++written;
  };
  QTimer boxes;
  QObject::connect(&boxes, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    Settle();
    const QString path = out.filePath(QStringLiteral("%1-state-%2-box%3.png").arg(QLatin1String(tag), current).arg(++boxNo));
    if (ScreenAround(f, box).save(path)) ++written;
    names << tag << ' ' << current << " box: " << box->text().replace(u'\n', u' ') << '\n';
    if (QAbstractButton* yes = box->button(QMessageBox::Yes))
      yes->click();
    else
      box->accept();
  });
  boxes.start(300);
  const auto write = [](const QString& path, const QByteArray& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
  };
  const auto listed = [&](const QString& when) {
    names << tag << ' ' << when << ": root [" << f.RootField()->text() << "] counter [" << f.RecordCounterText() << "]";
    const auto* grid = f.PersonListModel();
    for (int r = 0; r < std::min(grid->rowCount(), 4); ++r) names << " | " << grid->data(grid->index(r, 0), Qt::DisplayRole).toString();
    names << '\n';
  };

  // The duplicate search past its limit.
  current = QStringLiteral("dups");
  const QString alike = dir.filePath(QStringLiteral("alike.ged"));
  QByteArray text = "0 HEAD\n1 CHAR UTF-8\n";
  for (int i = 1; i <= 460; ++i)
    text += "0 @I" + QByteArray::number(i) + "@ INDI\n1 NAME Иван Петрович /Соколов/\n1 SEX M\n";
  write(alike, text + "0 TRLR\n");
  f.OpenDataFiles(alike);
  TDuplicatesPage& dups = *f.Page<TDuplicatesPage>();
  f.ShowPage(dups.Tab());
  dups.RadioButton6->setChecked(true);
  dups.CheckBox73->setChecked(false);
  dups.CheckBox74->setChecked(false);
  dups.SpinEdit12->setValue(50);
  dups.SpeedButton35->click();
  shot(QStringLiteral("dups-too-many"));
  names << tag << " dups pane: " << dups.RichEdit4->toPlainText().replace(u'\n', QStringLiteral(" / ")) << '\n';
  // At the highest threshold: 460 men who share their dates too.
  const QString dated = dir.filePath(QStringLiteral("alike-dated.ged"));
  text = "0 HEAD\n1 CHAR UTF-8\n";
  for (int i = 1; i <= 460; ++i)
    text += "0 @I" + QByteArray::number(i) +
            "@ INDI\n1 NAME Иван Петрович /Соколов/\n1 SEX M\n1 BIRT\n2 DATE 1 JAN 1900\n1 DEAT\n2 DATE 2 FEB 1970\n";
  write(dated, text + "0 TRLR\n");
  f.OpenDataFiles(dated);
  f.ShowPage(dups.Tab());
  dups.SpinEdit12->setValue(kDuplicateTopThreshold);
  dups.SpeedButton35->click();
  shot(QStringLiteral("dups-too-many-top"));
  names << tag << " dups pane: " << dups.RichEdit4->toPlainText().replace(u'\n', QStringLiteral(" / ")) << '\n';
  f.OpenDataFiles(alike);
  f.ShowPage(dups.Tab());
  // Memory running out and another failure in the search's work, through its seam.
  static int failure = 0;
  SetDuplicateWorkHook([](int stage, std::int64_t) {
    if (stage != kDuplicateScanStage) return;
    if (failure == 0) throw std::bad_alloc();
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread");
  });
  dups.SpinEdit12->setValue(85);
  for (failure = 0; failure < 2; ++failure) {
    dups.SpeedButton35->click();
    shot(failure == 0 ? QStringLiteral("dups-no-memory") : QStringLiteral("dups-failed"));
    names << tag << " dups pane: " << dups.RichEdit4->toPlainText().replace(u'\n', QStringLiteral(" / ")) << '\n';
  }
  SetDuplicateWorkHook(nullptr);
  dups.SpinEdit12->setValue(75);
  dups.RadioButton3->setChecked(true);
  dups.CheckBox73->setChecked(true);
  dups.CheckBox74->setChecked(true);

  // Names with a title and a nickname before the given names, before and after a first-name run.
  current = QStringLiteral("names");
  const QString titled = dir.filePath(QStringLiteral("titled.ged"));
  write(titled, "0 HEAD\n1 CHAR UTF-8\n"
                "0 @I1@ INDI\n1 NAME Прот. Іоанн Петрович /Сидоренко/\n2 NPFX Прот.\n1 SEX M\n"
                "0 @I2@ INDI\n1 NAME \"Сашко\" Олександр /Чорновол/\n1 SEX M\n"
                "0 @I3@ INDI\n1 NAME Іоанн /Сидоренко/\n1 SEX M\n"
                "0 TRLR\n");
  f.OpenDataFiles(titled);
  f.LocatePerson(1);
  f.SpeedButton2Click();
  listed(QStringLiteral("names before"));
  shot(QStringLiteral("names-before"));
  TToolsPage& tools = *f.Page<TToolsPage>();
  f.ShowPage(tools.Tab());
  tools.ComboBox4->setCurrentIndex(gtNames);
  tools.PageControl4->setCurrentIndex(0);
  tools.Edit13->setText(QStringLiteral("Іоанн"));
  tools.Edit14->setText(QStringLiteral("Іван"));
  tools.Button1->click();
  shot(QStringLiteral("names-trial"));
  tools.Edit13->setText(QStringLiteral("Олександр"));
  tools.Edit14->setText(QStringLiteral("Олексій"));
  tools.Button5->click();
  tools.Edit13->setText(QStringLiteral("Іоанн"));
  tools.Edit14->setText(QStringLiteral("Іван"));
  tools.Button5->click();
  Settle();
  listed(QStringLiteral("names after"));
  shot(QStringLiteral("names-after"));
  f.ShowPage(f.Page<TPersonCardPage>()->Tab());
  f.LocatePerson(f.RootPerson());
  shot(QStringLiteral("names-card"));
  // A new name template (first name, then surname), through its editor: the root field follows.
  f.PersonPanelTabs()->setCurrentIndex(2);
  f.SpeedButton38Click();
  f.Button8Click(f.NamePartButton(2));
  f.Button8Click(f.NamePartButton(0));
  f.SpeedButton39Click();
  listed(QStringLiteral("names template"));
  shot(QStringLiteral("names-template"));
  f.PersonPanelTabs()->setCurrentIndex(0);
  {
    QFile file(titled);
    if (file.open(QIODevice::ReadOnly)) names << tag << " names file:\n" << QString::fromUtf8(file.readAll());
  }

  // The export's counter: a written export, one whose file cannot be written, another file opened.
  current = QStringLiteral("export");
  auto fake = std::make_unique<platform::TFakeDialogs>();
  platform::TFakeDialogs& dialogs = *fake;
  f.SetDialogs(std::move(fake));
  TExportPage& csv = *f.Page<TExportPage>();
  f.ShowPage(csv.Tab());
  csv.Button2Click();
  dialogs.saves.push_back({dir.filePath(QStringLiteral("persons.csv")), 2});
  csv.Button3->click();
  shot(QStringLiteral("export-written"));
  dialogs.saves.push_back({dir.filePath(QStringLiteral("no-such-folder/persons.csv")), 2});
  csv.Button3->click();
  shot(QStringLiteral("export-failed"));
  names << tag << " export failed: [" << csv.Label31->text() << "] [" << csv.Label8->text() << "]\n";
  f.OpenDataFiles(alike);
  f.ShowPage(csv.Tab());
  shot(QStringLiteral("export-other-file"));
  names << tag << " export other file: [" << csv.Label31->text() << "] [" << csv.Label8->text() << "]\n";
  boxes.stop();
  return written;
}

int Shots(const QString& out, const QString& tree, const QString& lngDir, const QSize& size, const QString& full) {
  const QDir dir(out);
  int written = 0;
  QFile titlesFile(dir.filePath(QStringLiteral("titles.txt")));
  if (!titlesFile.open(QIODevice::WriteOnly | QIODevice::Text)) return 1;
  QTextStream titles(&titlesFile);
  const bool dialogsShow = QGuiApplication::platformName() != QLatin1String("offscreen");
  struct TLanguage {
    const char* tag;
    const char* file;  // none: the built-in Russian texts
  };
  for (const TLanguage& lang : {TLanguage{"ru", nullptr}, TLanguage{"en", "English.lng"}, TLanguage{"uk", "Ukrainian.lng"}}) {
    QTemporaryDir programDir;
    if (lang.file) {
      QDir(programDir.path()).mkdir(QStringLiteral("LNG"));
      const QString to = programDir.filePath(QStringLiteral("LNG/") + QLatin1String(lang.file));
      if (!QFile::copy(QDir(lngDir).filePath(QLatin1String(lang.file)), to)) {
        std::fprintf(stderr, "trevolan-shots: no %s in %s\n", lang.file, qPrintable(lngDir));
        return 1;
      }
      QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    TForm1::SetProgramDir(programDir.path());
    auto form = std::make_unique<TForm1>();
    TForm1& f = *form;
    f.SetDialogs(std::make_unique<platform::TFakeDialogs>());  // every save or print dialog is cancelled
    f.resize(size);
    f.show();
    Settle();
    if (lang.file) f.LanguageBox()->setCurrentIndex(f.LanguageBox()->findText(QLatin1String(lang.file)));
    f.OpenDataFiles(tree);
    if (TheModel().PersonCount() == 0) {
      std::fprintf(stderr, "trevolan-shots: no persons in %s\n", qPrintable(tree));
      return 1;
    }
    f.N1Click(0);
    f.LocatePerson(f.RootPerson());
    auto shot = [&](const QString& name) {
      Settle();
      const QString path = dir.filePath(QStringLiteral("%1-%2.png").arg(QLatin1String(lang.tag), name));
      if (f.grab().save(path)) ++written;
    };
    int n = 0;
    for (const auto& page : f.Pages()) {
      f.ShowPage(page->Tab());
      // Every page with a report builds it; the places and the calendar have their own buttons.
      if (auto* places = dynamic_cast<TPlacesPage*>(page.get())) {
        // A picture run must not start the desktop's browser for the map search.
        places->SetUrlOpener([](const QUrl&) { return true; });
        places->Button15Click();
      }
      else if (auto* calendar = dynamic_cast<TCalendarPage*>(page.get()))
        calendar->SpeedButton42Click();
      else
        f.ToolButton3Click();
      f.ShowPage(page->Tab());
      const QString name = QStringLiteral("%1-%2").arg(n++, 2, 10, QLatin1Char('0')).arg(page->Tab()->objectName());
      if (auto* kinship = dynamic_cast<TKinshipPage*>(page.get())) {
        for (int sub = 0; sub < kinship->PageControl2->count(); ++sub) {
          kinship->PageControl2->setCurrentIndex(sub);
          shot(name + QStringLiteral("-view%1").arg(sub));
        }
      } else {
        shot(name);
      }
    }
    f.PersonPanelTabs()->setCurrentIndex(1);
    shot(QStringLiteral("list-levels"));
    f.PersonPanelTabs()->setCurrentIndex(2);
    f.SpeedButton38Click();
    shot(QStringLiteral("list-template"));
    f.SpeedButton40Click();
    f.PersonPanelTabs()->setCurrentIndex(0);
    if (dialogsShow) {
      f.SetDialogs(std::make_unique<platform::TQtDialogs>(&f));
      written += ChangedStates(f, dir, lang.tag, titles);
      written += FailingOpens(f, dir, lang.tag, titles);
      if (!full.isEmpty()) {
        f.OpenDataFiles(tree);
        f.N1Click(0);
        f.LocatePerson(f.RootPerson());
        written += FailingSaves(f, dir, lang.tag, full);
      }
    }
    form.reset();
    TheModel().Reset();
  }
  TForm1::SetProgramDir(QString());
  std::printf("%d pictures in %s\n", written, qPrintable(dir.absolutePath()));
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
  QStringList args = QCoreApplication::arguments();
  QSize size(1280, 900);
  QString full;
  for (qsizetype i = 1; i < args.size(); ++i)
    if (args[i].startsWith(QStringLiteral("--size="))) {
      const QStringList wh = args[i].mid(7).split(u'x');
      if (wh.size() == 2) size = QSize(wh[0].toInt(), wh[1].toInt());
      args.removeAt(i--);
    } else if (args[i].startsWith(QStringLiteral("--full="))) {
      full = args[i].mid(7);
      args.removeAt(i--);
    }
  if (args.size() < 2 || !size.isValid()) {
    std::fprintf(stderr, "usage: trevolan-shots [--size=WxH] [--full=DIR] OUTDIR [TREE.ged] [LNGDIR]\n");
    return 2;
  }
  // The engine (for the databases that fail to open) and its password question, as the program has them.
  TDataModule2 engine;
  TNRDQtDialogs engineDialogs;
  platform::SetEngineDialogs(&engineDialogs);
  const QString out = args[1];
  const QString tree = args.size() > 2 ? args[2] : QStringLiteral(TREVOLAN_SOURCE_DIR "/samples/sample-utf8.ged");
  const QString lng = args.size() > 3 ? args[3] : QStringLiteral(TREVOLAN_SOURCE_DIR "/LNG");
  if (!QDir().mkpath(out)) {
    std::fprintf(stderr, "trevolan-shots: cannot make %s\n", qPrintable(out));
    return 1;
  }
  const int rc = Shots(out, tree, lng, size, full);
  platform::SetEngineDialogs(nullptr);
  return rc;
}
