// Load benchmark of the GEDCOM reader on synthetic trees (tools/SyntheticGedcom.h) of 10k, 100k and 1M
// persons with the records that only the whole file links: every third person names a person anywhere in
// the tree as an association, every tenth (but not those with a note of their own) a note record, every
// tenth has a hyperlink record naming it with a family, and every second family takes its marriage from a
// marriage record. "link_s" is the pass that links them (note records, marriage records, hyperlink
// records, association back links), so that its growth with the tree shows apart from the record pass.
// The 1M run is long: select it with --benchmark_filter.
#include "app/core/GedcomReader.h"
#include "tools/SyntheticGedcom.h"

#include <QByteArray>

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

QByteArray TreeWithLinks(std::int64_t n) {
  const std::string tree = synth::MakeTree(n, true);
  std::string out, tail;
  out.reserve(tree.size() + tree.size() / 4);
  std::uint64_t seed = 88172645463325252ULL;
  const auto anyone = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return std::to_string(1 + std::int64_t(seed % std::uint64_t(n)));
  };
  std::int64_t person = 0, family = 0;
  for (std::size_t pos = 0; pos < tree.size();) {
    std::size_t end = tree.find('\n', pos);
    end = end == std::string::npos ? tree.size() : end + 1;
    const std::string_view line(tree.data() + pos, end - pos);
    pos = end;
    if (line.starts_with("0 TRLR")) break;
    if (line == "1 MARR\r\n" && family % 2 == 0) {
      const std::string f = std::to_string(family);
      out += "1 UNIONS @M" + f + "@\r\n";
      tail += "0 @M" + f + "@ MARR\r\n1 DATE 1 JAN 1800\r\n1 PLAC Калуга\r\n";
      continue;
    }
    out += line;
    if (line.starts_with("0 @I")) {
      const std::string p = std::to_string(++person);
      if (person % 3 == 0) out += "1 ASSO @I" + anyone() + "@\r\n2 RELA крёстный\r\n";
      if (person % 10 == 5) {
        out += "1 NOTE @N" + p + "@\r\n";
        tail += "0 @N" + p + "@ NOTE Запись " + p + "\r\n1 CONT вторая строка\r\n";
      }
      if (person % 10 == 0)
        tail += "0 @I" + p + "L@ _INDI\r\n1 INDIVIDUALINTERNALHYPERLINK @I" + p + "@\r\n1 FAMS @F" +
                std::to_string(1 + person / 4) + "@\r\n";
    } else if (line.starts_with("0 @F")) {
      ++family;
    }
  }
  out += tail;
  out += "0 TRLR\r\n";
  return QByteArray::fromStdString(out);
}

const QByteArray& Tree(std::int64_t n) {
  static std::map<std::int64_t, QByteArray> cache;
  QByteArray& b = cache[n];
  if (b.isEmpty()) b = TreeWithLinks(n);
  return b;
}

void BM_GedcomLinksRead(benchmark::State& state) {
  const QByteArray& bytes = Tree(state.range(0));
  using Clock = std::chrono::steady_clock;
  double link = 0;
  std::int64_t persons = 0;
  for (auto _ : state) {
    Model m;
    std::vector<Clock::time_point> starts;
    Ged_IndiFromBytes(m, bytes, [&](std::int64_t pos, std::int64_t) {
      if (pos == 0) starts.push_back(Clock::now());
    });
    benchmark::DoNotOptimize(m.aIndi.data());
    persons = m.PersonCount();
    // Passes that start at position 0: record pass, person links, family links, names.
    if (starts.size() == 4) link += std::chrono::duration<double>(starts[3] - starts[1]).count();
  }
  state.counters["link_s"] = link / double(state.iterations());
  state.counters["persons"] = double(persons);
  state.counters["persons/s"] =
      benchmark::Counter(double(persons) * double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_GedcomLinksRead)
    ->ArgName("n")
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
