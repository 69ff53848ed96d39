// Translates a window and the controls it owns by their "HelpKeyword"; see FormTranslation.h.
#include "app/window/FormTranslation.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QCheckBox>
#include <QToolBar>
#include <QToolButton>
#include <QTranslator>

#include "platform/qt/Controls.h"
#include "platform/qt/DataGrid.h"

#include "app/core/trans.h"

using platform::TIniFile;

namespace {

// The designed text of a property, remembered on first use.
QString Designed(QObject* o, const char* name, const QString& current) {
  // The designed value lives in a dynamic property named "Design" plus `name`, such as
  // "DesignText" or "DesignHint". The first call stores `current`. Every later call ignores
  // `current` and returns the stored value, so a text that a translation has already replaced
  // never becomes the default for the next language.
  const QByteArray prop = QByteArray("Design") + name;
  const QVariant v = o->property(prop.constData());
  if (v.isValid()) return v.toString();
  o->setProperty(prop.constData(), current);
  return current;
}

// This is the list counterpart of Designed, stored under the single property "DesignItems". Each
// control has at most one item list, so radio groups, combo boxes, grids and list widgets can
// share the property name without clashing.
QStringList DesignedItems(QObject* o, const QStringList& current) {
  const QVariant v = o->property("DesignItems");
  if (v.isValid()) return v.toStringList();
  o->setProperty("DesignItems", current);
  return current;
}

// These are the two characters treated as a sort mark at the start of a grid column title; see the
// grid branch of TranslateForm.
bool IsSortMark(QChar c) { return c == QChar(0x02C5) || c == QChar(0x02C4); }

}  // namespace

void TranslateForm(QWidget* window, const QString& path, std::unique_ptr<TIniFile>& file) {
  // The previous file is dropped before anything is checked, so a null window or a missing path
  // returns with `file` empty.
  file.reset();
  if (!window || !QFileInfo::exists(path)) return;
  file = std::make_unique<TIniFile>(path);
  TIniFile* f = file.get();
  f->BeginUpdate();  // missing keys are collected and written once

  // A control without a keyword keeps what it shows.
  auto text = [&](QObject* o, const QString& kw, const QString& current) {
    // With no keyword, nothing is looked up or remembered, and the control keeps its present text.
    if (kw.isEmpty()) return current;
    return GetLangString(kw, f, Designed(o, "Text", current));
  };
  auto hint = [&](QWidget* w, const QString& kw) {
    if (kw.isEmpty()) return;
    // The hint key is the keyword plus "_Hint", so "Create" looks up "Create_Hint". The default is
    // the tooltip remembered on the first call.
    w->setToolTip(GetLangString(kw + QLatin1String("_Hint"), f, Designed(w, "Hint", w->toolTip())));
  };

  // The window goes through the same lambda, so its designed title is remembered on the window
  // itself.
  window->setWindowTitle(text(window, platform::HelpKeyword(window), window->windowTitle()));

  for (QObject* o : window->findChildren<QObject*>()) {
    const QString kw = platform::HelpKeyword(o);
    // Actions are keyed by their status tip instead of a help keyword. Separators and actions
    // without a status tip are left as they are. The `continue` is needed because a QAction is not
    // a QWidget.
    if (auto* a = qobject_cast<QAction*>(o)) {
      if (!a->isSeparator() && !a->statusTip().isEmpty())
        a->setText(GetLangString(a->statusTip(), f, Designed(a, "Text", a->text())));
      continue;
    }
    auto* w = qobject_cast<QWidget*>(o);
    if (!w) continue;
    if (auto* tb = qobject_cast<QToolButton*>(w)) {
      auto* bar = qobject_cast<QToolBar*>(tb->parentWidget());
      // A tool button on a toolbar that shows icons only keeps its text, because the text is never
      // shown there. Every other tool button gets the looked-up text. The hint is set in both
      // cases.
      if (!bar || bar->toolButtonStyle() != Qt::ToolButtonIconOnly) tb->setText(text(tb, kw, tb->text()));
      hint(tb, kw);
    } else if (auto* pb = qobject_cast<QPushButton*>(w)) {
      if (!kw.isEmpty()) {
        pb->setText(text(pb, kw, pb->text()));
        hint(pb, kw);
      }
    } else if (auto* p = qobject_cast<platform::TPanel*>(w)) {
      p->SetCaption(text(p, kw, p->Caption()));
      hint(p, kw);
    } else if (auto* rg = qobject_cast<platform::TRadioGroup*>(w)) {
      if (!kw.isEmpty()) {
        rg->setTitle(text(rg, kw, rg->title()));
        hint(rg, kw);
        // Items are looked up under the keyword plus "_" plus the item's index. For keyword
        // "Mode", item 2 uses "Mode_2" and defaults to the designed item 2.
        const QStringList items = DesignedItems(rg, rg->Items());
        for (int i = 0; i < items.size(); ++i)
          rg->SetItem(i, GetLangString(kw + QLatin1Char('_') + QString::number(i), f, items[i]));
      }
    } else if (auto* gb = qobject_cast<QGroupBox*>(w)) {
      gb->setTitle(text(gb, kw, gb->title()));
      hint(gb, kw);
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
      l->setText(text(l, kw, l->text()));
      hint(l, kw);
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
      hint(e, kw);
    } else if (auto* m = qobject_cast<QPlainTextEdit*>(w)) {
      // Only a multi-line editor whose keyword contains "Static" has its text translated. Any
      // other editor keeps its contents and gets only the hint.
      if (kw.contains(QLatin1String("Static")))
        m->setPlainText(text(m, kw, m->toPlainText()));
      hint(m, kw);
    } else if (auto* rb = qobject_cast<QRadioButton*>(w)) {
      // A radio button placed directly in a TRadioGroup is translated through the group's items
      // above, so it is skipped here.
      if (!qobject_cast<platform::TRadioGroup*>(rb->parentWidget())) {
        rb->setText(text(rb, kw, rb->text()));
        hint(rb, kw);
      }
    } else if (auto* cb = qobject_cast<QComboBox*>(w)) {
      if (!kw.isEmpty()) {
        hint(cb, kw);
        if (kw.contains(QLatin1String("Static"))) {
          QStringList current;
          for (int i = 0; i < cb->count(); ++i) current << cb->itemText(i);
          const QStringList items = DesignedItems(cb, current);
          // While item texts are replaced, signals are blocked so the current item's change
          // notifies no handler. Afterwards the earlier blocking state is restored, not simply
          // switched back on.
          const bool was = cb->blockSignals(true);
          for (int i = 0; i < items.size() && i < cb->count(); ++i)
            cb->setItemText(i, GetLangString(kw + QLatin1Char('_') + QString::number(i), f, items[i]));
          cb->blockSignals(was);
        }
      }
    } else if (auto* g = qobject_cast<platform::TDBGrid*>(w)) {
      if (!kw.isEmpty()) {
        hint(g, kw);
        platform::TDataSetModel* model = g->GridModel();
        QStringList current;
        // Titles are stored without the mark that StripTitleMark removes, so the remembered
        // defaults never include it.
        for (int k = 0; k < model->columnCount(); ++k) current << StripTitleMark(model->ColumnTitle(k));
        const QStringList titles = DesignedItems(g, current);
        for (int k = 0; k < titles.size(); ++k) {
          QString t = StripTitleMark(
              GetLangString(kw + QLatin1Char('_') + QString::number(k), f, titles[k]));
          // The sort mark follows the column's present order, not the file.
          const QString now = current[k];
          // A sort mark and the character after it are removed from the looked-up title. If the
          // column's present title starts with a mark, its first two characters are put in front.
          // The file's mark is therefore never shown, and the present one is kept.
          if (t.size() >= 2 && IsSortMark(t[0])) t = t.mid(2);
          if (now.size() >= 2 && IsSortMark(now[0])) t = now.left(2) + t;
          // The mark is appended again, so the next translation strips it from the present titles
          // as before.
          model->SetColumnTitle(k, t + QChar(kTitleMark));
        }
      }
    } else if (auto* lw = qobject_cast<QListWidget*>(w)) {
      if (!kw.isEmpty()) {
        hint(lw, kw);
        QStringList current;
        for (int i = 0; i < lw->count(); ++i) current << lw->item(i)->text();
        const QStringList items = DesignedItems(lw, current);
        // The loop is bounded by both lists, so if the widget now has fewer rows than were
        // remembered, only the existing rows change.
        for (int i = 0; i < items.size() && i < lw->count(); ++i)
          lw->item(i)->setText(GetLangString(kw + QLatin1Char('_') + QString::number(i), f, items[i]));
      }
    } else if (auto* ch = qobject_cast<QCheckBox*>(w)) {
      ch->setText(text(ch, kw, ch->text()));
      hint(ch, kw);
    } else if (QTabWidget* pc = platform::PageControlOf(w)) {
      (void)pc;
      // A widget that is a page of a tab widget has its tab caption translated in place of any
      // text of its own.
      platform::SetTabCaption(w, text(w, kw, platform::TabCaption(w)));
      hint(w, kw);
    }
  }
  f->EndUpdate();
}

namespace {

// The language code of a translation file by its base name ("Ukrainian" -> "uk"); empty when Qt knows no
// language of that name.
QString LanguageCodeOf(const QString& lngPath) {
  // "Ukrainian.lng" gives "Ukrainian". It is compared without regard to case against Qt's English
  // name of each language after C.
  const QString base = QFileInfo(lngPath).completeBaseName();
  for (int l = QLocale::C + 1; l <= QLocale::LastLanguage; ++l) {
    const auto language = static_cast<QLocale::Language>(l);
    if (QLocale::languageToString(language).compare(base, Qt::CaseInsensitive) == 0)
      return QLocale::languageToCode(language);
  }
  return {};
}

}  // namespace

QString InstallQtTranslation(const QString& lngPath, std::unique_ptr<QTranslator>& translator) {
  if (translator) {
    // The translator is removed from the application before it is destroyed, so the application
    // never keeps a pointer to a deleted object.
    QCoreApplication::removeTranslator(translator.get());
    translator.reset();
  }
  // An empty or nonexistent path means the built-in Russian, so "ru" is used without consulting
  // the file name.
  const QString code = lngPath.isEmpty() || !QFileInfo::exists(lngPath) ? QStringLiteral("ru") : LanguageCodeOf(lngPath);
  // Qt's texts are English as they stand.
  if (code.isEmpty() || code == QLatin1String("en")) return {};
  auto next = std::make_unique<QTranslator>();
  // If loading fails, `translator` is already empty and the unused translator is destroyed here,
  // so the result is the same as having no language.
  if (!next->load(QStringLiteral("qtbase_") + code, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) return {};
  QCoreApplication::installTranslator(next.get());
  // The translator is installed before ownership moves. Moving the unique_ptr does not change the
  // object's address, so the installed pointer stays valid.
  translator = std::move(next);
  return code;
}
