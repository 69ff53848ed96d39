#pragma once

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <vector>

// The links of a list in their first order, each once: a family or child listed again (a damaged or
// hostile file may list one a million times) is the same relative, shown once as the other reports do.
// Lists are short (a person's families, a family's children): they are checked against what was kept so
// far, and only a list with many distinct links is checked through a hash set, so time stays in
// proportion to the list however it repeats. What is kept grows with the distinct links only: room for
// every copy of a repeated link would be memory taken for copies that are dropped.
inline std::vector<std::int64_t> DistinctLinks(const std::vector<std::int64_t>& links) {
  constexpr std::size_t kFewLinks = 32;
  std::vector<std::int64_t> out;
  std::unordered_set<std::int64_t> seen;
  for (const std::int64_t link : links) {
    if (!out.empty() && out.back() == link) continue;  // the same link again, the common repetition
    if (out.size() < kFewLinks) {
      if (std::find(out.begin(), out.end(), link) == out.end()) out.push_back(link);
      continue;
    }
    if (seen.empty()) seen.insert(out.begin(), out.end());
    if (seen.insert(link).second) out.push_back(link);
  }
  return out;
}
