#include "engine/sql/operators/NRDFreeNames.h"

#include "engine/foundation/NRDText.h"

namespace nrd::sql {

std::int64_t& NameWorkCounter() {
  thread_local std::int64_t count = 0;
  return count;
}

bool TNRDFreeNames::Taken(std::string_view name) {
  ++NameWorkCounter();
  return FTaken.count(AnsiUpperCase(name)) != 0;
}

void TNRDFreeNames::Add(std::string_view name) {
  ++NameWorkCounter();
  std::string upper = AnsiUpperCase(name);
  if (FNumbering == TNumbering::AfterHighest) {
    // "base_N" (N of at most 9 digits) keeps the numbers after base above N.
    const std::size_t bar = upper.rfind('_');
    const std::size_t digits = bar == std::string::npos ? 0 : upper.size() - bar - 1;
    if (digits > 0 && digits <= 9 && upper.find_first_not_of("0123456789", bar + 1) == std::string::npos) {
      const std::int64_t n = std::stoll(upper.substr(bar + 1));
      std::int64_t& next = FNext[upper.substr(0, bar)];
      if (next <= n) next = n + 1;
    }
  }
  FTaken.insert(std::move(upper));
}

std::string TNRDFreeNames::Free(const std::string& name) {
  if (!Taken(name)) return name;
  std::int64_t& next = FNext[AnsiUpperCase(name)];
  if (next < 1) next = 1;
  // Numbers passed over are taken for good, so the search goes on from where it stopped.
  for (;; ++next) {
    std::string candidate = name + "_" + std::to_string(next);
    if (!Taken(candidate)) return candidate;
  }
}

std::string TNRDFreeNames::Take(const std::string& name) {
  std::string free = Free(name);
  Add(free);
  return free;
}

}  // namespace nrd::sql
