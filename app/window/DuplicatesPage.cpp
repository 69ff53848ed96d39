/*
 * Builds the duplicate-search page: a create button with a hidden gauge, weighted field check
 * boxes, a choice of name comparison, report-content options and a rich-text output pane. Options
 * turns the state of those widgets into a TDuplicateOptions. FindDoubleGedcom passes those options
 * to the free ::FindDoubleGedcom together with the current person, the output document, a
 * translation callback and a throttled progress callback. The search runs only when a TLongRun
 * starts, and the gauge is visible only while that one search lasts.
 */
#include "app/window/DuplicatesPage.h"
#include "app/window/PageControls.h"

#include "app/core/Model.h"

#include <QGridLayout>
#include <algorithm>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// Creates, names, checks, help-keys and lays out a radio button in one call. All four buttons made
// with it share the content group box as parent, so Qt's automatic exclusivity keeps at most one
// of them checked.
QRadioButton* AddRadio(QWidget* parent, QLayout* layout, const QString& name, const QString& caption,
                       const QString& key, bool checked) {
  auto* r = new QRadioButton(caption, parent);
  r->setObjectName(name);
  r->setChecked(checked);
  platform::SetHelpKeyword(r, key);
  layout->addWidget(r);
  return r;
}

}  // namespace

void TDuplicatesPage::Build() {
  QWidget* page = Tab();
  auto* main = new QHBoxLayout(page);
  auto* left = new QVBoxLayout;
  main->addLayout(left);

  auto* bar = new QHBoxLayout;
  left->addLayout(bar);
  SpeedButton35 = new QToolButton(page);
  SpeedButton35->setObjectName(QStringLiteral("SpeedButton35"));
  SpeedButton35->setText(QStringLiteral("Создать"));
  platform::SetHelpKeyword(SpeedButton35, QStringLiteral("Create"));
  bar->addWidget(SpeedButton35);
  Gauge2 = new QProgressBar(page);
  Gauge2->setObjectName(QStringLiteral("Gauge2"));
  Gauge2->setTextVisible(false);
  Gauge2->setFixedHeight(8);
  Gauge2->hide();
  bar->addWidget(Gauge2, 3);
  bar->addStretch(1);  // keeps the button at the left while the gauge is hidden

  // The fields compared and their weights (1..10); the parents' weights follow from the person's.
  auto* fields = new QGroupBox(QStringLiteral("Анализируемые данные и их вес"), page);
  fields->setObjectName(QStringLiteral("FieldsAnalysBox"));
  platform::SetHelpKeyword(fields, QStringLiteral("FieldsAnalys"));
  platform::SetControlTag(fields, 1);
  auto* grid = new QGridLayout(fields);
  // Each row pairs a check box with its weight spin box. The pointer members point at the page's
  // own fields, so the loop below fills those fields in.
  struct Row {
    QCheckBox** check;
    const char* checkName;
    const char* caption;
    const char* key;
    QSpinBox** spin;
    const char* spinName;
    int weight;
  };
  // Default weights per field, for example 10 for men's surnames and 5 for women's. Every spin box
  // is limited to the range 1 to 10 by the loop.
  const Row rows[] = {
      {&CheckBox41, "CheckBox41", "Фамилия у мужчин", "SurnameMen", &SpinEdit6, "SpinEdit6", 10},
      {&CheckBox48, "CheckBox48", "Фамилия у женщин", "SurnameWomen", &SpinEdit13, "SpinEdit13", 5},
      {&CheckBox46, "CheckBox46", "(Девичья фамилия)", "MaidenSurname", &SpinEdit11, "SpinEdit11", 10},
      {&CheckBox42, "CheckBox42", "Имя", "FirstName", &SpinEdit7, "SpinEdit7", 10},
      {&CheckBox43, "CheckBox43", "Отчество", "Patronymic", &SpinEdit8, "SpinEdit8", 7},
      {&CheckBox44, "CheckBox44", "Дата рождения", "BirthDate", &SpinEdit9, "SpinEdit9", 6},
      {&CheckBox45, "CheckBox45", "Дата смерти", "DeathDate", &SpinEdit10, "SpinEdit10", 5},
  };
  // After the seven rows the counter stands at 7, so Father and Mother go on rows 7 and 8 of
  // column 0, with no spin box beside them.
  int row = 0;
  for (const Row& r : rows) {
    *r.check = MakeCheck(fields, QString::fromLatin1(r.checkName), QString::fromUtf8(r.caption),
                         QString::fromLatin1(r.key), true);
    *r.spin = MakeSpin(fields, QString::fromLatin1(r.spinName), 1, 10, r.weight);
    grid->addWidget(*r.check, row, 0);
    grid->addWidget(*r.spin, row, 1);
    ++row;
  }
  CheckBox73 = MakeCheck(fields, QStringLiteral("CheckBox73"), QStringLiteral("Отец"), QStringLiteral("Father"), true);
  CheckBox74 = MakeCheck(fields, QStringLiteral("CheckBox74"), QStringLiteral("Мать"), QStringLiteral("Mother"), true);
  grid->addWidget(CheckBox73, row, 0);
  grid->addWidget(CheckBox74, row + 1, 0);
  left->addWidget(fields);

  RadioGroup5 = new platform::TRadioGroup(page, QStringLiteral("RadioGroup5"));
  RadioGroup5->setTitle(QStringLiteral("Разновидности ФИО"));
  platform::SetHelpKeyword(RadioGroup5, QStringLiteral("TypeCompNames"));
  RadioGroup5->SetItems({QStringLiteral("Точное сравнение"), QStringLiteral("Учитывать похожесть")});
  // Index 0 is exact comparison. Options treats only index 1 as similarity.
  RadioGroup5->SetItemIndex(0);
  left->addWidget(RadioGroup5);

  auto* content = new QGroupBox(QStringLiteral("Содержимое отчета"), page);
  content->setObjectName(QStringLiteral("ContentReportBox"));
  platform::SetHelpKeyword(content, QStringLiteral("ContentReport"));
  platform::SetControlTag(content, 1);
  auto* cl = new QVBoxLayout(content);
  auto* threshold = new QHBoxLayout;
  cl->addLayout(threshold);
  auto* label = new QLabel(QStringLiteral("Показывать с % выше"), content);
  label->setObjectName(QStringLiteral("ThresholdLabel"));
  platform::SetHelpKeyword(label, QStringLiteral("ShowAbovePercent"));
  threshold->addWidget(label);
  // The threshold runs from 10 up to kDuplicateTopThreshold and starts at 75.
  SpinEdit12 = MakeSpin(content, QStringLiteral("SpinEdit12"), 10, kDuplicateTopThreshold, 75, 5);
  threshold->addWidget(SpinEdit12);
  threshold->addStretch();
  CheckBox47 = MakeCheck(content, QStringLiteral("CheckBox47"), QStringLiteral("Исключать братьев/сестер"),
                         QStringLiteral("ExcludeSiblings"), true);
  CheckBox49 = MakeCheck(content, QStringLiteral("CheckBox49"), QStringLiteral("Детализировать расчет"),
                         QStringLiteral("DetailCalculation"), true);
  cl->addWidget(CheckBox47);
  cl->addWidget(CheckBox49);
  RadioButton3 = AddRadio(content, cl, QStringLiteral("RadioButton3"), QStringLiteral("Только текущая персона"),
                          QStringLiteral("OnlyCurrentPerson"), true);
  RadioButton4 = AddRadio(content, cl, QStringLiteral("RadioButton4"), QStringLiteral("Включать мужчин"),
                          QStringLiteral("IncludeMen"), false);
  RadioButton5 = AddRadio(content, cl, QStringLiteral("RadioButton5"), QStringLiteral("Включать женщин"),
                          QStringLiteral("IncludeWomen"), false);
  RadioButton6 = AddRadio(content, cl, QStringLiteral("RadioButton6"), QStringLiteral("Включать всех"),
                          QStringLiteral("IncludeAll"), false);
  left->addWidget(content);
  left->addStretch();

  RichEdit4 = new platform::TRichEdit(page, QStringLiteral("RichEdit4"));
  main->addWidget(RichEdit4, 1);

  connect(SpeedButton35, &QToolButton::clicked, this, [this] { RunCommand(host(), [this] { SpeedButton35Click(); }); });
}

TDuplicateOptions TDuplicatesPage::Options() const {
  TDuplicateOptions o;
  o.SurnameMen = CheckBox41->isChecked();
  o.SurnameMenWeight = SpinEdit6->value();
  o.SurnameWomen = CheckBox48->isChecked();
  o.SurnameWomenWeight = SpinEdit13->value();
  o.Maiden = CheckBox46->isChecked();
  o.MaidenWeight = SpinEdit11->value();
  o.FirstName = CheckBox42->isChecked();
  o.FirstNameWeight = SpinEdit7->value();
  o.Patronymic = CheckBox43->isChecked();
  o.PatronymicWeight = SpinEdit8->value();
  o.Birth = CheckBox44->isChecked();
  o.BirthWeight = SpinEdit9->value();
  o.Death = CheckBox45->isChecked();
  o.DeathWeight = SpinEdit10->value();
  o.Father = CheckBox73->isChecked();
  o.Mother = CheckBox74->isChecked();
  // Index 1 is "Учитывать похожесть". Any other index, including -1 when nothing is selected,
  // gives exact comparison.
  o.Similarity = RadioGroup5->ItemIndex() == 1;
  o.Threshold = SpinEdit12->value();
  o.ExcludeSiblings = CheckBox47->isChecked();
  o.Details = CheckBox49->isChecked();
  // The buttons are tested from "all" downwards, and CurrentOnly results when none of the other
  // three is checked. For example, with RadioButton5 checked the result is Women.
  o.Who = RadioButton6->isChecked()   ? TDuplicateWho::All
          : RadioButton5->isChecked() ? TDuplicateWho::Women
          : RadioButton4->isChecked() ? TDuplicateWho::Men
                                      : TDuplicateWho::CurrentOnly;
  return o;
}

void TDuplicatesPage::SpeedButton35Click() {
  // The page is shown first, so its output pane is visible while the search writes into it.
  host().ShowPage(Tab());
  FindDoubleGedcom();
}

void TDuplicatesPage::FindDoubleGedcom() {
  // Nothing happens unless the long run starts. run stays alive until the method returns, covering
  // the whole search.
  TLongRun run(host());
  if (!run.Started()) return;
  TBusyCursor busy;
  Gauge2->setValue(0);
  Gauge2->show();
  // The gauges move and pending events are processed every few milliseconds rather than after every
  // record: "Прервать" and Esc stay live, and a search over many persons is not slowed by repainting.
  QElapsedTimer sinceEvents;
  sinceEvents.start();
  // Passes only the first call (position 0), any call with position at or past the maximum, and
  // other calls made at least 20 ms after the last update. For example, calls 5 ms and 12 ms after
  // an update are dropped, while one at 21 ms goes through and restarts the timer. Both values are
  // clamped into int range for the QProgressBar.
  const auto progress = [this, &sinceEvents](std::int64_t position, std::int64_t maximum) {
    if (position != 0 && position < maximum && sinceEvents.elapsed() < 20) return;
    sinceEvents.restart();
    Gauge2->setMaximum(int(std::clamp<std::int64_t>(maximum, 0, INT32_MAX)));
    Gauge2->setValue(int(std::clamp<std::int64_t>(position, 0, INT32_MAX)));
    host().Progress(position, maximum);
  };
  // Texts written into the report are looked up in the host's current language, with def as the
  // fallback.
  const auto translate = [this](const QString& key, const QString& def) { return host().Lang(key, def); };
  ::FindDoubleGedcom(host().model(), Options(), host().CurrentPerson(), RichEdit4->document(), translate, progress);
  // The gauge is hidden again once the search returns, whether it finished or was stopped.
  Gauge2->hide();
  host().OutputReady();
}
