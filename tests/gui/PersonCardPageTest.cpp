// The person card page of the main window on the sample tree: the card follows every move of the person
// list, its links move the list, "ID Gedcom" redraws it, and it saves as RTF with its picture.
#include "tests/gui/WindowFixture.h"
#include "app/core/Model.h"
#include "app/window/PersonCardPage.h"
#include "app/window/Unit1.h"
#include "platform/qt/Dialogs.h"
#include "platform/qt/PageSink.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextFragment>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using guitest::ByXref;
using guitest::kSample;

class PersonCardPage : public guitest::WindowFixture {
 protected:
  void SetUp() override {
    MakeWindow();
    ASSERT_NO_FATAL_FAILURE(Open(kSample, 20));
    form_->show();
    form_->ReportTabs()->setCurrentWidget(Page()->Tab());
    QApplication::processEvents();
  }
  TPersonCardPage* Page() const { return form_->Page<TPersonCardPage>(); }
  QString Text() const { return Page()->RichEdit5->toPlainText(); }
  // The viewport point in the middle of the link to person p.
  QPoint LinkPoint(std::int64_t p) const { return guitest::LinkPoint(Page()->RichEdit5, p); }
  void Click(const QPoint& pos) {
    QWidget* vp = Page()->RichEdit5->viewport();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(pos), vp->mapToGlobal(QPointF(pos)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(pos), vp->mapToGlobal(QPointF(pos)), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &press);
    QApplication::sendEvent(vp, &release);
  }
};

TEST_F(PersonCardPage, FollowsEveryMoveOfTheList) {
  for (const char* x : {"@I1@", "@I5@", "@I20@", "@I40@"}) {
    const std::int64_t p = ByXref(x);
    ASSERT_TRUE(form_->LocatePerson(p));
    EXPECT_TRUE(Text().startsWith(TheModel().aIndi[size_t(p)].FIO1 + QLatin1Char('\n'))) << x;
  }
  Page()->CheckBoxIDgedcom->setChecked(true);
  EXPECT_TRUE(Text().contains(QStringLiteral("(@I40@ %1)").arg(ByXref("@I40@"))));
  Page()->CheckBoxIDgedcom->setChecked(false);
  EXPECT_FALSE(Text().contains(QStringLiteral("@I40@")));
}

TEST_F(PersonCardPage, ALinkClickMovesTheListAndTheCardFollows) {
  const std::int64_t son = ByXref("@I5@");
  const std::int64_t father = ByXref("@I1@");
  ASSERT_TRUE(form_->LocatePerson(son));
  const QPoint at = LinkPoint(father);
  ASSERT_GE(at.x(), 0);
  // The hand shows over a link and not over a label.
  QMouseEvent move(QEvent::MouseMove, QPointF(at), Page()->RichEdit5->viewport()->mapToGlobal(QPointF(at)), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(Page()->RichEdit5->viewport(), &move);
  EXPECT_EQ(Page()->RichEdit5->viewport()->cursor().shape(), Qt::PointingHandCursor);
  Page()->RichEdit5MouseMove(QPoint(2, 2));
  EXPECT_NE(Page()->RichEdit5->viewport()->cursor().shape(), Qt::PointingHandCursor);

  Click(at);
  EXPECT_EQ(form_->CurrentPerson(), father);
  EXPECT_TRUE(Text().startsWith(TheModel().aIndi[size_t(father)].FIO1 + QLatin1Char('\n')));
  // And back down through a child's line.
  const QPoint child = LinkPoint(son);
  ASSERT_GE(child.x(), 0);
  Click(child);
  EXPECT_EQ(form_->CurrentPerson(), son);
}

// Opening a tree places the list on the first row, then on the kept root, then on the kept search text
// (and a reload, last, on the person it stood on): the card is drawn once, for the person the list ends
// on, not for each step on the way.
TEST_F(PersonCardPage, OpeningATreeDrawsTheCardOnceForThePersonTheListEndsOn) {
  ASSERT_TRUE(form_->LocatePerson(ByXref("@I5@")));
  form_->SpeedButton2Click();
  ASSERT_FALSE(form_->RootField()->text().isEmpty());
  const std::int64_t searched = ByXref("@I20@");
  form_->SearchField()->setText(TheModel().aIndi[size_t(searched)].FIO1);
  ASSERT_EQ(form_->CurrentPerson(), searched);
  // Each drawing starts by emptying the card.
  const auto drawings = [this](const std::function<void()>& run) {
    int draws = 0;
    const QMetaObject::Connection counting = QObject::connect(
        Page()->RichEdit5->document(), &QTextDocument::contentsChange,
        [&draws](int from, int removed, int) { draws += from == 0 && removed > 1 ? 1 : 0; });
    run();
    QObject::disconnect(counting);
    return draws;
  };
  EXPECT_EQ(drawings([this] { form_->OpenDataFiles(kSample); }), 1);
  EXPECT_EQ(form_->CurrentPerson(), searched);
  EXPECT_TRUE(Text().startsWith(TheModel().aIndi[size_t(searched)].FIO1 + QLatin1Char('\n')));

  const std::int64_t kept = ByXref("@I40@");
  ASSERT_TRUE(form_->LocatePerson(kept));
  EXPECT_EQ(drawings([this] { form_->ToolButton6Click(); }), 1);
  EXPECT_EQ(form_->CurrentPerson(), kept);
  EXPECT_TRUE(Text().startsWith(TheModel().aIndi[size_t(kept)].FIO1 + QLatin1Char('\n')));
}

TEST_F(PersonCardPage, SavesTheCardWithItsPicture) {
  ASSERT_TRUE(form_->LocatePerson(ByXref("@I20@")));
  const QString rtf = dir_.filePath(QStringLiteral("card.rtf"));
  dialogs_->saves.push_back({rtf, 1});
  form_->ToolButton2Click();
  QFile f(rtf);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  EXPECT_TRUE(bytes.contains("{\\pict\\pngblip\\picw600\\pich220"));
  EXPECT_TRUE(bytes.contains("\\ul"));
}

}  // namespace
