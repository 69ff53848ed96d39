/*
 * Drops repeated links and keeps the order in which each first appears; a link equal to the one
 * just kept costs a single comparison.
 */
#include "app/charts/DistinctLinks.h"

#include <algorithm>
#include <unordered_set>

std::vector<std::int64_t> DistinctLinks(const std::vector<std::int64_t>& links) {
  constexpr std::size_t kFewLinks = 32;
  std::vector<std::int64_t> out;
  std::unordered_set<std::int64_t> seen;
  for (const std::int64_t link : links) {
    if (!out.empty() && out.back() == link) continue;  // the same link again, the common repetition
    if (out.size() < kFewLinks) {
      if (std::find(out.begin(), out.end(), link) == out.end()) out.push_back(link);
      continue;
    }
    // The set is built once, from every link kept so far, at the first link met while 32 are kept.
    if (seen.empty()) seen.insert(out.begin(), out.end());
    if (seen.insert(link).second) out.push_back(link);
  }
  return out;
}
