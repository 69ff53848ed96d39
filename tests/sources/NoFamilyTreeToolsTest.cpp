// The headless commands on a ".ged" file that holds no family tree (empty, random bytes): each says so
// and exits non-zero, and nothing is written or printed as if an empty tree had been read.
#include "ToolProcess.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#if defined(TREVOLAN_DUMP) && defined(TREVOLAN_REPORT) && defined(TREVOLAN_EDIT)

namespace {

using Result = TToolRun;

Result RunTool(const char* program, const QStringList& args) { return RunToolProcess(QString::fromUtf8(program), args); }

TEST(NoFamilyTreeTools, EveryCommandSaysTheFileHoldsNone) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QByteArray noise(2048, '\0');
  std::uint64_t seed = 3;
  for (char& c : noise) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    c = char(seed >> 56);
  }
  for (const auto& [name, bytes] : {std::pair{"empty.ged", QByteArray()}, std::pair{"noise.ged", noise}}) {
    SCOPED_TRACE(name);
    const QString path = dir.filePath(QString::fromLatin1(name));
    {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(bytes);
    }
    const QString out = dir.filePath(QStringLiteral("out.csv"));
    const struct {
      const char* program;
      QStringList args;
    } runs[] = {
        {TREVOLAN_DUMP, {path}},
        {TREVOLAN_REPORT, {QStringLiteral("places"), path}},
        {TREVOLAN_REPORT, {QStringLiteral("csv"), path, out}},
        {TREVOLAN_EDIT, {QStringLiteral("surnames"), path}},
    };
    for (const auto& r : runs) {
      SCOPED_TRACE(r.program);
      const Result got = RunTool(r.program, r.args);
      EXPECT_NE(got.code, 0);
      EXPECT_TRUE(got.out.isEmpty()) << got.out.toStdString();
      EXPECT_TRUE(got.err.contains(path)) << got.err.toStdString();
      EXPECT_TRUE(got.err.contains(QStringLiteral("не содержит семейного дерева"))) << got.err.toStdString();
    }
    EXPECT_FALSE(QFile::exists(out));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), bytes);  // the file stays as it was
  }
}

}  // namespace

#endif
