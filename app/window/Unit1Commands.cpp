// The page registry and the commands that act on the active page: the toolbar's run, print, save and help,
// their drop-down menus, the page control's context menu and the report menu; and the services the window
// gives its pages (TPageHost). Every command goes through RunCommand, the one error path.
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPrinter>
#include <QTextDocument>
#include <QUrl>

#include "app/charts/Ancestors.h"
#include "app/charts/ChartOutput.h"
#include "app/core/Model.h"
#include "app/window/PageRegistry.h"
#include "app/window/Unit1.h"
#include "platform/qt/Dialogs.h"
#include "platform/qt/MessageFormat.h"
#include "platform/qt/PageSink.h"
#include "platform/qt/RtfWriter.h"

namespace {

// Adds a menu item with the given caption and, only when `key` is not empty, stores that key as
// the item's status tip.
QAction* AddItem(QMenu* menu, const QString& caption, const QString& key) {
  QAction* a = menu->addAction(caption);
  if (!key.isEmpty()) a->setStatusTip(key);
  return a;
}

}  // namespace

// Creates the shared services (ancestor list, high-resolution printer and its sink, dialogs, chart
// translator) before any page exists. Then it makes one tab and one page per registry entry, in
// entry order, and builds each page at once. WireCommands relies on `pages_[i]` matching
// `entries[i]`.
void TForm1::BuildPages() {
  ancestors_ = std::make_unique<TAncestorList>();
  printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
  printerSink_ = std::make_unique<platform::TPrinterSink>(*printer_);
  dialogs_ = std::make_unique<platform::TQtDialogs>(this);
  SetChartTranslator([this](const QString& key, const QString& def) { return Lang(key, def); });
  for (const TPageEntry& e : ReportPageEntries()) {
    auto* tab = new QWidget;
    tab->setObjectName(QLatin1String(e.tabName));
    platform::SetControlTag(tab, 1);
    platform::SetHelpKeyword(tab, QLatin1String(e.key));
    PageControl1->addTab(tab, QString::fromUtf8(e.caption));
    pages_.push_back(e.make(*this, tab));
    pages_.back()->Build();
  }
}

// Finds the page whose tab is the current tab of PageControl1. It returns null when no report page
// is current, and the toolbar commands then do nothing.
TReportPage* TForm1::CurrentPage() const {
  const QWidget* tab = PageControl1->currentWidget();
  for (const auto& p : pages_)
    if (p->Tab() == tab) return p.get();
  return nullptr;
}

// --- Services of the pages ---

TAncestorList& TForm1::Ancestors() { return *ancestors_; }

// Switches the report tabs to `tab`; it also works during a long run, because LockCommands leaves
// the page tabs live.
void TForm1::ShowPage(QWidget* tab) { PageControl1->setCurrentWidget(tab); }

bool TForm1::IsCurrentPage(const QWidget* tab) const { return PageControl1->currentWidget() == tab; }

// Enables Print and Save once a page has output. During a long run these buttons are in
// `lockedStates_`, so only their saved state is set to true, and LockCommands(false) enables them
// when the run ends.
void TForm1::OutputReady() {
  for (QWidget* w : {static_cast<QWidget*>(ToolButton1), static_cast<QWidget*>(ToolButton2)}) {
    bool locked = false;
    for (auto& [control, enabled] : lockedStates_)
      if (control == w) enabled = locked = true;  // enabled once the run has ended
    if (!locked) w->setEnabled(true);
  }
}

// Example: a maximum of 0 becomes a range of 0..1, and 5000000000 is cut to INT32_MAX so it fits
// QProgressBar's int range.
void TForm1::SetGaugeMaximum(std::int64_t maximum) {
  // A range of 0..0 makes the bar an endless "busy" animation: an empty tree or list keeps a range of 1.
  Gauge5->setMaximum(static_cast<int>(std::clamp<std::int64_t>(maximum, 1, INT32_MAX)));
}

// Locking saves each control's current enabled state and then disables it; unlocking restores
// exactly those saved states and empties the list.
void TForm1::LockCommands(bool locked) {
  if (locked) {
    // A second lock while already locked returns here, so the first saved states survive.
    // Otherwise they would be overwritten with "disabled" and stay disabled after the unlock.
    if (!lockedStates_.empty()) return;
    std::vector<QWidget*> controls = {ToolButton0, ToolButton6, ToolButton1, ToolButton2, ToolButton3, ComboBox9,
                                      PageControl5};
    // Every report page's content tab is locked too, so no page can change the model while a run
    // is under way.
    for (const auto& page : pages_) controls.push_back(page->Tab());
    for (QWidget* w : controls) {
      lockedStates_.emplace_back(w, w->isEnabled());
      w->setEnabled(false);
    }
    return;
  }
  for (const auto& [control, enabled] : lockedStates_) control->setEnabled(enabled);
  lockedStates_.clear();
}

// Refuses a second run while one is busy. AbortFlag is reset before locking so that a stop left
// from an earlier run does not end this one. Stop is not in the locked list, so it is set here,
// enabled only for stoppable runs.
bool TForm1::BeginLongRun(TStoppable stop) {
  if (busy_) return false;
  busy_ = true;
  model().AbortFlag = false;
  LockCommands(true);
  ToolButton4->setEnabled(stop == TStoppable::Yes);
  return true;
}

// Stop is disabled and the gauge reset before the controls get their states back. `busy_` is
// cleared before CloseIfPending, so a close asked for during the run can go ahead now.
void TForm1::EndLongRun() {
  ToolButton4->setEnabled(false);
  Gauge5->setValue(0);
  LockCommands(false);
  busy_ = false;
  CloseIfPending();
}

// Sets the gauge's range and position (position clamped to 0..INT32_MAX) and returns AbortFlag,
// which tells the caller whether to stop.
bool TForm1::Progress(std::int64_t position, std::int64_t maximum) {
  SetGaugeMaximum(maximum);
  Gauge5->setValue(static_cast<int>(std::clamp<std::int64_t>(position, 0, INT32_MAX)));
  // Handles pending events so the window keeps painting and clicks such as Stop are processed
  // while the run continues.
  QCoreApplication::processEvents();
  return model().AbortFlag;
}

// Replaces the dialog service; the previous one is destroyed here.
void TForm1::SetDialogs(std::unique_ptr<platform::TDialogs> dialogs) { dialogs_ = std::move(dialogs); }
void TForm1::SetPrinterSink(std::unique_ptr<platform::TPageSink> sink) { printerSink_ = std::move(sink); }

// Only the QPrinter made in BuildPages is turned; a sink set through SetPrinterSink does not
// change which printer this acts on.
void TForm1::SetPrinterLandscape(bool landscape) {
  if (printer_) printer_->setPageOrientation(landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
}

// Returns quietly when the print dialog is cancelled; only a failed print shows a message.
void TForm1::PrintRichText(const QTextDocument& document, const QString& title) {
  if (!dialogs_->Print(*printerSink_)) return;
  if (!printerSink_->PrintDocument(document, title))
    dialogs_->Message(PrintFailedMessage(*printerSink_));
}

// Starts with the RTF filter at index 1; a cancelled save dialog returns without writing.
void TForm1::SaveRichText(const QTextDocument& document) {
  QString name;
  int index = 1;
  if (!dialogs_->Save(QStringLiteral("File RTF|*.rtf"), name, index)) return;
  platform::TSaveError why;
  const QString error = platform::WriteRtfFile(name, document, &why);
  // When WriteRtfFile fills `why`, the message is built from that reason; otherwise it is built
  // from the returned error text.
  if (!error.isEmpty()) dialogs_->Message(why ? SaveFailedMessage(name, why) : SaveFailedMessage(name, error));
}

void TForm1::PrintPicture(const QImage& picture) { PrintBitMap(picture, *dialogs_, *printerSink_); }
void TForm1::SavePicture(const QImage& picture) { SaveBitMap(picture, *dialogs_); }

// --- Commands on the active page ---

void TForm1::ToolButton3Click() {
  // A run is not started while a load or another run holds the window busy.
  if (busy_) return;
  if (TReportPage* page = CurrentPage()) page->Run();
}

void TForm1::ToolButton1Click() {
  if (TReportPage* page = CurrentPage()) page->Print();
}

void TForm1::ToolButton2Click() {
  if (TReportPage* page = CurrentPage()) page->Save();
}

QString TForm1::HelpFileName() {
  const QString base = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
  // Example: a program named "trevolan.exe" gives ProgramDir() + "trevolan.chm"; an empty base
  // name falls back to "trevolan".
  return ProgramDir() + (base.isEmpty() ? QStringLiteral("trevolan") : base) + QStringLiteral(".chm");
}

// Help opens only when the file exists and the desktop service accepts it; in every other case the
// user gets the message with the path in native separators.
void TForm1::ToolButton5Click() {
  // No help file ships with the program: the user learns that instead of seeing nothing happen.
  const QString help = HelpFileName();
  if (QFileInfo::exists(help) && QDesktopServices::openUrl(QUrl::fromLocalFile(help))) return;
  Dialogs().Message(platform::FormatMsg(
      Lang(QStringLiteral("NoHelpFile"), QStringLiteral("Справка не установлена: файла \"%s\" нет.")),
      {QDir::toNativeSeparators(help)}));
}

// Each page is told in tab order.
void TForm1::PersInfo() {
  for (const auto& page : pages_) page->PersonChanged();
}

void TForm1::WireCommands() {
  // Wraps a member command in a slot that runs it through RunCommand, so an exception from any
  // toolbar or menu command reaches the one error path.
  auto command = [this](void (TForm1::*fn)()) { return [this, fn] { RunCommand(*this, [&] { (this->*fn)(); }); }; };
  connect(ToolButton3, &QToolButton::clicked, this, command(&TForm1::ToolButton3Click));
  connect(ToolButton1, &QToolButton::clicked, this, command(&TForm1::ToolButton1Click));
  connect(ToolButton2, &QToolButton::clicked, this, command(&TForm1::ToolButton2Click));
  connect(ToolButton5, &QToolButton::clicked, this, command(&TForm1::ToolButton5Click));

  // Save and print drop-downs: the split variants belong to pages that print and save in parts.
  QAction* save1 = AddItem(PopupMenu2, QStringLiteral("Одним файлом"), QStringLiteral("SaveOneFile"));
  QAction* save2 = AddItem(PopupMenu2, QStringLiteral("Разбить на 2 файла"), QStringLiteral("SaveTwoFiles"));
  QAction* save4 = AddItem(PopupMenu2, QStringLiteral("Разбить на 4 файла"), QStringLiteral("SaveFourFiles"));
  QAction* print1 = AddItem(PopupMenu3, QStringLiteral("Без разбивки"), QStringLiteral("PrintOnePage"));
  QAction* print2 = AddItem(PopupMenu3, QStringLiteral("Разбить на 2 страницы"), QStringLiteral("PrintTwoPages"));
  QAction* print4 = AddItem(PopupMenu3, QStringLiteral("Разбить на 4 страницы"), QStringLiteral("PrintFourPages"));
  connect(save1, &QAction::triggered, this, command(&TForm1::ToolButton2Click));
  connect(print1, &QAction::triggered, this, command(&TForm1::ToolButton1Click));
  // Items 1 and 2 of each drop-down are the 2- and 4-part variants. They are enabled only when the
  // page active at the moment the menu opens has parts; item 0 stays as it is.
  auto splitEnabling = [this](QMenu* menu) {
    const TReportPage* page = CurrentPage();
    const QList<QAction*> items = menu->actions();
    for (int i = 1; i < items.size() && i <= 2; ++i) items[i]->setEnabled(page && page->HasParts());
  };
  connect(PopupMenu2, &QMenu::aboutToShow, this, [this, splitEnabling] { splitEnabling(PopupMenu2); });
  connect(PopupMenu3, &QMenu::aboutToShow, this, [this, splitEnabling] { splitEnabling(PopupMenu3); });
  // The page and its HasParts are checked again when the item fires, since the active page can
  // change after the menu was shown.
  auto parts = [this](bool print, int n) {
    return [this, print, n] {
      RunCommand(*this, [&] {
        TReportPage* page = CurrentPage();
        if (!page || !page->HasParts()) return;
        if (print)
          page->PrintParts(n);
        else
          page->SaveParts(n);
      });
    };
  };
  connect(save2, &QAction::triggered, this, parts(false, 2));
  connect(save4, &QAction::triggered, this, parts(false, 4));
  connect(print2, &QAction::triggered, this, parts(true, 2));
  connect(print4, &QAction::triggered, this, parts(true, 4));

  // Context menu of the page control.
  PopupMenu4 = new QMenu(this);
  PopupMenu4->setObjectName(QStringLiteral("PopupMenu4"));
  QAction* ctxPrint = AddItem(PopupMenu4, QStringLiteral("Печать"), QStringLiteral("Print"));
  QAction* ctxSave = AddItem(PopupMenu4, QStringLiteral("Сохранение"), QStringLiteral("Save"));
  connect(ctxPrint, &QAction::triggered, this, command(&TForm1::ToolButton1Click));
  connect(ctxSave, &QAction::triggered, this, command(&TForm1::ToolButton2Click));
  // The context items follow the toolbar's Print and Save buttons, so a locked or output-less
  // state carries over. They are also off on tabs 9 and 10.
  connect(PopupMenu4, &QMenu::aboutToShow, this, [this, ctxPrint, ctxSave] {
    const int pos = PageControl1->currentIndex();
    const bool off = pos == 9 || pos == 10;  // duplicate search and group edit tools
    ctxPrint->setEnabled(!off && ToolButton1->isEnabled());
    ctxSave->setEnabled(!off && ToolButton2->isEnabled());
  });
  PageControl1->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(PageControl1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { PopupMenu4->popup(PageControl1->mapToGlobal(pos)); });

  // The report menu: each item shows its page, then the page decides what its item does.
  const auto& entries = ReportPageEntries();
  // Entries without a menu caption get no item. The index `i` addresses `pages_`, which needs
  // BuildPages to have run first.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].menuCaption) continue;
    QAction* a = AddItem(PopupMenu5, QString::fromUtf8(entries[i].menuCaption), QLatin1String(entries[i].menuKey));
    TReportPage* page = pages_[i].get();
    connect(a, &QAction::triggered, this, [this, page] {
      RunCommand(*this, [&] {
        ShowPage(page->Tab());
        // The page is shown even during a long run, but its menu action runs only when the window
        // is not busy.
        if (!busy_) page->ReportMenuItem();
      });
    });
  }
  // The person grid's right-click opens the same report menu, placed at the grid's viewport
  // position.
  DBGrid1->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(DBGrid1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { PopupMenu5->popup(DBGrid1->viewport()->mapToGlobal(pos)); });
}
