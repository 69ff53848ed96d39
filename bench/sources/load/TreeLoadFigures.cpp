// trevolan-load-figures [--without-index-check] FILE [REPEAT]: loads a family tree through the door the window uses and prints the
// wall time of the fastest of REPEAT loads (default 1), the least processor time of them (user and system,
// all threads), both times of the first load alone, the persons and families read, and the peak resident
// memory of the process after the first load (what a user sees for one opened file) and after all of them.
// One process per measurement, so the peak belongs to this file alone; the figures of several sizes side
// by side show how a load grows. Later loads may reuse memory the first one took from the system, which
// only a small tree keeps between loads: the first load's figures compare sizes as a user meets them. On a
// busy machine the processor time varies less than the wall time: waiting for a core does not count.
// --without-index-check reads an ".at4" file without holding its indexes against its records, so that
// the cost of that check shows as the difference of the two loads (it then sees no damage).
#include "sources/readers/At4Reader.h"
#include "sources/readers/FamilyTreeFile.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <sys/resource.h>

namespace {

double PeakMegabytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

double ProcessorSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const bool withoutCheck = argc > 1 && std::strcmp(argv[1], "--without-index-check") == 0;
  if (withoutCheck) {
    --argc;
    ++argv;
  }
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: trevolan-load-figures [--without-index-check] FILE [REPEAT]\n");
    return 2;
  }
  const int repeat = argc == 3 ? std::max(1, std::atoi(argv[2])) : 1;
  const QString path = QString::fromLocal8Bit(argv[1]);
  if (withoutCheck && FamilyTreeType(path) != TFamilyTreeType::At4) {
    std::fprintf(stderr, "trevolan-load-figures: --without-index-check is for \".at4\" files\n");
    return 2;
  }
  std::unique_ptr<TDataModule2> dm;
  if (withoutCheck) dm = std::make_unique<TDataModule2>();
  const double before = PeakMegabytes();
  double best = 1e300, leastCpu = 1e300;
  std::int64_t persons = 0, families = 0;
  double first = 0, firstTime = 0, firstCpu = 0;
  for (int r = 0; r < repeat; ++r) {
    Model m;
    const double cpu0 = ProcessorSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    if (withoutCheck) {
      TAt4Reader reader(m, *dm);
      reader.SetIndexCheck(false);
      reader.At4_Indi(path);
    } else if (!LoadFamilyTree(m, path)) {
      std::fprintf(stderr, "trevolan-load-figures: no reader for %s\n", argv[1]);
      return 1;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = ProcessorSeconds() - cpu0;
    if (s < best) best = s;
    if (cpu < leastCpu) leastCpu = cpu;
    persons = m.PersonCount();
    families = m.FamilyCount();
    if (r == 0) {
      first = PeakMegabytes();
      firstTime = s;
      firstCpu = cpu;
    }
  }
  std::printf(
      "%s persons=%lld families=%lld time_s=%.3f cpu_s=%.3f first_time_s=%.3f first_cpu_s=%.3f peak_rss_mb=%.0f "
      "peak_rss_all_mb=%.0f start_rss_mb=%.0f\n",
      argv[1], static_cast<long long>(persons), static_cast<long long>(families), best, leastCpu, firstTime, firstCpu,
      first, PeakMegabytes(), before);
  return 0;
}
