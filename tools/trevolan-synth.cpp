// trevolan-synth N utf8|cp1251 FILE [UNDATED] [pool|generations]: writes a synthetic GEDCOM tree of N
// persons (see SyntheticGedcom.h) for load benchmarks and peer comparisons; UNDATED (0..100, default 0)
// persons in a hundred have a birth without a date; "pool" draws the names from a small pool in Russian
// and Ukrainian forms, as in real trees (the default names are a few fixed words); "generations" writes a
// tree of lines from the 1650s that grow by generations, with a hundred surnames, second marriages and
// dates in every form.
#include "tools/SyntheticGedcom.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  const auto usage = [] {
    std::fprintf(stderr, "usage: trevolan-synth N utf8|cp1251 FILE [UNDATED] [pool|generations]\n");
    return 2;
  };
  if (argc < 4 || argc > 6 || (std::strcmp(argv[2], "utf8") != 0 && std::strcmp(argv[2], "cp1251") != 0))
    return usage();
  const long long n = std::atoll(argv[1]);
  if (n < 1 || n > 10000000) {
    std::fprintf(stderr, "trevolan-synth: N must be 1..10000000\n");
    return 2;
  }
  int undated = 0;
  synth::Names names = synth::Names::Synthetic;
  int last = argc;
  if (std::strcmp(argv[argc - 1], "pool") == 0) {
    names = synth::Names::Pool;
    --last;
  } else if (std::strcmp(argv[argc - 1], "generations") == 0) {
    names = synth::Names::Generations;
    --last;
  }
  if (last == 6) return usage();
  if (last == 5) {
    char* end = nullptr;
    const long v = std::strtol(argv[4], &end, 10);
    if (end == argv[4] || *end != '\0' || v < 0 || v > 100) {
      std::fprintf(stderr, "trevolan-synth: UNDATED must be 0..100\n");
      return 2;
    }
    undated = int(v);
  }
  const std::string text = synth::MakeTree(n, std::strcmp(argv[2], "utf8") == 0, undated, names);
  std::FILE* f = std::fopen(argv[3], "wb");
  if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "trevolan-synth: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
