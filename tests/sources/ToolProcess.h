// Runs one of the command-line tools for a test and keeps what it said.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <vector>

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

// The runs of a command, each with its arguments, a few processes at a time.
inline std::vector<TToolRun> RunToolProcesses(const QString& program, const std::vector<QStringList>& args) {
  constexpr std::size_t kAtOnce = 4;
  std::vector<TToolRun> out(args.size());
  for (std::size_t from = 0; from < args.size(); from += kAtOnce) {
    const std::size_t to = std::min(args.size(), from + kAtOnce);
    std::vector<std::unique_ptr<QProcess>> running;
    for (std::size_t i = from; i < to; ++i) {
      running.push_back(std::make_unique<QProcess>());
      running.back()->start(program, args[i]);
    }
    for (std::size_t i = from; i < to; ++i) {
      QProcess& p = *running[i - from];
      // As RunToolProcess: no exit code for a program that did not start or did not end in time.
      const bool finished = p.waitForFinished(120000);
      out[i] = {finished && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
                QString::fromUtf8(p.readAllStandardError())};
    }
  }
  return out;
}
