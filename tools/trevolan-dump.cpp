// trevolan-dump FILE: loads a family tree through the door the window uses (sources/readers/FamilyTreeFile.h:
// the reader chosen by the last three letters of the name) and prints the canonical text of the model
// (see app/core/ModelDump.h). Exits 1 with a message when the file cannot be read or its type has no
// reader or the text cannot be written to the standard output, 2 on wrong usage. Values the reader left out (damaged ones) are named on stderr; the tree
// read without them is printed and the exit is 0.
#include "app/core/ModelDump.h"
#include "sources/readers/FamilyTreeFile.h"
#include "StandardOutput.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <new>
#include <vector>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  // An option (--help among them) is no file to read: the usage answers it.
  if (args.size() != 2 || args[1].startsWith(QLatin1String("--"))) {
    std::fprintf(stderr, "usage: trevolan-dump FILE\n");
    return 2;
  }
  Model model;
  std::vector<TSkippedValue> skipped;
  try {
    if (!LoadFamilyTree(model, args[1], {}, QString::fromUtf16(kDefaultNameTemplate), &skipped)) {
      std::fprintf(stderr, "trevolan-dump: %s: not a file type this command reads\n", args[1].toUtf8().constData());
      return 1;
    }
  } catch (const EFamilyTreeRead& e) {
    std::fprintf(stderr, "trevolan-dump: %s\n", e.Message().toUtf8().constData());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "trevolan-dump: %s\n", e.what());
    return 1;
  }
  for (const TSkippedValue& v : skipped) std::fprintf(stderr, "trevolan-dump: %s\n", v.Message().toUtf8().constData());
  try {
    const QByteArray text = DumpModel(model).toUtf8();
    tools::WriteStandardOutput(text.constData(), std::size_t(text.size()));
  } catch (const std::bad_alloc&) {
    // The text of a large tree is held whole, twice while it is encoded: say so instead of aborting.
    std::fprintf(stderr, "trevolan-dump: not enough memory for the text of the tree\n");
    return 1;
  }
  return tools::FinishStandardOutput("trevolan-dump", 0);
}
