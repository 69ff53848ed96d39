#pragma once

#include <cstdint>
#include <vector>

// The links of a list in their first order, each once: a family or child listed again (a damaged or
// hostile file may list one a million times) is the same relative, shown once as the other reports do.
// Lists are short (a person's families, a family's children): they are checked against what was kept so
// far, and only a list with many distinct links is checked through a hash set, so time stays in
// proportion to the list however it repeats. What is kept grows with the distinct links only: room for
// every copy of a repeated link would be memory taken for copies that are dropped.
std::vector<std::int64_t> DistinctLinks(const std::vector<std::int64_t>& links);
