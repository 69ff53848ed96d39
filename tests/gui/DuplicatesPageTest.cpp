// The duplicate search page of the main window: its controls and their saving, a search of the planted
// duplicates from the page's button and from "Выполнить", the gauge, the output commands, and a list too long
// to be kept, told in each language with advice the page can follow.
#include "tests/gui/WindowFixture.h"
#include "app/window/FormSettings.h"
#include "app/core/Model.h"
#include "app/window/DuplicatesPage.h"
#include "app/window/Unit1.h"
#include "platform/qt/Dialogs.h"
#include "platform/qt/PageSink.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

class DuplicatesPageTest : public guitest::WindowFixture {
 protected:
  void SetUp() override { MakeWindow(); }
  void Open(const QString& file) { WindowFixture::Open(file, 0); }
  TDuplicatesPage* Page() const { return form_->Page<TDuplicatesPage>(); }
  QString Text() const { return Page()->RichEdit4->toPlainText(); }
};

const QString kPlanted = QStringLiteral(TREVOLAN_SOURCE_DIR "/tests/data/reports/duplicates/planted.ged");

TEST_F(DuplicatesPageTest, ControlsWithTheirDefaultsAreSaved) {
  TDuplicatesPage* p = Page();
  ASSERT_NE(p, nullptr);
  struct Weight {
    QCheckBox* check;
    QSpinBox* spin;
    int value;
  };
  for (const Weight& w : {Weight{p->CheckBox41, p->SpinEdit6, 10}, Weight{p->CheckBox48, p->SpinEdit13, 5},
                          Weight{p->CheckBox46, p->SpinEdit11, 10}, Weight{p->CheckBox42, p->SpinEdit7, 10},
                          Weight{p->CheckBox43, p->SpinEdit8, 7}, Weight{p->CheckBox44, p->SpinEdit9, 6},
                          Weight{p->CheckBox45, p->SpinEdit10, 5}}) {
    SCOPED_TRACE(w.spin->objectName().toStdString());
    EXPECT_TRUE(w.check->isChecked());
    EXPECT_EQ(w.spin->value(), w.value);
    EXPECT_EQ(w.spin->minimum(), 1);
    EXPECT_EQ(w.spin->maximum(), 10);
    EXPECT_TRUE(IsPersistedControl(w.check));
    EXPECT_TRUE(IsPersistedControl(w.spin));
  }
  EXPECT_EQ(p->SpinEdit12->value(), 75);
  EXPECT_EQ(p->SpinEdit12->minimum(), 10);
  EXPECT_EQ(p->SpinEdit12->singleStep(), 5);
  EXPECT_EQ(p->RadioGroup5->ItemIndex(), 0);
  EXPECT_TRUE(p->RadioButton3->isChecked());
  for (QWidget* w : std::initializer_list<QWidget*>{p->CheckBox73, p->CheckBox74, p->RadioGroup5, p->SpinEdit12,
                                                    p->CheckBox47, p->CheckBox49, p->RadioButton3, p->RadioButton4,
                                                    p->RadioButton5, p->RadioButton6})
    EXPECT_TRUE(IsPersistedControl(w)) << w->objectName().toStdString();
  EXPECT_EQ(form_->findChild<QWidget*>(QStringLiteral("RichEdit4")), p->RichEdit4);
}

TEST_F(DuplicatesPageTest, SearchFromTheButtonShowsThePageAndTheMatches) {
  Open(kPlanted);
  TDuplicatesPage* p = Page();
  p->CheckBox73->setChecked(false);
  p->CheckBox74->setChecked(false);
  p->RadioButton6->setChecked(true);
  p->SpeedButton35->click();
  EXPECT_TRUE(form_->IsCurrentPage(p->Tab()));
  const QString text = Text();
  EXPECT_TRUE(text.startsWith(QStringLiteral("Соколов Иван Петрович (12.03.1850-1910)\n - Соколов Иван Петрович "
                                             "(12.03.1850-) (10+10+7+6+1=34/38) = 90.8%\n")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral(" = 91.9%")));
  EXPECT_TRUE(text.contains(QStringLiteral("\nTime: ")));
  EXPECT_TRUE(p->Gauge2->isHidden());
  EXPECT_TRUE(form_->PrintButton()->isEnabled());
  EXPECT_TRUE(form_->SaveButton()->isEnabled());
  EXPECT_FALSE(form_->Busy());
}

TEST_F(DuplicatesPageTest, RunCommandSearchesForTheCurrentPerson) {
  Open(kPlanted);
  TDuplicatesPage* p = Page();
  p->CheckBox73->setChecked(false);
  p->CheckBox74->setChecked(false);
  std::int64_t third = 0;
  for (std::int64_t i = 1; i <= TheModel().PersonCount(); ++i)
    if (TheModel().aIndi[std::size_t(i)].INDI == u"@I3@") third = i;
  ASSERT_TRUE(form_->LocatePerson(third));
  form_->ShowPage(p->Tab());
  form_->ToolButton3Click();
  // The current person is paired with the persons before him too.
  const QStringList lines = Text().split(u'\n');
  ASSERT_EQ(lines.size(), 4);
  EXPECT_EQ(lines[0], QStringLiteral("Соколов Иван Петрович (1853-)"));
  EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" = 86.1%")));
  EXPECT_TRUE(lines[2].endsWith(QStringLiteral(" = 86.1%")));
  EXPECT_TRUE(lines[3].startsWith(QStringLiteral("Time: ")));
}

TEST_F(DuplicatesPageTest, StopButtonEndsTheSearch) {
  Open(kPlanted);
  TDuplicatesPage* p = Page();
  p->RadioButton6->setChecked(true);
  p->CheckBox73->setChecked(false);
  p->CheckBox74->setChecked(false);
  // "Прервать" is pressed while the search processes events (its first gauge step).
  QTimer::singleShot(0, form_.get(), [this] {
    ASSERT_TRUE(form_->StopButton()->isEnabled());
    form_->StopButton()->click();
  });
  p->SpeedButton35->click();
  EXPECT_TRUE(Text().startsWith(QStringLiteral("Time: "))) << Text().toStdString();  // no pair written
  EXPECT_FALSE(form_->StopButton()->isEnabled());
  EXPECT_FALSE(form_->Busy());
  // The next search runs in full.
  p->SpeedButton35->click();
  EXPECT_TRUE(Text().contains(QStringLiteral(" = 90.8%")));
}

TEST_F(DuplicatesPageTest, SavesThePaneAsRichText) {
  Open(kPlanted);
  TDuplicatesPage* p = Page();
  p->RadioButton6->setChecked(true);
  p->SpinEdit12->setValue(45);
  p->SpeedButton35->click();
  const QString file = dir_.filePath(QStringLiteral("dupl.rtf"));
  dialogs_->saves.push_back({file, 1});
  p->Save();
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(f.readAll().startsWith("{\\rtf1"));
}

// More matching pairs than a search keeps (460 men of one name: 105,570 pairs): the page shows no pair but
// the message with the count found and the threshold, the window is free again, and a search at a higher
// threshold runs as usual.
TEST_F(DuplicatesPageTest, ATooLongListIsToldNotShown) {
  const QString tree = dir_.filePath(QStringLiteral("alike.ged"));
  {
    QFile f(tree);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QByteArray text = "0 HEAD\n1 CHAR UTF-8\n";
    for (int i = 1; i <= 460; ++i)
      text += "0 @I" + QByteArray::number(i) + "@ INDI\n1 NAME Иван Петрович /Соколов/\n1 SEX M\n";
    text += "0 TRLR\n";
    ASSERT_EQ(f.write(text), text.size());
  }
  Open(tree);
  TDuplicatesPage* p = Page();
  p->RadioButton6->setChecked(true);
  p->CheckBox73->setChecked(false);
  p->CheckBox74->setChecked(false);
  p->SpinEdit12->setValue(50);
  p->SpeedButton35->click();
  const QStringList lines = Text().split(u'\n');
  ASSERT_EQ(lines.size(), 2) << Text().toStdString();
  const QRegularExpressionMatch said = QRegularExpression(QStringLiteral(
      "^Поиск остановлен: найдено уже (\\d+) пар, а список вмещает не больше 100000\\. Поднимите порог "
      "«Показывать с % выше» \\(сейчас 50%\\)\\.$")).match(lines[0]);
  ASSERT_TRUE(said.hasMatch()) << lines[0].toStdString();
  EXPECT_GT(said.captured(1).toLongLong(), 100000);
  EXPECT_LE(said.captured(1).toLongLong(), 460 * 459 / 2);
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Time: ")));
  EXPECT_TRUE(p->Gauge2->isHidden());
  EXPECT_FALSE(form_->Busy());
  p->SpinEdit12->setValue(85);
  p->SpeedButton35->click();
  EXPECT_TRUE(Text().startsWith(QStringLiteral("Time: "))) << Text().left(200).toStdString();
}

// A list too long to keep is told in the window's language, in red, and its advice names a control of the
// page by the caption the user sees and can be followed there: below the highest threshold, to raise the
// threshold; at the highest, where 460 men of one name and one birth and death date all match at 100%, to
// search the current person only (which then lists his 459 doubles).
class DuplicatesTooManyTold : public guitest::ShownWindowFixture, public ::testing::WithParamInterface<const char*> {
 protected:
  void TearDown() override {
    ShownWindowFixture::TearDown();
    TheModel().Reset();
  }
};

TEST_P(DuplicatesTooManyTold, TheAdviceNamesAControlTheUserCanChange) {
  const QString file = QLatin1String(GetParam());
  if (!file.isEmpty()) {
    QDir(dir_.path()).mkdir(QStringLiteral("LNG"));
    const QString to = dir_.filePath(QStringLiteral("LNG/") + file);
    ASSERT_TRUE(QFile::copy(QStringLiteral(TREVOLAN_SOURCE_DIR "/LNG/") + file, to));
    QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  }
  TForm1& f = Show();
  f.SetDialogs(std::make_unique<platform::TFakeDialogs>());
  if (!file.isEmpty()) f.LanguageBox()->setCurrentIndex(f.LanguageBox()->findText(file));
  TDuplicatesPage* p = f.Page<TDuplicatesPage>();
  const auto* thresholdLabel = p->Tab()->findChild<QLabel*>(QStringLiteral("ThresholdLabel"));
  ASSERT_NE(thresholdLabel, nullptr);
  struct Case {
    bool dated;
    int threshold;
    bool raise;  // the advice: raise the threshold; else search the current person only
  };
  for (const Case c : {Case{false, 50, true}, Case{true, kDuplicateTopThreshold, false}}) {
    SCOPED_TRACE(c.threshold);
    const QString tree = dir_.filePath(QStringLiteral("alike%1.ged").arg(c.threshold));
    {
      QFile out(tree);
      ASSERT_TRUE(out.open(QIODevice::WriteOnly));
      QByteArray text = "0 HEAD\n1 CHAR UTF-8\n";
      for (int i = 1; i <= 460; ++i) {
        text += "0 @I" + QByteArray::number(i) + "@ INDI\n1 NAME Иван Петрович /Соколов/\n1 SEX M\n";
        if (c.dated) text += "1 BIRT\n2 DATE 1 JAN 1900\n1 DEAT\n2 DATE 2 FEB 1970\n";
      }
      text += "0 TRLR\n";
      ASSERT_EQ(out.write(text), text.size());
    }
    f.OpenDataFiles(tree);
    ASSERT_EQ(TheModel().PersonCount(), 460);
    p->RadioButton6->setChecked(true);
    p->CheckBox73->setChecked(false);
    p->CheckBox74->setChecked(false);
    p->SpinEdit12->setValue(c.threshold);
    p->SpeedButton35->click();
    const QTextBlock first = p->RichEdit4->document()->firstBlock();
    const QString said = first.text();
    EXPECT_EQ(first.begin().fragment().charFormat().foreground().color(), QColor(Qt::red)) << said.toStdString();
    const QString advice = c.raise ? thresholdLabel->text() : p->RadioButton3->text();
    EXPECT_TRUE(said.contains(advice)) << said.toStdString() << " | " << advice.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("100000"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("%1%").arg(c.threshold))) << said.toStdString();
    if (c.raise) {
      EXPECT_LT(p->SpinEdit12->value(), p->SpinEdit12->maximum());
    } else {
      // The advice followed: the current person's doubles, one line of his and one of each double's.
      p->RadioButton3->setChecked(true);
      p->SpeedButton35->click();
      const QString list = p->RichEdit4->toPlainText();
      EXPECT_EQ(list.count(QStringLiteral(" = 100%")), 459) << list.left(300).toStdString();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, DuplicatesTooManyTold, ::testing::Values("", "English.lng", "Ukrainian.lng"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           const std::string name = info.param;
                           return name.empty() ? std::string("Russian") : name.substr(0, name.find('.'));
                         });

}  // namespace
