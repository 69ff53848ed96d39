// The first load of a family tree in a fresh process, as a user meets it when opening a file, for the
// load benchmarks: their own iterations repeat the load in one process, where memory taken from the
// system by an earlier load is reused and the file's pages are warm in the engine's objects. Runs
// trevolan-load-figures (bench/sources/load) once per call on the file and gives its first load's wall
// and processor time; -1 when the tool could not run.
#pragma once

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace benchload {

struct FirstLoad {
  double seconds = -1, cpuSeconds = -1;
};

inline FirstLoad FirstLoadOf(const QString& path) {
  QProcess p;
  p.start(QStringLiteral(TREVOLAN_LOAD_FIGURES), {path});
  if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return {};
  const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
  const auto figure = [&out](const char* name) {
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("\\b%1=([0-9.]+)").arg(QLatin1String(name))).match(out);
    return m.hasMatch() ? m.captured(1).toDouble() : -1.0;
  };
  return {figure("first_time_s"), figure("first_cpu_s")};
}

// The median first load of `runs` fresh processes as the counters "first_load_s" and "first_cpu_s",
// beside the benchmark's repeated loads.
inline void CountFirstLoad(benchmark::State& state, const QString& path, int runs = 3) {
  std::vector<double> wall, cpu;
  for (int r = 0; r < runs; ++r) {
    const FirstLoad f = FirstLoadOf(path);
    if (f.seconds < 0) continue;
    wall.push_back(f.seconds);
    cpu.push_back(f.cpuSeconds);
  }
  if (wall.empty()) {
    state.counters["first_load_s"] = -1;
    return;
  }
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  state.counters["first_load_s"] = wall[wall.size() / 2];
  state.counters["first_cpu_s"] = cpu[cpu.size() / 2];
}

}  // namespace benchload
