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

// options: the tool's options before the file (--without-index-check).
inline FirstLoad FirstLoadOf(const QString& path, const QStringList& options = {}) {
  QProcess p;
  p.start(QStringLiteral(TREVOLAN_LOAD_FIGURES), QStringList(options) << path);
  if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return {};
  const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
  const auto figure = [&out](const char* name) {
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("\\b%1=([0-9.]+)").arg(QLatin1String(name))).match(out);
    return m.hasMatch() ? m.captured(1).toDouble() : -1.0;
  };
  return {figure("first_time_s"), figure("first_cpu_s")};
}

// The median first load of `runs` fresh processes as the counters "first_load_s" and "first_cpu_s"
// (prefix + those names when a prefix is given), beside the benchmark's repeated loads.
inline void CountFirstLoad(benchmark::State& state, const QString& path, int runs = 3, const QStringList& options = {},
                           const std::string& prefix = {}) {
  std::vector<double> wall, cpu;
  for (int r = 0; r < runs; ++r) {
    const FirstLoad f = FirstLoadOf(path, options);
    if (f.seconds < 0) continue;
    wall.push_back(f.seconds);
    cpu.push_back(f.cpuSeconds);
  }
  if (wall.empty()) {
    state.counters[prefix + "first_load_s"] = -1;
    return;
  }
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  state.counters[prefix + "first_load_s"] = wall[wall.size() / 2];
  state.counters[prefix + "first_cpu_s"] = cpu[cpu.size() / 2];
}

// The cost of the ".at4" reader's index check in first loads: `runs` fresh processes with the check and
// `runs` without it, in turns (so that both meet the same load of the machine); the difference of the two
// medians as a share of the median with the check: "check_share" (wall) and "check_cpu_share" (processor
// time), with "nocheck_first_load_s" beside.
inline void CountIndexCheckShare(benchmark::State& state, const QString& path, int runs = 5) {
  std::vector<double> with, without, withCpu, withoutCpu;
  for (int r = 0; r < runs; ++r) {
    const FirstLoad a = FirstLoadOf(path);
    const FirstLoad b = FirstLoadOf(path, {QStringLiteral("--without-index-check")});
    if (a.seconds <= 0 || b.seconds <= 0) continue;
    with.push_back(a.seconds), without.push_back(b.seconds);
    withCpu.push_back(a.cpuSeconds), withoutCpu.push_back(b.cpuSeconds);
  }
  if (with.empty()) {
    state.counters["check_share"] = -1;
    return;
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double w = median(with), wo = median(without), c = median(withCpu), co = median(withoutCpu);
  state.counters["nocheck_first_load_s"] = wo;
  state.counters["check_share"] = (w - wo) / w;
  state.counters["check_cpu_share"] = c > 0 ? (c - co) / c : -1;
}

}  // namespace benchload
