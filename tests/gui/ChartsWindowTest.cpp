// The scheme pages and the run, print and save commands of the main window, on a small GEDCOM file.
#include "tests/gui/WindowFixture.h"
#include "app/charts/ChartOutput.h"
#include "app/core/Model.h"
#include "app/window/AncestorsPage.h"
#include "app/window/DescendantsPage.h"
#include "app/window/ProblemsPage.h"
#include "app/window/StatisticsPage.h"
#include "app/window/MarriagesPage.h"
#include "app/window/PersonCardPage.h"
#include "app/window/ToolsPage.h"
#include "app/window/ExportPage.h"
#include "app/window/CalendarPage.h"
#include "app/window/PlacesPage.h"
#include "app/window/Unit1.h"
#include "platform/qt/Dialogs.h"
#include "platform/qt/PageSink.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <memory>

namespace {

using guitest::EnsureApp;
using guitest::ByXref;

// Kid's parents are first cousins: the grandparents G1 and G2 appear twice among her ancestors.
const char kGedcom[] =
    "0 HEAD\n1 CHAR UTF-8\n"
    "0 @I1@ INDI\n1 NAME Kira /Kid/\n1 SEX F\n1 FAMC @F4@\n"
    "0 @I2@ INDI\n1 NAME Carl /Cone/\n1 SEX M\n1 FAMC @F2@\n1 FAMS @F4@\n"
    "0 @I3@ INDI\n1 NAME Cora /Ctwo/\n1 SEX F\n1 FAMC @F3@\n1 FAMS @F4@\n"
    "0 @I4@ INDI\n1 NAME Sam /Sone/\n1 SEX M\n1 FAMC @F1@\n1 FAMS @F2@\n"
    "0 @I5@ INDI\n1 NAME Sara /Stwo/\n1 SEX F\n1 FAMC @F1@\n1 FAMS @F3@\n"
    "0 @I6@ INDI\n1 NAME Gleb /Gone/\n1 SEX M\n1 FAMS @F1@\n"
    "0 @I7@ INDI\n1 NAME Gala /Gtwo/\n1 SEX F\n1 FAMS @F1@\n"
    "0 @F1@ FAM\n1 HUSB @I6@\n1 WIFE @I7@\n1 CHIL @I4@\n1 CHIL @I5@\n"
    "0 @F2@ FAM\n1 HUSB @I4@\n1 CHIL @I2@\n"
    "0 @F3@ FAM\n1 WIFE @I5@\n1 CHIL @I3@\n"
    "0 @F4@ FAM\n1 HUSB @I2@\n1 WIFE @I3@\n1 CHIL @I1@\n"
    "0 TRLR\n";

// Each test starts from a window made by MakeWindow with the kGedcom family opened from a
// temporary file and Kira (@I1@) as the current person, so the ancestor scheme is rooted at her
// unless a test picks someone else.
class ChartsWindow : public guitest::WindowFixture {
 protected:
  void SetUp() override {
    const QString ged = dir_.filePath(QStringLiteral("t.ged"));
    QFile f(ged);
    // A fatal failure here ends SetUp, and gtest then skips the test body.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(kGedcom);
    // Closing flushes the written bytes to disk before the window reads the file.
    f.close();
    MakeWindow(QSize());
    ASSERT_NO_FATAL_FAILURE(Open(ged, 6));
    // The person located here is the one the run commands start from.
    ASSERT_TRUE(form_->LocatePerson(ByXref("@I1@")));
  }
  TAncestorsPage* Ancestors() const { return form_->Page<TAncestorsPage>(); }
  TDescendantsPage* Descendants() const { return form_->Page<TDescendantsPage>(); }
  template <class P>
  QWidget* Tab() const { return form_->Page<P>()->Tab(); }
};

TEST_F(ChartsWindow, RunShowsTheAncestorSchemeWithLinkedRepeats) {
  form_->ReportTabs()->setCurrentWidget(Ancestors()->Tab());
  // Runs the report of the current tab, which the line above made the ancestor page.
  form_->ToolButton3Click();
  QTreeWidget* tree = Ancestors()->Tree;
  const auto rows = TreeRowsOf(tree);
  // Kira; Carl, Cora; Sam, no mother, no father, Sara; Gleb, Gala, and both again as leaves.
  ASSERT_EQ(rows.size(), 11u);
  EXPECT_TRUE(rows[0].Text.startsWith(QStringLiteral("0. ")));
  EXPECT_TRUE(form_->PrintButton()->isEnabled());
  // The repeated grandparent is underlined and jumps to his first node.
  QTreeWidgetItem* repeated = nullptr;
  // Walks every item at every depth; an item whose link role differs from its own id is a repeat,
  // and the last one met is kept.
  for (QTreeWidgetItemIterator it(tree); *it; ++it)
    if ((*it)->data(0, kNodeLinkRole) != (*it)->data(0, kNodeIdRole)) repeated = *it;
  ASSERT_NE(repeated, nullptr);
  EXPECT_TRUE(repeated->font(0).underline());
  // Jumping should make the first occurrence current: its id equals the repeat's link, and its
  // text after the leading number matches, e.g. "0. Kira …" compares as "Kira …".
  JumpToLinkedNode(tree, repeated);
  ASSERT_NE(tree->currentItem(), nullptr);
  EXPECT_EQ(tree->currentItem()->data(0, kNodeIdRole), repeated->data(0, kNodeLinkRole));
  EXPECT_EQ(tree->currentItem()->text(0).section(QLatin1Char(' '), 1), repeated->text(0).section(QLatin1Char(' '), 1));
}

// "Выполнить" on the pages that work through their own buttons: no report, no dialog, no file. A save
// dialog stands ready to answer, so an export that started would take its answer and write the file.
TEST_F(ChartsWindow, RunOnPagesWithoutAReportDoesNothing) {
  const QString csv = dir_.filePath(QStringLiteral("run.csv"));
  // The queued answer stays unused unless some command opens a save dialog, which is what the file
  // check below detects.
  dialogs_->saves.push_back({csv, 2});
  for (QWidget* page : {Tab<TPersonCardPage>(), Tab<TToolsPage>(), Tab<TExportPage>(), Tab<TCalendarPage>(),
                        Tab<TPlacesPage>()}) {
    SCOPED_TRACE(page->objectName().toStdString());
    form_->ReportTabs()->setCurrentWidget(page);
    form_->ToolButton3Click();
    EXPECT_EQ(form_->ReportTabs()->currentWidget(), page);
    EXPECT_TRUE(dialogs_->filters.isEmpty()) << dialogs_->filters.join(u' ').toStdString();
    EXPECT_FALSE(QFile::exists(csv));
    // The calendar's dataset stays empty, so running on its tab fills nothing.
    EXPECT_EQ(form_->Page<TCalendarPage>()->CDS_Informer->RecordCount(), 0);
  }
  // Running on these pages built neither scheme tree.
  EXPECT_EQ(Ancestors()->Tree->topLevelItemCount(), 0);
  EXPECT_EQ(Descendants()->Tree->topLevelItemCount(), 0);
}

TEST_F(ChartsWindow, SavesTheSchemeAsCsvAndPrintsIt) {
  // Builds the ancestor scheme from the page's own button, without changing the tab.
  Ancestors()->SpeedButton22Click();
  const QString csv = dir_.filePath(QStringLiteral("a.csv"));
  dialogs_->saves.push_back({csv, 2});
  form_->ToolButton2Click();
  QFile f(csv);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // Rows are CRLF-separated; each leading semicolon moves a node one CSV column right, so the
  // generation-2 node on the third line sits two columns in and the next line one deeper.
  const QStringList lines = QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"));
  ASSERT_GT(lines.size(), 4);
  EXPECT_TRUE(lines[2].startsWith(QStringLiteral(";;\"2. "))) << lines[2].toStdString();
  EXPECT_TRUE(lines[3].startsWith(QStringLiteral(";;;\""))) << lines[3].toStdString();
  // Answers the print dialog with an accept, so the page sink records one whole document.
  dialogs_->prints.push_back(true);
  form_->ToolButton1Click();
  EXPECT_EQ(sink_->calls.first(), QStringLiteral("BeginDoc Trevolan"));
  EXPECT_EQ(sink_->calls.last(), QStringLiteral("EndDoc"));
  // Cancelled dialogs do nothing further.
  sink_->calls.clear();
  form_->ToolButton1Click();
  form_->ToolButton2Click();
  EXPECT_TRUE(sink_->calls.isEmpty());
  EXPECT_TRUE(dialogs_->messages.isEmpty());
}

TEST_F(ChartsWindow, DescendantSchemeFromTheReportMenu) {
  // Gleb is a root ancestor, so his descendant scheme covers the whole family and its first row
  // names him.
  ASSERT_TRUE(form_->LocatePerson(ByXref("@I6@")));
  QAction* item = nullptr;
  // The report is found by its status tip; if several actions share it, the last one wins.
  for (QAction* a : form_->RunMenu()->actions())
    if (a->statusTip() == QLatin1String("FullChartDescendants")) item = a;
  ASSERT_NE(item, nullptr);
  item->trigger();
  EXPECT_EQ(form_->ReportTabs()->currentWidget(), Descendants()->Tab());
  const auto rows = TreeRowsOf(Descendants()->Tree);
  ASSERT_FALSE(rows.empty());
  EXPECT_TRUE(rows[0].Text.contains(QStringLiteral("Gleb")));
  // Split saving of the picture in portrait pages.
  const QString bmp = dir_.filePath(QStringLiteral("d.bmp"));
  dialogs_->saves.push_back({bmp, 2});
  // Saving in portrait pages numbers the files, so the name d.bmp yields d1.bmp for the first
  // page.
  Descendants()->MenuItem3->trigger();
  EXPECT_TRUE(QFile::exists(dir_.filePath(QStringLiteral("d1.bmp"))));
}

TEST_F(ChartsWindow, OptionPairsAndNameParts) {
  auto& c = *Ancestors();
  // CheckBox66 and CheckBox67 exclude each other when ticked, but unticking one does not tick the
  // other back.
  EXPECT_TRUE(c.CheckBox66->isChecked());
  c.CheckBox67->setChecked(true);
  EXPECT_FALSE(c.CheckBox66->isChecked());
  c.CheckBox67->setChecked(false);
  EXPECT_FALSE(c.CheckBox66->isChecked()) << "unticking leaves both unticked";
  // CheckBox61 is usable only once CheckBox60 is unticked.
  EXPECT_FALSE(c.CheckBox61->isEnabled());
  c.CheckBox60->setChecked(false);
  EXPECT_TRUE(c.CheckBox61->isEnabled());
}

}  // namespace

namespace {

TEST_F(ChartsWindow, StatisticsChartIsSavedAsBmpWithTheSuffixAppended) {
  // A widget named Chart1 is planted on the statistics tab as the picture the save command grabs.
  auto* chart = new QWidget(Tab<TStatisticsPage>());
  chart->setObjectName(QStringLiteral("Chart1"));
  chart->resize(120, 80);
  form_->ReportTabs()->setCurrentWidget(Tab<TStatisticsPage>());
  const QString name = dir_.filePath(QStringLiteral("stat.bmp"));
  // With filter answer 1 the suffix is appended to whatever name was given, so stat.bmp is written
  // as stat.bmp.bmp and no stat.bmp appears.
  dialogs_->saves.push_back({name, 1});
  form_->ToolButton2Click();
  EXPECT_TRUE(QFile::exists(name + QStringLiteral(".bmp")));
  EXPECT_FALSE(QFile::exists(name));
}

// Every tab is owned by one page object, in tab order, and the active tab decides the page.
TEST_F(ChartsWindow, EveryTabHasItsPageInOrder) {
  // Tab i must belong to page i and be named TabSheet(i+1), e.g. index 0 is TabSheet1.
  ASSERT_EQ(form_->Pages().size(), 14u);
  for (int i = 0; i < 14; ++i) {
    QWidget* tab = form_->ReportTabs()->widget(i);
    EXPECT_EQ(form_->Pages()[size_t(i)]->Tab(), tab) << i;
    EXPECT_EQ(tab->objectName(), QStringLiteral("TabSheet%1").arg(i + 1));
  }
  form_->ReportTabs()->setCurrentWidget(Tab<TMarriagesPage>());
  EXPECT_EQ(form_->CurrentPage(), form_->Page<TMarriagesPage>());
}

}  // namespace

namespace {

TEST_F(ChartsWindow, RichTextPagesSaveAsRtfAndPrintWithTheirTitles) {
  // The page's own pane once the page is built; a stand-in while the tab has none.
  auto* edit = Tab<TProblemsPage>()->findChild<QTextEdit*>(QStringLiteral("RichEdit1"));
  if (!edit) {
    edit = new QTextEdit(Tab<TProblemsPage>());
    edit->setObjectName(QStringLiteral("RichEdit1"));
  }
  edit->setPlainText(QStringLiteral("Проблема"));
  form_->ReportTabs()->setCurrentWidget(Tab<TProblemsPage>());
  const QString rtf = dir_.filePath(QStringLiteral("p.rtf"));
  dialogs_->saves.push_back({rtf, 1});
  form_->ToolButton2Click();
  // The save dialog for a rich text page offers only the RTF filter.
  EXPECT_EQ(dialogs_->filters.last(), QStringLiteral("File RTF|*.rtf"));
  QFile f(rtf);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(f.readAll().startsWith("{\\rtf1"));
  dialogs_->prints.push_back(true);
  form_->ToolButton1Click();
  // Printing hands the whole text to the sink in one call, prefixed by the page's title.
  EXPECT_EQ(sink_->calls, QStringList{QStringLiteral("PrintDocument DetectorProblems: Проблема")});
}

}  // namespace

namespace {

// A failing command ends at its boundary: the error is shown once, the wait cursor is gone, and the window
// takes the next command.
TEST(CommandBoundary, AFailingCommandShowsItsErrorAndRestoresTheCursor) {
  // Widgets need a QApplication to exist before this plain test builds a form.
  guitest::EnsureApp();
  QTemporaryDir dir;
  // The form's program directory points at the temporary folder for this test and is cleared again
  // at its end.
  TForm1::SetProgramDir(dir.path());
  // Overriding ShowError collects the messages instead of showing them, so the test can count
  // them.
  struct TRecordingForm : TForm1 {
    QStringList errors;
    void ShowError(const QString& text) override { errors << text; }
  } form;
  // TBusyCursor is destroyed while the exception unwinds, which is what leaves no override cursor
  // afterwards.
  RunCommand(form, [] {
    TBusyCursor busy;
    throw std::runtime_error("disk full");
  });
  EXPECT_EQ(form.errors, QStringList{QStringLiteral("disk full")});
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(form.Busy());
  {
    // While this run lives the window is busy and Stop is enabled; a second TLongRun reports not
    // started rather than waiting.
    TLongRun run(form);
    ASSERT_TRUE(run.Started());
    EXPECT_TRUE(form.StopButton()->isEnabled());
    TLongRun nested(form);
    EXPECT_FALSE(nested.Started()) << "a second long run may not start while one runs";
  }
  // Leaving the scope destroys both runs, which frees the window and disables Stop again.
  EXPECT_FALSE(form.Busy());
  EXPECT_FALSE(form.StopButton()->isEnabled());
  TForm1::SetProgramDir(QString());
}

}  // namespace
