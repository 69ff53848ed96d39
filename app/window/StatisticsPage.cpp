/*
 * Builds the statistics tab: an options bar with grouping, event, year and name filters and sex, a
 * scale box, and a bar chart inside a scroll area. The Create button reaches StatGedcom through
 * RunCommand. StatGedcom reads the controls into TStatOptions through Options(), passes them with
 * the host's model and language lookup to the headless ::StatGedcom, and copies the bars and
 * subfooter it returns into Chart1. The scale spin box and the event group only resize the chart
 * inside the scroll area, and Print and Save draw Chart1 as a picture.
 */
#include "app/window/StatisticsPage.h"
#include "app/window/PageControls.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/charts/ChartOutput.h"
#include "app/core/Model.h"
#include "platform/qt/Dialogs.h"
#include "platform/qt/PictureFile.h"
#include "platform/qt/FlowLayout.h"

namespace {

// Makes a titled radio group under parent, fills it, places it in the caller's layout and selects
// its first item, so ItemIndex() is 0 rather than unset when Options() first reads it.
platform::TRadioGroup* AddRadio(QWidget* parent, QLayout* layout, const QString& name, const QString& title,
                                const QString& key, const QStringList& items) {
  auto* g = new platform::TRadioGroup(parent, name);
  g->setTitle(title);
  platform::SetHelpKeyword(g, key);
  g->SetItems(items);
  g->SetItemIndex(0);
  layout->addWidget(g);
  return g;
}

}  // namespace

void TStatisticsPage::Build() {
  QWidget* page = Tab();
  auto* layout = new QVBoxLayout(page);
  // The options live on a panel with a tag: the window keeps them in the settings file.
  auto* options = new QWidget(page);
  options->setObjectName(QStringLiteral("Panel27"));
  platform::SetControlTag(options, 1);
  auto* bar = new platform::TFlowLayout(options);
  bar->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(options);
  SpeedButton27 = new QToolButton(options);
  SpeedButton27->setObjectName(QStringLiteral("SpeedButton27"));
  SpeedButton27->setText(QStringLiteral("Создать"));
  SpeedButton27->setToolButtonStyle(Qt::ToolButtonTextOnly);
  platform::SetHelpKeyword(SpeedButton27, QStringLiteral("Create"));
  bar->addWidget(SpeedButton27);
  // Every group starts on item 0: by dates, births, all sexes.
  RadioGroup2 = AddRadio(options, bar, QStringLiteral("RadioGroup2"), QStringLiteral("Группировка"), QStringLiteral("StatGrouping"),
                         {QStringLiteral("По датам"), QStringLiteral("По годам"), QStringLiteral("По именам")});
  RadioGroup1 = AddRadio(options, bar, QStringLiteral("RadioGroup1"), QStringLiteral("События"), QStringLiteral("StatEvents"),
                         {QStringLiteral("Рождения"), QStringLiteral("Смерти")});

  auto* filters = new QGroupBox(QStringLiteral("Фильтр"), options);
  filters->setObjectName(QStringLiteral("GroupBox35"));
  platform::SetHelpKeyword(filters, QStringLiteral("StatFilter"));
  platform::SetControlTag(filters, 1);
  auto* grid = new QGridLayout(filters);
  // Year bounds and name filters are each a check box plus a value; Options() passes both the flag
  // and the value, whatever the flag's state.
  CheckBox35 = MakeCheck(filters, QStringLiteral("CheckBox35"), QStringLiteral("С "), QStringLiteral("YearFrom"));
  SpinEdit2 = MakeSpin(filters, QStringLiteral("SpinEdit2"), 0, 2050, 0);
  CheckBox36 = MakeCheck(filters, QStringLiteral("CheckBox36"), QStringLiteral("По"), QStringLiteral("YearTo"));
  SpinEdit3 = MakeSpin(filters, QStringLiteral("SpinEdit3"), -999999, 999999, 0);
  CheckBox37 = MakeCheck(filters, QStringLiteral("CheckBox37"), QStringLiteral("Имя"), QStringLiteral("FirstName"));
  Edit11 = new QLineEdit(filters);
  Edit11->setObjectName(QStringLiteral("Edit11"));
  CheckBox38 = MakeCheck(filters, QStringLiteral("CheckBox38"), QStringLiteral("Фамилия"), QStringLiteral("LastName"));
  Edit12 = new QLineEdit(filters);
  Edit12->setObjectName(QStringLiteral("Edit12"));
  grid->addWidget(CheckBox35, 0, 0);
  grid->addWidget(SpinEdit2, 0, 1);
  grid->addWidget(CheckBox36, 0, 2);
  grid->addWidget(SpinEdit3, 0, 3);
  grid->addWidget(CheckBox37, 1, 0);
  grid->addWidget(Edit11, 1, 1);
  grid->addWidget(CheckBox38, 1, 2);
  grid->addWidget(Edit12, 1, 3);
  bar->addWidget(filters);
  RadioGroup3 = AddRadio(options, bar, QStringLiteral("RadioGroup3"), QStringLiteral("Пол"), QStringLiteral("StatSex"),
                         {QStringLiteral("Все"), QStringLiteral("Мужчины"), QStringLiteral("Женщины")});

  // The scale is not kept: its box has no tag.
  auto* scaleBox = new QWidget(options);
  scaleBox->setObjectName(QStringLiteral("Panel4"));
  auto* scaleRow = new QHBoxLayout(scaleBox);
  auto* scale = new QLabel(QStringLiteral("Масштаб"), scaleBox);
  scale->setObjectName(QStringLiteral("Label27"));
  platform::SetHelpKeyword(scale, QStringLiteral("StatScale"));
  // The scale runs from 1 to 20 and starts at 1, where the chart just fills the viewport (see
  // SpinEdit4Change).
  SpinEdit4 = MakeSpin(scaleBox, QStringLiteral("SpinEdit4"), 1, 20, 1);
  scaleRow->addWidget(scale);
  scaleRow->addWidget(SpinEdit4);
  bar->addWidget(scaleBox);

  ScrollBox3 = new QScrollArea(page);
  ScrollBox3->setObjectName(QStringLiteral("ScrollBox3"));
  ScrollBox3->setWidgetResizable(true);
  // Created without a parent: setWidget makes the scroll area its parent and owner.
  Chart1 = new platform::TBarChart(nullptr, QStringLiteral("Chart1"));
  Chart1->SetBarColor(platform::ColorFromWin(7096576));
  ScrollBox3->setWidget(Chart1);
  layout->addWidget(ScrollBox3, 1);

  // Only the button goes through RunCommand; the scale change and the event choice call their
  // handlers directly.
  connect(SpeedButton27, &QToolButton::clicked, this, [this] { RunCommand(host(), [this] { SpeedButton27Click(); }); });
  connect(SpinEdit4, &QSpinBox::valueChanged, this, [this] { SpinEdit4Change(); });
  connect(RadioGroup1, &platform::TRadioGroup::ItemIndexChanged, this, [this] { RadioGroup1Click(); });
}

// Copies every option control into TStatOptions; the radio indexes are raw item numbers in the
// order Build added the items.
TStatOptions TStatisticsPage::Options() const {
  TStatOptions o;
  o.Grouping = RadioGroup2->ItemIndex();
  o.Event = RadioGroup1->ItemIndex();
  o.FromOn = CheckBox35->isChecked();
  o.From = SpinEdit2->value();
  o.ToOn = CheckBox36->isChecked();
  o.To = SpinEdit3->value();
  o.NamesOn = CheckBox37->isChecked();
  o.Names = Edit11->text();
  o.SurnamesOn = CheckBox38->isChecked();
  o.Surnames = Edit12->text();
  o.Sex = RadioGroup3->ItemIndex();
  return o;
}

void TStatisticsPage::SpeedButton27Click() {
  // Nothing starts while the host reports a running job; otherwise the statistics tab is brought
  // forward before the chart is rebuilt.
  if (host().Busy()) return;
  host().ShowPage(Tab());
  StatGedcom();
}

void TStatisticsPage::StatGedcom() {
  TBusyCursor busy;
  // Cleared before the build, so that a throw from ::StatGedcom leaves no subfooter of the
  // previous result under the chart.
  Chart1->SetSubFooter(QString());
  const TStatResult r = ::StatGedcom(host().model(), Options(),
                                     [this](const QString& key, const QString& def) { return host().Lang(key, def); });
  std::vector<platform::TBarChart::Bar> bars;
  bars.reserve(r.Bars.size());
  // Each result bar becomes a chart bar with the same X and label, its count widened to double.
  for (const TStatBar& b : r.Bars) bars.push_back({b.X, double(b.Count), b.Label});
  Chart1->SetBars(std::move(bars));
  Chart1->SetSubFooter(r.SubFooter);
  host().OutputReady();
}

void TStatisticsPage::SpinEdit4Change() {
  const int scale = SpinEdit4->value();
  // At 1 the scroll area sizes the chart to its viewport; above 1 it stops doing so and the chart
  // becomes scale times the viewport's width at the viewport's height, e.g. scale 3 in an 800×500
  // viewport gives 2400×500 and a horizontal scroll bar.
  if (scale <= 1) {
    ScrollBox3->setWidgetResizable(true);
  } else {
    ScrollBox3->setWidgetResizable(false);
    Chart1->resize(scale * ScrollBox3->viewport()->width(), ScrollBox3->viewport()->height());
  }
}

void TStatisticsPage::RadioGroup1Click() {
  // While a scale above 1 is in force, a change of event sets the chart back to the viewport's
  // size; the scroll area still does not resize it.
  if (!ScrollBox3->widgetResizable()) Chart1->resize(ScrollBox3->viewport()->width(), ScrollBox3->viewport()->height());
}

void TStatisticsPage::Print() {
  // The chart on a landscape page, drawn at a landscape page's proportions so that it fills the page.
  host().SetPrinterLandscape(true);
  PrintBitMap(Chart1->Picture(QSize(1100, 750), 2), host().Dialogs(), host().Printer());
}

void TStatisticsPage::Save() {
  // Always a BMP, the suffix appended to whatever name was chosen.
  QString name;
  int index = 1;
  if (!host().Dialogs().Save(kPictureSaveFilter, name, index)) return;
  const QString file = name + QStringLiteral(".bmp");
  platform::TSaveError why;
  // WritePicture returns empty text on success; on failure the structured TSaveError gives the
  // message when it is set, and the returned text is used otherwise.
  const QString error = platform::WritePicture(file, platform::TPictureFormat::Bmp, Chart1->Picture(), &why);
  if (!error.isEmpty()) host().Dialogs().Message(why ? SaveFailedMessage(file, why) : SaveFailedMessage(file, error));
}
