// Runs one of the command-line tools for a test and keeps what it said.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

struct TToolRun {
  int code = -1;  // -1: the tool did not start, did not end within two minutes, or crashed
  QByteArray out;
  QString err;
};

inline TToolRun RunToolProcess(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  // A program that did not start, or did not end in time, has no exit code: QProcess would say 0.
  const bool finished = p.waitForFinished(120000);
  return {finished && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
          QString::fromUtf8(p.readAllStandardError())};
}
