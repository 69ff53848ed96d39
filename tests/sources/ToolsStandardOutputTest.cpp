// The headless commands that print their results, with the standard output on a device that refuses
// every byte (/dev/full, as a full disk behind a redirection): each says so with the system's reason and
// exits non-zero, and the same run with a working output succeeds.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

#if defined(TREVOLAN_DUMP) && defined(TREVOLAN_REPORT) && defined(TREVOLAN_EDIT) && defined(NRD_SQL_PATH) && \
    defined(NRD_CHECK_PATH)

namespace {

struct ToolRun {
  int code = -1;
  QString err;
};

// Runs the program and waits up to two minutes; a non-empty output sends its standard output to
// that file. The exit code is -1 when it did not start, did not end in time, or crashed.
ToolRun Start(const char* program, const QStringList& args, const QString& output) {
  QProcess p;
  if (!output.isEmpty()) p.setStandardOutputFile(output);
  p.start(QString::fromUtf8(program), args);
  const bool finished = p.waitForFinished(120000);
  return {finished && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
          QString::fromUtf8(p.readAllStandardError())};
}

TEST(ToolsStandardOutput, EveryCommandSaysAFailedWriteOfItsResult) {
  if (!QFile::exists(QStringLiteral("/dev/full"))) GTEST_SKIP() << "this system has no /dev/full to refuse the output";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // A tree of one person with a birth place, for the three tree tools.
  const QString tree = dir.filePath(QStringLiteral("tree.ged"));
  {
    QFile f(tree);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("0 HEAD\n1 CHAR UTF-8\n0 @I1@ INDI\n1 NAME Ivan /petrov/\n1 BIRT\n2 PLAC Kyiv\n0 TRLR\n");
  }
  const QString db = dir.filePath(QStringLiteral("base.nrd"));
  // The database the two database tools read, made by one run whose output goes to a file; it must
  // exit with 0 before they run.
  ASSERT_EQ(Start(NRD_SQL_PATH, {db, QStringLiteral("--create"), QStringLiteral("CREATE TABLE T (a INTEGER)"),
                                 QStringLiteral("INSERT INTO T VALUES (1)")},
                  dir.filePath(QStringLiteral("made.txt")))
                .code,
            0);
  const struct {
    const char* program;
    QStringList args;
  } runs[] = {
      {TREVOLAN_DUMP, {tree}},
      {TREVOLAN_REPORT, {QStringLiteral("places"), tree}},
      {TREVOLAN_EDIT, {QStringLiteral("surnames"), tree}},
      {NRD_SQL_PATH, {db, QStringLiteral("SELECT * FROM T")}},
      {NRD_CHECK_PATH, {db}},
  };
  // A write to /dev/full fails with ENOSPC, so the message must carry the system's text for that
  // error.
  const QString reason = QString::fromLocal8Bit(std::strerror(ENOSPC));
  for (const auto& r : runs) {
    SCOPED_TRACE(r.program);
    // The run with a working output first: a failure under /dev/full then comes from the output
    // alone.
    const ToolRun good = Start(r.program, r.args, dir.filePath(QStringLiteral("out.txt")));
    EXPECT_EQ(good.code, 0) << good.err.toStdString();
    const ToolRun full = Start(r.program, r.args, QStringLiteral("/dev/full"));
    // Greater than 0, so a crash or a timeout (-1) fails as well as a silent success.
    EXPECT_GT(full.code, 0);
    EXPECT_TRUE(full.err.contains(QStringLiteral("cannot write the standard output: ") + reason)) << full.err.toStdString();
  }
}

}  // namespace

#endif
