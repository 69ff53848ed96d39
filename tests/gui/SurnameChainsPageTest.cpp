// The surname chains page of the main window: the chain options shown only for the whole chain, the
// report of the current person from the page's button and from "Выполнить", the paragraph spacing.
#include "tests/gui/WindowFixture.h"
#include "app/window/FormSettings.h"
#include "app/core/Model.h"
#include "app/window/SurnameChainsPage.h"
#include "app/window/Unit1.h"
#include "platform/qt/Dialogs.h"
#include "platform/qt/PageSink.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTextBlock>

#include <gtest/gtest.h>

#include <memory>

namespace {

using guitest::kSample;

// Each test starts on the sample tree with the person whose record is @I120@ made current, so the
// page's reports are about that person.
class SurnameChainsPageTest : public guitest::WindowFixture {
 protected:
  void SetUp() override {
    MakeWindow();
    ASSERT_NO_FATAL_FAILURE(Open(kSample, 20));
    // Person records are numbered from 1 to PersonCount inclusive. If no record matches, nothing
    // is located and the person current after Open stays current.
    for (std::int64_t i = 1; i <= TheModel().PersonCount(); ++i) {
      if (TheModel().aIndi[std::size_t(i)].INDI == u"@I120@") {
        ASSERT_TRUE(form_->LocatePerson(i));
      }
    }
  }
  TSurnameChainsPage* Page() const { return form_->Page<TSurnameChainsPage>(); }
};

// The whole-chain report for @I120@ gives one paragraph per chain. Each chain runs from the
// current person back through the ancestors (birth years 1955, 1922; 1927 down to 1782), then
// closes with its bracketed figures and places.
const QString kLines = QStringLiteral(
    "Ветров Андрей (Тверь 1955), Тимофей Ильич (Москва 1922-1984) (2/33; 1955-1922) (Тверь ; Москва )\n"
    "Северцева Ирина Павловна (Ветрова) (Серпухов 1927-1977), Павел Петрович (Серпухов 1895-1946), Пётр Петрович "
    "(Орёл 1860-1925), Пётр Васильевич (Москва 1834-1905), Василий Петрович (Рязань 1807-1852), Пётр Никитич "
    "(д. Ольховка, Алексинский уезд 1782-1823) (6/29; 1927-1782) (Серпухов ; Орёл ; Москва ; Рязань ; д. Ольховка, "
    "Алексинский уезд )");

TEST_F(SurnameChainsPageTest, ChainOptionsOnlyForTheWholeChain) {
  TSurnameChainsPage* p = Page();
  form_->show();
  // Item 1 is the default and shows the chain options. SetItemIndex is followed by a direct call
  // to RadioGroup15Click, and only after that call is the panel expected hidden.
  EXPECT_EQ(p->RadioGroup15->ItemIndex(), 1);
  EXPECT_TRUE(p->ChainPanel->isVisibleTo(p->Tab()));
  p->RadioGroup15->SetItemIndex(0);
  p->RadioGroup15Click();
  EXPECT_FALSE(p->ChainPanel->isVisibleTo(p->Tab()));
  EXPECT_EQ(p->UpDown1->Position(), 2);
  EXPECT_EQ(p->Edit8->text(), QStringLiteral("2"));
  // Every one of these controls must be one whose state is saved with the settings.
  for (QWidget* w : std::initializer_list<QWidget*>{p->RadioGroup15, p->CheckBox28, p->CheckBox29, p->CheckBox27,
                                                    p->CheckBox69, p->CheckBox50, p->CheckBox68, p->CheckBox31,
                                                    p->CheckBox26, p->CheckBox30, p->UpDown1, p->CheckBox40})
    EXPECT_TRUE(IsPersistedControl(w)) << w->objectName().toStdString();
}

TEST_F(SurnameChainsPageTest, ReportOfTheCurrentPersonFromTheButtonAndTheRunCommand) {
  TSurnameChainsPage* p = Page();
  // The page's button both switches to the page and writes the report, which then enables
  // printing.
  p->SpeedButton24->click();
  EXPECT_TRUE(form_->IsCurrentPage(p->Tab()));
  EXPECT_EQ(p->RichEdit3->toPlainText(), kLines);
  EXPECT_TRUE(form_->PrintButton()->isEnabled());
  for (QTextBlock b = p->RichEdit3->document()->begin(); b.isValid(); b = b.next())
    EXPECT_EQ(b.blockFormat().topMargin(), 10);
  // The text is cleared so the next report can only have come from ToolButton3Click. With
  // CheckBox68 on and item 0, each chain shrinks to a numbered line with its surname and bracketed
  // figures.
  p->RichEdit3->clear();
  p->CheckBox68->setChecked(true);
  p->RadioGroup15->SetItemIndex(0);
  form_->ToolButton3Click();
  EXPECT_EQ(p->RichEdit3->toPlainText(), QStringLiteral("1-0. Ветров  (2/33; 1955-1922) (Тверь ; Москва )\n2-1. "
                                                        "Северцева  (6/29; 1927-1782) (Серпухов ; Орёл ; Москва ; "
                                                        "Рязань ; д. Ольховка, Алексинский уезд )"));
}

}  // namespace
