/*
 * Checks the files that the export words write and words the file layer's faults as the tool's
 * English messages. Words call CheckOutputFile before building anything. Both OutputFaultText
 * overloads end in one SaveFailedText call, the spreadsheet library's fault and errno being mapped
 * to a TSaveError first. ToolMessageText supplies the texts; main also installs it as the charts'
 * translator, so picture saves use the same wording.
 */
#include "tools/report/OutputFile.h"

#include "app/charts/ChartFiles.h"
#include "app/reports/WorkbookExport.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <stdexcept>

void CheckOutputFile(const QString& out, const QString& input) {
  // Rejects a name that is only an extension. ".png" has an empty completeBaseName, whereas
  // ".a.png" has ".a" and passes this test.
  if (QFileInfo(out).fileName().startsWith(QLatin1Char('.')) && QFileInfo(out).completeBaseName().isEmpty())
    throw std::runtime_error(QStringLiteral("%1: the output file needs a name before its extension").arg(out).toStdString());
  try {
    // Both paths are converted with QFile::encodeName to the local 8-bit form CheckTargetFile
    // takes. Its EZxZipGen fault and errno are rethrown as std::runtime_error carrying the tool's
    // message.
    CheckTargetFile(QFile::encodeName(out).toStdString(), QFile::encodeName(input).toStdString());
  } catch (const EZxZipGen& e) {
    throw std::runtime_error(OutputFaultText(e.Fault(), e.Errno(), out).toStdString());
  }
}

QString OutputFaultText(const platform::TSaveError& why, const QString& out) {
  // One message for every file that was not written, as the pictures' and the program's.
  return platform::SaveFailedText(ToolMessageText, out, why);
}

// Maps the library fault and errno to a TSaveError, so both overloads share one message rule.
QString OutputFaultText(TZxFileFault fault, int err, const QString& out) { return OutputFaultText(SaveErrorOf(fault, err), out); }

// Looks the key up linearly in the table and returns the first match decoded from UTF-8. Any other
// key returns `def` unchanged. The %s placeholders stay in the returned text for the caller to
// fill.
QString ToolMessageText(const QString& key, const QString& def) {
  static const struct {
    const char* key;
    const char* text;
  } kTexts[] = {
      {"SaveFailed", "Could not save the file:"},
      {"SaveNotRegular", "it is not a regular file"},
      {"SaveSameAsInput", "it is the file of the open family tree, which was not changed"},
      {"SaveNotWritten", "the file was not written"},
      {"PictureTooLarge", "a picture of %s x %s pixels is larger than picture viewers open: save it split into pages"},
      {"PictureTooLargeFor", "a picture of %s x %s pixels is too large for a %s file"},
      {"PicturePagesTooLarge", "the picture's pages (%s x %s pixels) are larger than picture viewers open"},
      {"UnknownPictureType", "Unknown picture file type (BMP, JPG or PNG):"},
      {"DuplicatesTooMany", "the duplicate search stopped: it had found %s pairs already, and the list holds no more "
                            "than %s. Raise the threshold SpinEdit12 (now %s%%)"},
      {"DuplicatesTooManyAtTop", "the duplicate search stopped: it had found %s pairs already, and the list holds no "
                                 "more than %s, with the threshold SpinEdit12 at its highest already (%s%%). Search "
                                 "for one person: --set RadioButton3=1 --person ID"},
      {"DuplicatesNoMemory", "there is not enough memory for the duplicate search. Raise the threshold SpinEdit12 "
                             "(now %s%%)"},
      {"DuplicatesNoMemoryAtTop", "there is not enough memory for the duplicate search, with the threshold SpinEdit12 "
                                  "at its highest already (%s%%). Close other programs or search for one person: "
                                  "--set RadioButton3=1 --person ID"},
      {"DuplicatesFailed", "the duplicate search failed: %s"},
  };
  for (const auto& t : kTexts)
    if (key == QLatin1String(t.key)) return QString::fromUtf8(t.text);
  return def;
}
