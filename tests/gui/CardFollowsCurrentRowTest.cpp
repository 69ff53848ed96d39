// Whatever moves the current row of the person list (a filter switched on or off, the name filter, the
// relation marks under "Фавориты", a sort, a reload, an open, the read after a write run, the root choice,
// a click, a key, a link of the card, a new name template), everything in the window that shows the
// current person shows the person the reports and tools then work on: the person card (its whole text,
// styles, links and picture, as a card drawn afresh for that person gives them), the highlighted row of
// the grid and the record counter. Each case starts from a fresh window on a small tree and is read back
// from the widgets.
#include "tests/gui/WindowFixture.h"
#include "app/charts/PersonCard.h"
#include "app/core/Model.h"
#include "app/window/PersonCardPage.h"
#include "app/window/ToolsPage.h"
#include "app/window/Unit1.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTextBlock>
#include <QTextFragment>
#include <QTextImageFormat>

#include <functional>
#include <vector>

#include <gtest/gtest.h>

namespace {

using guitest::ByXref;

const QString kFamily = QStringLiteral(TREVOLAN_SOURCE_DIR "/tests/data/window/family.ged");

// A card as the user sees it: each piece of text with its look and its link, the picture by its pixels.
QStringList CardPieces(const QTextDocument& doc) {
  QStringList out;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      const QTextCharFormat c = f.charFormat();
      if (c.isImageFormat()) {
        const QImage picture =
            doc.resource(QTextDocument::ImageResource, QUrl(c.toImageFormat().name())).value<QImage>();
        out << QStringLiteral("picture %1x%2 %3")
                   .arg(picture.width())
                   .arg(picture.height())
                   .arg(qHashBits(picture.constBits(), size_t(picture.sizeInBytes())));
        continue;
      }
      out << QStringLiteral("%1 |%2%3 %4 %5")
                 .arg(f.text())
                 .arg(c.fontWeight() >= QFont::Bold ? QStringLiteral("b") : QString())
                 .arg(c.fontUnderline() ? QStringLiteral("u") : QString())
                 .arg(c.foreground().color().name())
                 .arg(c.anchorHref());
    }
    out << QStringLiteral("¶");
  }
  return out;
}

class CardFollows : public guitest::WindowFixture {
 public:
  // A fresh window on a fresh copy of the tree (a write run changes it), shown on the card's page.
  void Start() {
    form_.reset();
    TheModel().Reset();
    QFile::remove(path_);
    ASSERT_TRUE(QFile::copy(kFamily, path_));
    QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner);
    MakeWindow();
    ASSERT_NO_FATAL_FAILURE(Open(path_, 6));
    form_->show();
    form_->ReportTabs()->setCurrentWidget(Card()->Tab());
    QApplication::processEvents();
    // The first activation reads the tree again, whenever the platform gets round to it: done here, so
    // that no later activation reads a file that has not changed.
    form_->FormActivate();
    QApplication::processEvents();
  }
  TForm1& W() const { return *form_; }
  TPersonCardPage* Card() const { return form_->Page<TPersonCardPage>(); }
  QString Name(const char* xref) const { return TheModel().aIndi[size_t(ByXref(xref))].FIO1; }
  void Go(const char* xref) { ASSERT_TRUE(form_->LocatePerson(ByXref(xref))) << xref; }
  // The root command on a person, with the parents counted as favourites.
  void Root(const char* xref) {
    form_->AncestorMarksBox()->setChecked(true);
    Go(xref);
    form_->SpeedButton2Click();
  }
  // The grid's row that shows the person, -1 when none does.
  int GridRow(std::int64_t person) const {
    const QAbstractItemModel* m = form_->PersonGrid()->model();
    for (int r = 0; r < m->rowCount(); ++r)
      if (m->data(m->index(r, 0)).toString() == TheModel().aIndi[size_t(person)].FIO1) return r;
    return -1;
  }
  void ClickGridRow(const char* xref) {
    platform::TDBGrid* g = form_->PersonGrid();
    const int row = GridRow(ByXref(xref));
    ASSERT_GE(row, 0) << xref;
    const QPoint at = g->visualRect(g->model()->index(row, 0)).center();
    MouseClick(g->viewport(), at);
  }
  void ClickTitle(int column) {
    QHeaderView* h = form_->PersonGrid()->horizontalHeader();
    MouseClick(h->viewport(), QPoint(h->sectionViewportPosition(column) + 5, h->height() / 2));
  }
  void PressKey(QWidget* w, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QApplication::sendEvent(w, &release);
  }
  void ClickCardLinkTo(const char* xref) {
    QTextEdit* e = Card()->RichEdit5;
    const QPoint at = guitest::LinkPoint(e, ByXref(xref));
    if (at == QPoint(-1, -1)) {
      ADD_FAILURE() << "no link to " << xref;
      return;
    }
    MouseClick(e->viewport(), at);
  }
  // Builds the name template from the editor's part buttons (0 surname, 1 birth surname, 2 first name,
  // 3 patronymic) and applies it.
  void ApplyTemplate(std::vector<int> parts) {
    form_->SpeedButton38Click();
    for (int part : parts) form_->NamePartButton(part)->click();
    form_->TemplateApplyButton()->click();
  }
  void OpenEmptyTree() {
    const QString empty = dir_.filePath(QStringLiteral("empty.ged"));
    QFile f(empty);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("0 HEAD\n1 CHAR UTF-8\n0 TRLR\n");
    f.close();
    form_->OpenDataFiles(empty);
  }
  QString Path() const { return path_; }
  void WriteRun() {
    TToolsPage* tools = form_->Page<TToolsPage>();
    tools->ComboBox4->setCurrentIndex(gtSurnameCase);
    tools->Button5->click();
  }

  // Everything that shows the current person shows `xref` ("" for nobody: no row, an empty card).
  void ExpectShown(const char* xref) {
    const std::int64_t person = *xref ? ByXref(xref) : 0;
    ASSERT_TRUE(!*xref || person > 0) << xref;
    // The person the reports and tools work on.
    EXPECT_EQ(form_->CurrentPerson(), person);
    // The grid's highlighted row.
    const QModelIndexList selected = form_->PersonGrid()->selectionModel()->selectedRows();
    if (person == 0) {
      EXPECT_TRUE(selected.isEmpty());
    } else {
      ASSERT_EQ(selected.size(), 1);
      EXPECT_EQ(selected.first().data().toString(), TheModel().aIndi[size_t(person)].FIO1);
    }
    // The record counter: the highlighted row's place among the rows shown.
    const int place = selected.isEmpty() ? 0 : selected.first().row() + 1;
    EXPECT_EQ(form_->RecordCounterText().trimmed(),
              QStringLiteral("%1/%2").arg(place).arg(form_->PersonGrid()->model()->rowCount()));
    // The card, as one drawn now for that person.
    QTextDocument fresh;
    TPersonCard card;
    TPersonCardOptions o;
    o.IdGedcom = Card()->CheckBoxIDgedcom->isChecked();
    PersInfo(TheModel(), person, o, fresh, card);
    EXPECT_EQ(CardPieces(*Card()->RichEdit5->document()), CardPieces(fresh));
    if (person > 0)
      EXPECT_TRUE(Card()->RichEdit5->toPlainText().startsWith(TheModel().aIndi[size_t(person)].FIO1 + u'\n'));
    else
      EXPECT_TRUE(Card()->RichEdit5->toPlainText().isEmpty());
  }

 protected:
  void SetUp() override { path_ = dir_.filePath(QStringLiteral("family.ged")); }
  static void MouseClick(QWidget* w, const QPoint& at) {
    const QPointF p(at), g(w->mapToGlobal(at));
    QMouseEvent press(QEvent::MouseButtonPress, p, g, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, p, g, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QApplication::sendEvent(w, &release);
  }

  QString path_;
};

// In the tree: I1 Иван, I2 Мария (his wife), their sons I3 Сергей and I6 Пётр (dead); I4 Анна, Сергей's
// wife, and their daughter I5 Ольга; I7 Олег (dead), a stranger. By name the list starts with Олег (I7),
// and its living rows with Иван (I1).
struct Relocation {
  const char* name;
  std::function<void(CardFollows&)> before, move;
  const char* shown;  // the person current after the move, "" for nobody
};

TEST_F(CardFollows, EverythingThatShowsTheCurrentPersonFollowsEveryRelocation) {
  const auto none = [](CardFollows&) {};
  const std::vector<Relocation> cases = {
      {"\"Живые\" ticked", [](CardFollows& t) { t.Go("@I5@"); },
       [](CardFollows& t) { t.W().LivingOnlyBox()->click(); }, "@I5@"},
      {"\"Живые\" unticked",
       [](CardFollows& t) {
         t.W().LivingOnlyBox()->click();
         t.Go("@I5@");
       },
       [](CardFollows& t) { t.W().LivingOnlyBox()->click(); }, "@I5@"},
      {"\"Живые\" ticked on a dead person", [](CardFollows& t) { t.Go("@I6@"); },
       [](CardFollows& t) { t.W().LivingOnlyBox()->click(); }, "@I1@"},
      {"\"Фавориты\" ticked",
       [](CardFollows& t) {
         t.Root("@I5@");
         t.Go("@I4@");
       },
       [](CardFollows& t) { t.W().FavouritesOnlyBox()->click(); }, "@I4@"},
      {"\"Фавориты\" ticked on a person without a mark",
       [](CardFollows& t) {
         t.Root("@I5@");
         t.Go("@I7@");
       },
       [](CardFollows& t) { t.W().FavouritesOnlyBox()->click(); }, "@I1@"},
      {"\"Фавориты\" unticked",
       [](CardFollows& t) {
         t.Root("@I5@");
         t.W().FavouritesOnlyBox()->click();
         t.Go("@I4@");
       },
       [](CardFollows& t) { t.W().FavouritesOnlyBox()->click(); }, "@I4@"},
      {"\"Фавориты\" ticked without a root", none, [](CardFollows& t) { t.W().FavouritesOnlyBox()->click(); },
       ""},
      {"the name filter narrows the list",
       [](CardFollows& t) {
         t.Go("@I4@");
         t.W().FilterButton()->click();
       },
       [](CardFollows& t) { t.W().SearchField()->setText(QStringLiteral("петрова")); }, "@I2@"},
      {"the name filter finds nobody", [](CardFollows& t) { t.W().FilterButton()->click(); },
       [](CardFollows& t) { t.W().SearchField()->setText(QStringLiteral("нет такого")); }, ""},
      {"the name filter switched off",
       [](CardFollows& t) {
         t.W().FilterButton()->click();
         t.W().SearchField()->setText(QStringLiteral("петрова"));
         t.Go("@I5@");
       },
       [](CardFollows& t) { t.W().FilterButton()->click(); }, "@I5@"},
      {"the incremental search", none,
       [](CardFollows& t) { t.W().SearchField()->setText(QStringLiteral("сидорова")); }, "@I4@"},
      {"the root command under \"Фавориты\" hides the old marks",
       [](CardFollows& t) {
         t.Root("@I5@");
         t.W().FavouritesOnlyBox()->click();
         t.Go("@I3@");
       },
       [](CardFollows& t) { t.W().SpeedButton2Click(); }, "@I3@"},
      {"the root cleared under \"Фавориты\"",
       [](CardFollows& t) {
         t.Root("@I5@");
         t.W().FavouritesOnlyBox()->click();
         t.Go("@I4@");
       },
       [](CardFollows& t) { t.W().RootField()->findChild<QAction*>(QStringLiteral("Edit18Clear"))->trigger(); },
       ""},
      {"the root cleared",
       [](CardFollows& t) {
         t.Root("@I5@");
         t.Go("@I3@");
       },
       [](CardFollows& t) { t.W().RootField()->findChild<QAction*>(QStringLiteral("Edit18Clear"))->trigger(); },
       "@I3@"},
      {"the automatic root choice",
       [](CardFollows& t) {
         t.W().AncestorMarksBox()->setChecked(true);
         t.Go("@I7@");
       },
       [](CardFollows& t) { t.W().N1Click(0); }, "@I5@"},
      {"the automatic root choice under \"Фавориты\"",
       [](CardFollows& t) {
         t.Root("@I1@");
         t.W().FavouritesOnlyBox()->click();
         t.Go("@I1@");
       },
       [](CardFollows& t) { t.W().N1Click(0); }, "@I5@"},
      {"a sort by the birth date", [](CardFollows& t) { t.Go("@I4@"); }, [](CardFollows& t) { t.ClickTitle(1); },
       "@I4@"},
      {"a sort by the name, descending", [](CardFollows& t) { t.Go("@I4@"); },
       [](CardFollows& t) { t.ClickTitle(0); }, "@I4@"},
      {"\"Перечитать\"", [](CardFollows& t) { t.Go("@I4@"); },
       [](CardFollows& t) { t.W().ReloadButton()->click(); }, "@I4@"},
      {"\"Перечитать\" under \"Живые\"",
       [](CardFollows& t) {
         t.W().LivingOnlyBox()->click();
         t.Go("@I4@");
       },
       [](CardFollows& t) { t.W().ReloadButton()->click(); }, "@I4@"},
      {"a file opened", [](CardFollows& t) { t.Go("@I4@"); },
       [](CardFollows& t) { t.W().OpenDataFiles(t.Path()); }, "@I7@"},
      {"a file opened with a root", [](CardFollows& t) { t.Root("@I5@"); t.Go("@I4@"); },
       [](CardFollows& t) { t.W().OpenDataFiles(t.Path()); }, "@I5@"},
      {"a file opened under \"Живые\"",
       [](CardFollows& t) {
         t.W().LivingOnlyBox()->click();
         t.Go("@I4@");
       },
       [](CardFollows& t) { t.W().OpenDataFiles(t.Path()); }, "@I1@"},
      {"a file without persons opened", [](CardFollows& t) { t.Go("@I4@"); },
       [](CardFollows& t) { t.OpenEmptyTree(); }, ""},
      {"the read after a write run", [](CardFollows& t) { t.Go("@I4@"); }, [](CardFollows& t) { t.WriteRun(); },
       "@I4@"},
      {"the read after a write run under the name filter",
       [](CardFollows& t) {
         t.W().FilterButton()->click();
         t.W().SearchField()->setText(QStringLiteral("петрова"));
         t.Go("@I5@");
       },
       [](CardFollows& t) { t.WriteRun(); }, "@I5@"},
      {"a click on a row", [](CardFollows& t) { t.Go("@I1@"); }, [](CardFollows& t) { t.ClickGridRow("@I4@"); },
       "@I4@"},
      {"a key down", [](CardFollows& t) { t.Go("@I1@"); },
       [](CardFollows& t) { t.PressKey(t.W().PersonGrid(), Qt::Key_Down); }, "@I6@"},
      {"a link of the card", [](CardFollows& t) { t.Go("@I5@"); },
       [](CardFollows& t) { t.ClickCardLinkTo("@I3@"); }, "@I3@"},
      {"a new name template", [](CardFollows& t) { t.Go("@I4@"); },
       [](CardFollows& t) { t.ApplyTemplate({2, 0}); }, "@I4@"},
      {"a new name template under the name filter",
       [](CardFollows& t) {
         t.W().FilterButton()->click();
         t.W().SearchField()->setText(QStringLiteral("петрова"));
         t.Go("@I5@");
       },
       [](CardFollows& t) { t.ApplyTemplate({2}); }, ""},
  };
  for (const Relocation& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Start());
    c.before(*this);
    c.move(*this);
    QApplication::processEvents();
    ExpectShown(c.shown);
  }
}

}  // namespace
