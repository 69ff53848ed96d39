// The window at the size it starts with: every page's controls are reachable without scrolling sideways
// (option rows wrap instead of widening the page), in Russian and in English. On the smallest screens
// (800 x 600 and 1024 x 768) every page's controls and its result pane can be reached, the pane with a
// size one can read a report in, in Russian, English and Ukrainian.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QDir>
#include <QFile>
#include <QAbstractButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>

#include <algorithm>

#include <memory>

#include "app/window/Unit1.h"
#include "tests/gui/GuiTestApp.h"

namespace {

// The widgets of a page with a name, shown, that do not fit the page's width.
QStringList OutsideThePage(QWidget* tab) {
  QStringList out;
  for (QWidget* w : tab->findChildren<QWidget*>()) {
    if (w->objectName().isEmpty() || !w->isVisibleTo(tab) || w->objectName().startsWith(QLatin1String("qt_"))) continue;
    const QRect r(w->mapTo(tab, QPoint(0, 0)), w->size());
    if (r.left() < 0 || r.right() >= tab->width()) out << QStringLiteral("%1 %2..%3 of %4").arg(w->objectName()).arg(r.left()).arg(r.right()).arg(tab->width());
  }
  return out;
}

TEST(StartSize, EveryPageFitsWithoutSidewaysScrolling) {
  guitest::EnsureApp();
  QTemporaryDir dir;
  TForm1::SetProgramDir(dir.path());
  for (const bool english : {false, true}) {
    SCOPED_TRACE(english ? "English" : "Russian");
    if (english) {
      QDir(dir.path()).mkdir(QStringLiteral("LNG"));
      QFile::copy(QStringLiteral(TREVOLAN_SOURCE_DIR "/LNG/English.lng"), dir.filePath(QStringLiteral("LNG/English.lng")));
    }
    auto form = std::make_unique<TForm1>();
    form->show();  // at the size the window gives itself
    QCoreApplication::processEvents();
    auto* scroll = form->findChild<QScrollArea*>(QStringLiteral("ScrollReports"));
    ASSERT_NE(scroll, nullptr);
    QTabWidget* pages = form->ReportTabs();
    for (int i = 0; i < pages->count(); ++i) {
      pages->setCurrentIndex(i);
      QCoreApplication::processEvents();
      SCOPED_TRACE(pages->tabText(i).toStdString());
      EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << "page is wider than the window leaves: let its option rows wrap (platform::TFlowLayout)";
      const QStringList outside = OutsideThePage(pages->widget(i));
      EXPECT_TRUE(outside.isEmpty()) << outside.join(QStringLiteral("; ")).toStdString();
    }
    form.reset();
  }
  TForm1::SetProgramDir(QString());
}

// The result pane of a page: its largest view (text, tree, grid, picture), not one inside another view.
QWidget* ResultPane(QWidget* tab) {
  QWidget* best = nullptr;
  int bestArea = -1;
  for (auto* v : tab->findChildren<QAbstractScrollArea*>()) {
    if (!v->isVisibleTo(tab) || v->objectName().isEmpty()) continue;
    bool nested = false;
    for (QWidget* p = v->parentWidget(); p && p != tab; p = p->parentWidget())
      if (qobject_cast<QAbstractScrollArea*>(p)) nested = true;
    if (nested) continue;
    const int area = v->width() * v->height();
    if (area > bestArea) {
      best = v;
      bestArea = area;
    }
  }
  return best;
}

// What of a page cannot be seen or reached at the window's size: a named control outside the scrolled
// content, or a result pane too small to read or, scrolled to, still not whole on the screen.
QStringList Unreachable(QScrollArea* scroll, QWidget* tab, QSize usable) {
  QStringList out;
  QWidget* content = scroll->widget();
  for (QWidget* w : tab->findChildren<QWidget*>()) {
    if (w->objectName().isEmpty() || !w->isVisibleTo(tab) || w->objectName().startsWith(QLatin1String("qt_"))) continue;
    const QRect r(w->mapTo(content, QPoint(0, 0)), w->size());
    if (!content->rect().contains(r.topLeft()) || r.right() >= content->width() + 1 || r.bottom() >= content->height() + 1)
      out << QStringLiteral("%1 at %2,%3 %4x%5 outside the content %6x%7")
                 .arg(w->objectName()).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).arg(content->width()).arg(content->height());
  }
  QWidget* pane = ResultPane(tab);
  if (!pane) return out;
  if (pane->width() < usable.width() || pane->height() < usable.height())
    out << QStringLiteral("result pane %1 is %2x%3").arg(pane->objectName()).arg(pane->width()).arg(pane->height());
  // Scrolled to, the pane shows a readable part of itself: the scroll bars reach its far corner and the
  // area between them holds a readable size.
  const QRect r(pane->mapTo(content, QPoint(0, 0)), pane->size());
  const QSize view = scroll->viewport()->size();
  const QPoint reach(scroll->horizontalScrollBar()->maximum() + view.width(), scroll->verticalScrollBar()->maximum() + view.height());
  const QPoint corner(std::min(r.right() + 1, r.left() + usable.width()), std::min(r.bottom() + 1, r.top() + usable.height()));
  if (corner.x() > reach.x() || corner.y() > reach.y())
    out << QStringLiteral("result pane %1 at %2,%3 lies beyond the scrolling, which reaches %4,%5")
               .arg(pane->objectName()).arg(r.x()).arg(r.y()).arg(reach.x()).arg(reach.y());
  if (view.width() < std::min(usable.width(), r.width()) || view.height() < std::min(usable.height(), r.height()))
    out << QStringLiteral("the report area shows only %1x%2").arg(view.width()).arg(view.height());
  const QRect area(scroll->viewport()->mapTo(pane->window(), QPoint(0, 0)), view);
  if (!pane->window()->rect().contains(area)) out << QStringLiteral("the report area reaches beyond the window");
  return out;
}

TEST(SmallScreens, EveryPageShowsItsControlsAndAReadableResult) {
  guitest::EnsureApp();
  QTemporaryDir dir;
  TForm1::SetProgramDir(dir.path());
  QDir(dir.path()).mkdir(QStringLiteral("LNG"));
  for (const char* file : {"English.lng", "Ukrainian.lng"})
    QFile::copy(QStringLiteral(TREVOLAN_SOURCE_DIR "/LNG/") + QLatin1String(file), dir.filePath(QStringLiteral("LNG/") + QLatin1String(file)));
  // What one can read a report in: some thirty characters across and a dozen lines.
  const QSize usable(240, 200);
  for (const QSize size : {QSize(800, 600), QSize(1024, 768)}) {
    for (const char* language : {"", "English.lng", "Ukrainian.lng"}) {
      SCOPED_TRACE(QStringLiteral("%1x%2 %3").arg(size.width()).arg(size.height()).arg(QLatin1String(language)).toStdString());
      auto form = std::make_unique<TForm1>();
      form->show();
      form->LanguageBox()->setCurrentIndex(form->LanguageBox()->findText(QLatin1String(language)));
      form->resize(size);
      QCoreApplication::processEvents();
      EXPECT_EQ(form->size(), size) << "the window cannot be made that small";
      auto* scroll = form->findChild<QScrollArea*>(QStringLiteral("ScrollReports"));
      ASSERT_NE(scroll, nullptr);
      // The tool bar's buttons are not covered by the language box; one that does not fit is in the tool
      // bar's overflow menu, whose button is in sight and not covered either.
      const QRect box(form->LanguagePanel()->mapTo(form.get(), QPoint(0, 0)), form->LanguagePanel()->size());
      const auto clear = [&](const QWidget* w) {
        return !form->LanguagePanel()->isVisible() || !QRect(w->mapTo(form.get(), QPoint(0, 0)), w->size()).intersects(box);
      };
      auto* overflow = form->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
      for (QToolButton* b : {form->OpenButton(), form->ReloadButton(), form->PrintButton(), form->SaveButton(), form->RunButton(),
                             form->StopButton(), form->HelpButton(), form->ExitButton()}) {
        if (b->isVisible()) {
          EXPECT_TRUE(clear(b)) << b->text().toStdString();
        } else {
          ASSERT_NE(overflow, nullptr);
          EXPECT_TRUE(overflow->isVisible() && clear(overflow) && form->rect().contains(QRect(overflow->mapTo(form.get(), QPoint(0, 0)), overflow->size())))
              << b->text().toStdString() << " is out of reach";
        }
      }
      // The person panel's buttons and boxes show their whole text.
      for (const QAbstractButton* b : form->PersonPanelTabs()->currentWidget()->findChildren<QAbstractButton*>()) {
        if (b->isVisible() && !b->text().isEmpty()) {
          EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString() << " is cut";
        }
      }
      QTabWidget* pages = form->ReportTabs();
      for (int i = 0; i < pages->count(); ++i) {
        pages->setCurrentIndex(i);
        QCoreApplication::processEvents();
        SCOPED_TRACE(pages->widget(i)->objectName().toStdString());
        QList<QTabWidget*> views = pages->widget(i)->findChildren<QTabWidget*>(QStringLiteral("PageControl2"));
        const int subpages = views.isEmpty() ? 1 : views.first()->count();
        for (int sub = 0; sub < subpages; ++sub) {
          if (!views.isEmpty()) views.first()->setCurrentIndex(sub);
          QCoreApplication::processEvents();
          const QStringList missing = Unreachable(scroll, pages->widget(i), usable);
          EXPECT_TRUE(missing.isEmpty()) << "view " << sub << ": " << missing.join(QStringLiteral("; ")).toStdString();
        }
      }
      form.reset();
    }
  }
  TForm1::SetProgramDir(QString());
}

}  // namespace
