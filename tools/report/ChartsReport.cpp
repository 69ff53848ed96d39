// trevolan-report chart words, as the scheme and fan pages build them with their designed options
// (any option control by name with --set):
//   ancestors FILE --person ID      the ancestor scheme's node lines, one per line, indented by a tab per level
//   descendants FILE --person ID    the descendant scheme's node lines, likewise
//   fan FILE OUT --person ID [--descendants] [--generations N] [--type N]
//                                   the fan chart saved at full size as the page saves it (format by OUT's extension)
//   tree FILE OUT --person ID [--descendants] [--pages portrait|landscape]
//                                   the scheme's tree picture saved in one file (BMP, JPG or PNG by OUT's extension),
//                                   or cut into numbered page-sized files as the scheme pages' split saves do
#include "tools/report/ReportCommand.h"

#include "app/charts/Ancestors.h"
#include "app/charts/ChartFiles.h"
#include "app/charts/Descendants.h"
#include "app/charts/FanChart.h"
#include "platform/qt/PictureFile.h"
#include "tools/report/OutputFile.h"

#include <algorithm>
#include <stdexcept>

namespace {

// Starts from TAncestorTextOptions' own defaults and overrides a field only when --set names its
// control, because ctx.Bool returns `def` for an absent name. A value that is not a Boolean raises
// ReportUsageError (exit 2) before any scheme is built.
TAncestorTextOptions AncestorOptions(const ReportContext& ctx) {
  TAncestorTextOptions o;
  o.FullName = ctx.Bool(QStringLiteral("CheckBox60"), o.FullName);
  o.Surname = ctx.Bool(QStringLiteral("CheckBox61"), o.Surname);
  o.BirthSurname = ctx.Bool(QStringLiteral("CheckBox62"), o.BirthSurname);
  o.Brackets = ctx.Bool(QStringLiteral("CheckBox63"), o.Brackets);
  o.FirstName = ctx.Bool(QStringLiteral("CheckBox64"), o.FirstName);
  o.Patronymic = ctx.Bool(QStringLiteral("CheckBox65"), o.Patronymic);
  o.YearsLife = ctx.Bool(QStringLiteral("CheckBox66"), o.YearsLife);
  o.DatesLife = ctx.Bool(QStringLiteral("CheckBox67"), o.DatesLife);
  o.BirthPlace = ctx.Bool(QStringLiteral("CheckBox70"), o.BirthPlace);
  return o;
}

// The two radio-group indices are clamped into 0..3 before the casts, so --set RadioGroup16=7
// becomes 3 and -2 becomes 0 instead of an error. Only a non-integer raises ReportUsageError.
// Labels are taken as given, so --set Edit3= yields an empty label rather than the default.
TDescendantOptions DescendantOptions(const ReportContext& ctx) {
  TDescendantOptions o;
  o.Numbering = static_cast<TNumbering>(std::clamp(ctx.Int(QStringLiteral("RadioGroup16"), 0), 0, 3));
  o.Filter = static_cast<TLineFilter>(std::clamp(ctx.Int(QStringLiteral("RadioGroup6"), 0), 0, 3));
  o.PersonNote = ctx.Bool(QStringLiteral("CheckBox17"), o.PersonNote);
  o.EventPlace = ctx.Bool(QStringLiteral("CheckBox18"), o.EventPlace);
  o.EventNote = ctx.Bool(QStringLiteral("CheckBox16"), o.EventNote);
  o.DeathCause = ctx.Bool(QStringLiteral("CheckBox14"), o.DeathCause);
  o.BirthLabel = ctx.Text(QStringLiteral("Edit3"), o.BirthLabel);
  o.MarrLabel = ctx.Text(QStringLiteral("Edit4"), o.MarrLabel);
  o.DeathLabel = ctx.Text(QStringLiteral("Edit5"), o.DeathLabel);
  return o;
}

// ctx.person is an index into aIndi in which 0 means none; main leaves it 0 when the model holds
// nothing past slot 0, so a tree without persons ends here as a usage error.
std::int64_t Person(const ReportContext& ctx) {
  if (ctx.person <= 0) throw ReportUsageError(QStringLiteral("the file has no person to start from"));
  return ctx.person;
}

// Builds the nodes with the scheme's own routine for the chosen direction, passing the person as
// its decimal index (index 12 gives "12"), and flattens them with TreeRows. The person list filled
// alongside is discarded; only the nodes feed the rows. The text words and the tree picture share
// this path, so they show the same rows.
std::vector<TTreeRow> SchemeRows(const ReportContext& ctx, bool descendants) {
  TTreeNodes nodes;
  const QString current = QString::number(Person(ctx));
  if (descendants) {
    std::vector<TPers2> list;
    SxPotGedcom(ctx.model, list, nodes, current, DescendantOptions(ctx));
  } else {
    TAncestorList list;
    SxPrGedcom(ctx.model, list, nodes, current, true, AncestorOptions(ctx), 1);
  }
  return TreeRows(nodes);
}

int RunAncestors(ReportContext& ctx) {
  if (!ctx.args.isEmpty()) throw ReportUsageError(QStringLiteral("ancestors takes no further argument"));
  // TreeText's "\r\n" line ends become "\n", so every printed line ends with a single newline.
  ctx.out << TreeText(SchemeRows(ctx, false)).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return 0;
}

int RunDescendants(ReportContext& ctx) {
  if (!ctx.args.isEmpty()) throw ReportUsageError(QStringLiteral("descendants takes no further argument"));
  ctx.out << TreeText(SchemeRows(ctx, true)).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return 0;
}

// Exactly one positional argument after FILE is accepted, and it is checked before any drawing. A
// folder, the input tree itself or a bare ".png" therefore fails before the chart costs time.
QString OutputFile(const ReportContext& ctx, const char* word) {
  if (ctx.args.size() != 1) throw ReportUsageError(QStringLiteral("%1 needs one output file").arg(QLatin1String(word)));
  CheckOutputFile(ctx.args[0], ctx.file);
  return ctx.args[0];
}

// The extension is the text after the last dot, lowercased: "Fan.Chart.JPEG" gives "jpeg", which
// maps to Jpeg. A name without a dot yields the whole name, for example "chart", which matches
// nothing and is a usage error.
platform::TPictureFormat FormatOf(const QString& fileName) {
  const QString ext = fileName.section(QLatin1Char('.'), -1).toLower();
  if (ext == u"bmp") return platform::TPictureFormat::Bmp;
  if (ext == u"jpg" || ext == u"jpeg") return platform::TPictureFormat::Jpeg;
  if (ext == u"png") return platform::TPictureFormat::Png;
  throw ReportUsageError(QStringLiteral("%1: the picture is saved as .bmp, .jpg or .png").arg(fileName));
}

// Output name and format are checked first, then every option, then the direction's list is filled
// and drawn on an image canvas. The label is printed only after the picture was written.
int RunFan(ReportContext& ctx) {
  const QString out = OutputFile(ctx, "fan");
  const platform::TPictureFormat format = FormatOf(out);
  TFanOptions o;
  // --descendants forces direction 1. Otherwise ComboBox12 decides, defaulting to 0, and any value
  // other than 0 or 1 is rejected.
  o.Direction = ctx.Has(QStringLiteral("--descendants")) ? 1 : ctx.Int(QStringLiteral("ComboBox12"), 0);
  if (o.Direction != 0 && o.Direction != 1) throw ReportUsageError(QStringLiteral("ComboBox12 is 0..1"));
  // Every value is range-checked like the other words' options: a usage message, no picture.
  const auto ranged = [](int v, int low, int high, const char* name) {
    if (v < low || v > high) throw ReportUsageError(QStringLiteral("%1 is %2..%3").arg(QLatin1String(name)).arg(low).arg(high));
    return v;
  };
  // The word's own option wins over --set, whose value in turn replaces the default. For example,
  // --set SpinEdit1=5 --generations 10 gives 10, --set alone gives 5, and neither gives 8; the
  // result must lie in 2..13.
  o.Generations = ranged(ctx.IntOption(QStringLiteral("--generations"), ctx.Int(QStringLiteral("SpinEdit1"), 8)), 2, 13,
                         "--generations (SpinEdit1)");
  o.FanType = ranged(ctx.IntOption(QStringLiteral("--type"), ctx.Int(QStringLiteral("ComboBox8"), 0)), 0, 4, "--type (ComboBox8)");
  o.Auto = ctx.Bool(QStringLiteral("CheckBox82"), o.Auto);
  o.Coloring = ranged(ctx.Int(QStringLiteral("ComboBox7"), o.Coloring), 0, 2, "ComboBox7");
  o.Orientation = ranged(ctx.Int(QStringLiteral("ComboBox6"), o.Orientation), 0, 2, "ComboBox6");
  o.Surname = ctx.Bool(QStringLiteral("CheckBox1"), o.Surname);
  o.BirthSurname = ctx.Bool(QStringLiteral("CheckBox2"), o.BirthSurname);
  o.NameBrackets = ctx.Bool(QStringLiteral("CheckBox9"), o.NameBrackets);
  o.FirstName = ctx.Bool(QStringLiteral("CheckBox3"), o.FirstName);
  o.Patronymic = ctx.Bool(QStringLiteral("CheckBox4"), o.Patronymic);
  o.Years = ctx.Bool(QStringLiteral("CheckBox5"), o.Years);
  o.Dates = ctx.Bool(QStringLiteral("CheckBox6"), o.Dates);
  o.DateBrackets = ctx.Bool(QStringLiteral("CheckBox10"), o.DateBrackets);
  const QString current = QString::number(Person(ctx));
  TAncestorList ancestors;
  TFanList descendants;
  // Only the list for the chosen direction is filled; the other stays empty but is still passed to
  // fanChart. The descendant list takes its Auto, Generations and FanType from the checked
  // options.
  if (o.Direction == 0) {
    FillTree(ctx.model, ancestors, current, 1);
  } else {
    TFanListOptions lo;
    lo.Auto = o.Auto;
    lo.Generations = o.Generations;
    lo.FanType = o.FanType;
    FillTree2(ctx.model, descendants, current, lo);
  }
  TFanLayout layout;
  layout.SetRunningSums(o.Direction);
  platform::TImageCanvas picture;
  const TFanResult r = fanChart(o.Direction, o, layout, ancestors.aPers, descendants, picture);
  // Nothing drawn means no file is written and exit 1.
  if (!r.Drawn) throw std::runtime_error("nothing to draw for this person");
  platform::TSaveError why;
  const QString error = platform::WritePicture(out, format, picture.Image(), &why);
  // The typed save error is preferred when set; otherwise the text returned by WritePicture is
  // used. Both go through SaveFailedMessage, so the wording matches the program's.
  if (!error.isEmpty())
    throw std::runtime_error((why ? SaveFailedMessage(out, why) : SaveFailedMessage(out, error)).toStdString());
  ctx.out << r.Label << '\n';
  return 0;
}

// FormatOf runs here only for its check, rejecting an unsupported extension before the scheme is
// built; WriteTreePicture receives the file name itself.
int RunTree(ReportContext& ctx) {
  const QString out = OutputFile(ctx, "tree");
  FormatOf(out);
  const QString pages = ctx.Option(QStringLiteral("--pages"));
  if (!pages.isEmpty() && pages != u"portrait" && pages != u"landscape")
    throw ReportUsageError(QStringLiteral("--pages is portrait or landscape"));
  // Without --pages the picture goes to one file; portrait or landscape cuts it into numbered page
  // files.
  const TSplit split = pages.isEmpty() ? TSplit::None : pages == u"portrait" ? TSplit::Portrait : TSplit::Landscape;
  QString message;
  const bool written = WriteTreePicture(SchemeRows(ctx, ctx.Has(QStringLiteral("--descendants"))), out, split, message);
  // WriteTreePicture's own message becomes the error text, which gives exit 1.
  if (!written) throw std::runtime_error(message.toStdString());
  return 0;
}

// These static objects register their words before main runs. Those without `draws` run in a plain
// core application; fan and tree pass true, declare their value and flag options, and so get the
// offscreen GUI application their drawing needs.
const ReportRegistration kAncestors{"ancestors", "ancestors FILE --person ID", &RunAncestors};
const ReportRegistration kDescendants{"descendants", "descendants FILE --person ID", &RunDescendants};
const ReportRegistration kFan{"fan", "fan FILE OUT --person ID [--descendants] [--generations N] [--type N]", &RunFan,
                              {"--generations", "--type"}, {"--descendants"}, true};
const ReportRegistration kTree{"tree", "tree FILE OUT --person ID [--descendants] [--pages portrait|landscape]", &RunTree,
                               {"--pages"}, {"--descendants"}, true};

}  // namespace
