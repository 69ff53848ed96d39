// The rows one event's role rows stand for, as the family query's join makes them; shared by the database
// readers, which gather an event's roles each in their own way.
// Thread safety: stateless.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// How many rows of the role query one event makes: each child with every father and every mother (or
// with none where there is none), each husband with every wife, each role 40 with every 41.
inline std::uint64_t EventRows(std::uint64_t children, std::uint64_t fathers, std::uint64_t mothers, std::uint64_t husbands,
                               std::uint64_t wives, std::uint64_t firsts = 0, std::uint64_t seconds = 0) {
  return children * std::max<std::uint64_t>(1, fathers) * std::max<std::uint64_t>(1, mothers) + husbands * wives +
         firsts * seconds;
}

// A child row for each child with each of its fathers and each of its mothers, in that nesting; an event
// with no father (or no mother) gives rows with `none` there.
template <class Row>
void AppendChildRows(std::vector<Row>& rows, const std::vector<std::uint32_t>& child,
                     const std::vector<std::uint32_t>& father, const std::vector<std::uint32_t>& mother,
                     std::uint32_t none) {
  const std::size_t fathers = father.empty() ? 1 : father.size();
  const std::size_t mothers = mother.empty() ? 1 : mother.size();
  for (const std::uint32_t c : child)
    for (std::size_t f = 0; f < fathers; ++f)
      for (std::size_t m = 0; m < mothers; ++m)
        rows.push_back({c, father.empty() ? none : father[f], mother.empty() ? none : mother[m], false});
}

// A couple row for each husband with each wife.
template <class Row>
void AppendCoupleRows(std::vector<Row>& rows, const std::vector<std::uint32_t>& husband,
                      const std::vector<std::uint32_t>& wife, std::uint32_t none) {
  for (const std::uint32_t h : husband)
    for (const std::uint32_t w : wife) rows.push_back({h, w, none, true});
}
