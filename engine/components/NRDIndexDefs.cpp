// Index definitions and the search for an index over given fields.
#include "engine/components/NRDIndexDefs.h"
#include "engine/components/NRDDB.h"  // the layer's other classes

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/foundation/NRDText.h"

namespace nrd {

TIndexDef& TIndexDefs::Add(const std::string& name, const std::string& fields, TIndexOptions options) {
  TIndexDef& d = AddIndexDef();
  d.Name = name;
  d.Fields = fields;
  d.Options = options;
  return d;
}

TIndexDef& TIndexDefs::Find(std::string_view name) {
  TIndexDef* d = FItems.Find(name);
  if (d == nullptr) DatabaseErrorFmt("Index '%s' not found", {std::string(name)});
  return *d;
}

namespace {

// Brings a field list to one canonical form: names uppercased and joined by ';' with no spaces, so
// "a, b" becomes "A;B".
std::string UpperList(std::string_view fields) {
  std::string r;
  for (const std::string& n : SplitFieldNames(fields)) {
    if (!r.empty()) r += ';';
    r += AnsiUpperCase(n);
  }
  return r;
}

}  // namespace

// Names are compared uppercased and in order. A definition whose list equals the wanted one wins
// first. Otherwise the first definition whose list begins with the wanted names is taken: wanting
// "A;B" picks "A;B;C" only if no definition is exactly "A;B".
TIndexDef* TIndexDefs::FindIndexForFields(std::string_view fields) {
  const std::vector<std::string> want = SplitFieldNames(AnsiUpperCase(fields));
  // Text with no names after splitting, such as "" or " ; ", matches no index.
  if (want.empty()) return nullptr;
  for (auto& d : FItems)
    if (SplitFieldNames(UpperList(d->Fields)) == want) return d.get();
  // A second pass runs only after the exact-match pass found nothing.
  for (auto& d : FItems) {
    const std::vector<std::string> have = SplitFieldNames(UpperList(d->Fields));
    if (have.size() >= want.size() && std::equal(want.begin(), want.end(), have.begin())) return d.get();
  }
  return nullptr;
}

TIndexDef& TIndexDefs::GetIndexForFields(std::string_view fields) {
  TIndexDef* d = FindIndexForFields(fields);
  // Same search as FindIndexForFields, but no match is reported as an error naming the wanted
  // fields.
  if (d == nullptr) DatabaseErrorFmt("Index for fields '%s' not found", {std::string(fields)});
  return *d;
}

}  // namespace nrd
