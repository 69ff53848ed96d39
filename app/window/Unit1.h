// The main window: tool bar, the person list panel on the left, the report pages on the right, start-up,
// activation, closing, file opening, settings, translations, the person list and the root person.
// Each report page is a class of its own (PageRegistry.h) that reaches the window through TPageHost.
// Control conventions (objectName, "Tag", "HelpKeyword", Windows colours): platform/qt/Controls.h.
// Main thread only. No exception leaves a command: each runs through RunCommand (PageHost.h).
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTranslator>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/qt/ClientDataSet.h"
#include "platform/qt/Controls.h"
#include "platform/qt/DataGrid.h"
#include "platform/qt/IniFile.h"
#include "app/core/GedcomReader.h"
#include "app/window/PageHost.h"
#include "app/window/ReportPage.h"
#include "sources/readers/FamilyTreeFile.h"

class QImage;
class QPrinter;
class QScrollArea;
class QSplitter;
struct TAncestorList;

struct Model;
namespace platform {
class TDialogs;
class TPageSink;
}  // namespace platform

// No Q_OBJECT: the window declares no signals or slots; every connection is made to member functions or
// lambdas.
class TForm1 : public QWidget, public TPageHost {
 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // Folders and files beside the program. Tests may point the program folder elsewhere.
  static void SetProgramDir(const QString& dir);
  static QString ProgramDir();   // with a trailing "/"
  static QString IniFileName();  // the program's folder when writable, else the per-user config folder

  // Life cycle
  void FormShow();
  void FormActivate();
  void FormClose();
  void FormResize();
  void FormKeyDown(int key);
  static QString DisplayHint(const QString& hint);

  // Files
  // Reads the tree and fills the person list; `keep`, when given, is the person the list ends on (a reload
  // keeps the person it stood on) if the tree read has that record; else the list stands where it puts
  // itself after any read. `stop` says whether "Прервать" and Esc may stop the read.
  void OpenDataFiles(const QString& path, const TPersonRecord& keep = {}, TStoppable stop = TStoppable::Yes);
  QString OpenDialogDir() const { return openDialogDir_; }
  QString OpenDialogFile() const { return openDialogFile_; }
  void ToolButton0Click();
  void Npp6Click(QAction* item);
  void SavePopup(const QString& path);
  void ToolButton6Click();
  QStringList RecentFiles() const;

  // Settings and translation
  void IniSave();
  void IniLoad();
  void ComboBox9Change();
  platform::TIniFile* LangIni() const { return langIni_.get(); }

  // Person list
  void Indi_DataSet(const QString& fileName, const TPersonRecord& keep);
  void RefreshGedcom(int flag);
  void SpeedButton1Click();
  void Edit1Change();
  void Edit18Change();
  void DBGrid1TitleClick(int column);
  void ClientDataSet1AfterScroll();
  QString RecordCounterText() const { return recordCounter_->text(); }
  bool SearchFailed() const { return searchFailed_; }  // the last incremental search found nobody
  // Drag of a person row: accepted exactly when the source is the person grid.
  bool Edit6DragOver(QObject* source) const;

  // Root person
  void SpeedButton2Click();
  void ClearRootClick();  // the clear button of the root field: no root, no marks
  void N1Click(int mode);
  int AncestorLevel() const;
  int DescendantLevel() const;

  // Name template
  void SpeedButton38Click();
  void Button8Click(QPushButton* button);
  void Button8DropDownClick(QPushButton* button);
  void SpeedButton39Click();
  void SpeedButton40Click();
  void Panel55Exit();
  void PageControl5Change();

  // The controls that tests, the shots program and the benchmarks drive, by what they are for. The window
  // owns each through Qt's parent chain; the pointers stay valid for the window's life.
  // Tool bar and its menus
  QToolButton* OpenButton() const { return ToolButton0; }
  QToolButton* ReloadButton() const { return ToolButton6; }
  QToolButton* PrintButton() const { return ToolButton1; }
  QToolButton* SaveButton() const { return ToolButton2; }
  QToolButton* RunButton() const { return ToolButton3; }
  QToolButton* StopButton() const { return ToolButton4; }
  QToolButton* HelpButton() const { return ToolButton5; }
  QToolButton* ExitButton() const { return ToolButton7; }
  QMenu* RecentFilesMenu() const { return PopupMenu6; }
  QMenu* RunMenu() const { return PopupMenu5; }
  platform::TPanel* LanguagePanel() const { return Panel58; }
  QComboBox* LanguageBox() const { return ComboBox9; }
  QProgressBar* Gauge() const { return Gauge5; }
  QLineEdit* FileField() const { return Edit2; }  // the data file opened last
  QTabWidget* ReportTabs() const { return PageControl1; }
  QTabWidget* PersonPanelTabs() const { return PageControl5; }
  // Person list page
  platform::TClientDataSet* PersonList() const { return ClientDataSet1; }
  platform::TDataSetModel* PersonListModel() const { return DataSource1; }
  platform::TDBGrid* PersonGrid() const { return DBGrid1; }
  QLineEdit* SearchField() const { return Edit1; }
  QLineEdit* RootField() const { return Edit18; }
  QToolButton* FilterButton() const { return SpeedButton1; }
  QCheckBox* FavouritesOnlyBox() const { return cbFavorit; }
  QCheckBox* LivingOnlyBox() const { return cbLive; }
  // Relation levels page
  QCheckBox* AncestorMarksBox() const { return CheckBox71; }
  QCheckBox* DescendantMarksBox() const { return CheckBox72; }
  QLineEdit* AncestorLevelField() const { return Edit19; }
  platform::TUpDown* AncestorLevelUpDown() const { return UpDown2; }
  platform::TUpDown* DescendantLevelUpDown() const { return UpDown3; }
  // Name template page: the shown format, the template code, the editor panel with its preview and draft
  // code, its Apply button and the four part buttons (0 surname, 1 birth surname, 2 first name, 3 patronymic).
  QLineEdit* FullNameFormatField() const { return Edit17; }
  QLineEdit* NameTemplateField() const { return Edit21; }
  platform::TPanel* TemplateEditor() const { return Panel55; }
  QLineEdit* TemplatePreviewField() const { return Edit22; }
  QLineEdit* TemplateDraftField() const { return Edit23; }
  QToolButton* TemplateApplyButton() const { return SpeedButton39; }
  QPushButton* NamePartButton(int part) const;

  // Report pages (PageRegistry.h), in tab order, and the toolbar's commands that act on the active one.
  const std::vector<std::unique_ptr<TReportPage>>& Pages() const { return pages_; }
  template <class P>
  P* Page() const {
    for (const auto& p : pages_)
      if (auto* found = dynamic_cast<P*>(p.get())) return found;
    return nullptr;
  }
  TReportPage* CurrentPage() const;
  void ToolButton3Click();  // run the report of the active page
  void ToolButton1Click();  // print the active page
  void ToolButton2Click();  // save the active page
  void ToolButton5Click();  // help file, or a message that none is installed
  static QString HelpFileName();  // beside the program, named like it, ".chm"
  // Output services; tests put fakes in their place.
  void SetDialogs(std::unique_ptr<platform::TDialogs> dialogs);
  void SetPrinterSink(std::unique_ptr<platform::TPageSink> sink);

  // TPageHost
  Model& model() const override;
  std::int64_t CurrentPerson() const override;  // person index of the current record, 0 when none
  bool LocatePerson(std::int64_t index) override;
  TPersonRecord RecordOf(std::int64_t index) const override;
  std::int64_t PersonOf(const TPersonRecord& record) const override;
  std::int64_t RootPerson() const override { return rootIndex_ > 0 ? rootIndex_ : 0; }
  TAncestorList& Ancestors() override;
  QString Lang(const QString& key, const QString& def) const override;
  QWidget* Window() override { return this; }
  QString SettingsFolder() const override;
  QString LoadedFile() const override { return loadedPath_; }
  void ShowPage(QWidget* tab) override;
  bool IsCurrentPage(const QWidget* tab) const override;
  void OutputReady() override;
  bool Busy() const override { return busy_; }
  bool BeginLongRun(TStoppable stop) override;
  void EndLongRun() override;
  bool Progress(std::int64_t position, std::int64_t maximum) override;
  platform::TDialogs& Dialogs() override { return *dialogs_; }
  platform::TPageSink& Printer() override { return *printerSink_; }
  void SetPrinterLandscape(bool landscape) override;
  void PrintRichText(const QTextDocument& document, const QString& title) override;
  void SaveRichText(const QTextDocument& document) override;
  void PrintPicture(const QImage& picture) override;
  void SavePicture(const QImage& picture) override;
  void ShowError(const QString& text) override;
  QString FileName() const override;
  QString OpenTree() const override { return shownPath_; }
  void ReloadFile(std::int64_t person) override;
  bool ReadAgainIfChanged() override;
  const TFamilyTreeStamp* OpenTreeStamp() const override {
    return !shownPath_.isEmpty() && shownPath_ == loadedPath_ ? &loadedStamp_ : nullptr;
  }
  QString LinkChain() const override;
  platform::TIniFile* LangFile() const override { return langIni_.get(); }
  bool Confirm(const QString& question) override;
  // The answer Confirm gives on the offscreen platform, where no box can be shown (tests set it).
  void SetOffscreenAnswer(bool yes) { offscreenAnswer_ = yes; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Controls (objectName = the member's name), created by BuildShell and BuildPersonPanel; Qt's parent
  // chain owns them.
  QToolBar* ToolBar1 = nullptr;
  QToolButton *ToolButton0 = nullptr, *ToolButton6 = nullptr, *ToolButton1 = nullptr, *ToolButton2 = nullptr,
              *ToolButton3 = nullptr, *ToolButton4 = nullptr, *ToolButton5 = nullptr, *ToolButton7 = nullptr;
  QMenu *PopupMenu6 = nullptr, *PopupMenu2 = nullptr, *PopupMenu3 = nullptr, *PopupMenu5 = nullptr,
        *PopupMenu7 = nullptr;
  QMenu* PopupMenu4 = nullptr;  // the page control's context menu
  platform::TPanel* Panel58 = nullptr;
  QComboBox* ComboBox9 = nullptr;
  QProgressBar* Gauge5 = nullptr;
  QLineEdit* Edit2 = nullptr;  // the data file opened last
  QTabWidget* PageControl5 = nullptr;
  QTabWidget* PageControl1 = nullptr;
  // Person list page
  platform::TClientDataSet* ClientDataSet1 = nullptr;
  platform::TDataSetModel* DataSource1 = nullptr;
  platform::TDBGrid* DBGrid1 = nullptr;
  QLineEdit *Edit18 = nullptr, *Edit1 = nullptr;
  QToolButton *SpeedButton2 = nullptr, *SpeedButton3 = nullptr, *SpeedButton1 = nullptr;
  QAction* ClearRoot = nullptr;  // the root field's clear button
  QCheckBox *cbFavorit = nullptr, *cbLive = nullptr;
  // Relation levels page
  QCheckBox *CheckBox71 = nullptr, *CheckBox72 = nullptr;
  QLineEdit *Edit19 = nullptr, *Edit20 = nullptr;
  platform::TUpDown *UpDown2 = nullptr, *UpDown3 = nullptr;
  // Name template page
  QLineEdit *Edit17 = nullptr, *Edit21 = nullptr, *Edit22 = nullptr, *Edit23 = nullptr;
  QToolButton *SpeedButton38 = nullptr, *SpeedButton39 = nullptr, *SpeedButton40 = nullptr;
  platform::TPanel *Panel55 = nullptr, *Panel56 = nullptr;
  QPushButton *Button8 = nullptr, *Button9 = nullptr, *Button10 = nullptr, *Button11 = nullptr;
  QAction *N1 = nullptr, *N2 = nullptr, *N3 = nullptr;
  bool offscreenAnswer_ = false;

  void BuildShell();
  void BuildPersonPanel(QWidget* page1, QWidget* page2, QWidget* page3);
  // Moves the person list to person `index` whatever runs: the window's own moves inside a load or a
  // command. Pages go through LocatePerson, which is refused while busy.
  bool GoToPerson(std::int64_t index);
  void ApplyFilter(bool relocate);
  void WriteMarksToRows(std::int64_t locateIndex);
  void BuildPages();
  void CloseIfPending();
  void WireCommands();
  void PersInfo();  // tells every page that the current person changed
  void ShowRecordCounter();  // "current/count" of the person list
  // The one gate of a load or a long run: every control that could change the model, the person list or
  // the shared lists is disabled (the tool bar but Stop, Help and Exit; the language box; the person panel;
  // the content of every report page), and each gets its own state back afterwards. The page tabs stay
  // live, so the user can look at other pages meanwhile.
  void LockCommands(bool locked);
  void SetGaugeMaximum(std::int64_t maximum);
  // Fits the report area to the window: gives the person list its share of a narrow window (until the user
  // moves the divider), gives every page's result pane a readable least size, and stacks the pages whose
  // options stand beside the result when the area is too narrow for both side by side.
  void FitReportArea();
  QString ButtonCode(const QPushButton* button) const;  // the name-template code of Button8..Button11
  QAction* AddRecentItem(const QString& path, int position);
  // The window's caption in the current language, with the file it shows.
  void ShowTitle();

  std::unique_ptr<platform::TIniFile> langIni_;
  std::unique_ptr<QTranslator> qtTranslator_;  // Qt's own texts in the chosen language, while installed
  QLabel* recordCounter_ = nullptr;
  bool shown_ = false;
  bool activatedOnce_ = false;
  bool busy_ = false;
  bool closed_ = false;
  bool closePending_ = false;
  std::vector<std::pair<QWidget*, bool>> lockedStates_;  // the locked controls and their states before  // closing was asked for during a load; it closes when the load ends
  // The file read last and its state on disk as the read began, to reopen on activation only when it
  // changed since (a change made while the read ran counts).
  TFamilyTreeStamp loadedStamp_;
  QString loadedPath_;
  // The file the window shows (its title names it): empty after an open that failed.
  QString shownPath_;
  QString openDialogDir_, openDialogFile_;
  bool hintFilter_ = false;
  QSplitter* split_ = nullptr;
  QScrollArea* scrollReports_ = nullptr;
  bool splitMovedByUser_ = false;
  bool fitting_ = false;
  QMetaObject::Connection focusConnection_;
  std::int64_t rootIndex_ = -1;  // person index of the root (Edit18); -1 when none
  // What identifies the root beyond its shown name, kept in the settings beside it: its record (PersonRecord:
  // the file's cross-reference or the database's person id), the tree file that record belongs to and the
  // name template its shown name was made with. The program's own changes of names (a tool's write run,
  // a new template) keep the record, so the root follows its person through them; a name changed by
  // another program leaves the record naming someone the root field no longer names.
  QString rootRecord_, rootFile_, rootTemplate_;
  // The root's record came from settings of an older version, which kept a database person's position in
  // the file (its index) as its record: found by that rule once, then kept by its id.
  bool rootRecordByPosition_ = false;
  QString listFile_;                // the file whose tree the person list was last filled from
  // The person list's tree was read from a database, whose persons' records are their ids (PersonRecord).
  bool ListFromDatabase() const;
  bool rootFollowsRecord_ = false;  // the read under way reads back the program's own write run
  // Makes person `index` of the list's tree the root (the caller sets the shown name).
  void KeepRoot(std::int64_t index);
  // The root's person in the tree just read from `fileName`, 0 when it is no longer there.
  std::int64_t FindRootAfterLoad(const QString& fileName);
  bool searchFailed_ = false;
  std::unique_ptr<TAncestorList> ancestors_;
  std::unique_ptr<QPrinter> printer_;
  std::unique_ptr<platform::TPageSink> printerSink_;
  std::unique_ptr<platform::TDialogs> dialogs_;
  std::vector<std::unique_ptr<TReportPage>> pages_;
};

// The window's designed caption; the loaded file's path follows it after a load.
inline const QString kFormCaption = QStringLiteral("Trevolan - Генеалогические отчеты");

// The single main window, or null before it exists.
TForm1* Form1();
