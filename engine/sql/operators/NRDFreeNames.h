// Names made unique among a set of names, compared case-insensitively through the code page: a name
// already taken becomes "name_N". Looking names up in a hash set keeps the work of naming n columns
// near n, where comparing each candidate with every earlier name made long select lists and join
// chains take minutes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace nrd::sql {

class TNRDFreeNames {
 public:
  // How a taken name's number is chosen: the first number free (the select list's rule), or one
  // above the highest number the name has been given or met with so far (the join's rule, which
  // needs no search through the numbers its inputs already use).
  enum class TNumbering { FirstFree, AfterHighest };
  explicit TNRDFreeNames(TNumbering numbering = TNumbering::AfterHighest) : FNumbering(numbering) {}

  bool Taken(std::string_view name);
  // Marks the name taken as it is.
  void Add(std::string_view name);
  // The name, or when it is taken "name_N" for the number the numbering gives; the result is taken.
  std::string Take(const std::string& name);
  // A name for `name` that is not taken, without taking it.
  std::string Free(const std::string& name);

 private:
  TNumbering FNumbering;
  std::unordered_set<std::string> FTaken;                  // upper-cased
  std::unordered_map<std::string, std::int64_t> FNext;     // upper-cased name: the next number to try
};

// Name lookups and comparisons made while naming columns on this thread, counted so that a test can
// see how the work grows with a statement.
std::int64_t& NameWorkCounter();

}  // namespace nrd::sql
