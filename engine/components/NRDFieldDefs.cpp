// Field definitions, and the split of a list of field names.
#include "engine/components/NRDFieldDefs.h"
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

TFieldDef& TFieldDefs::Add(const std::string& name, TFieldType dataType, std::int32_t size, bool required) {
  TFieldDef& d = AddFieldDef();
  d.Name = name;
  d.DataType = dataType;
  d.Size = size;
  d.Required = required;
  return d;
}

// The new item's FieldNo is the count after adding, so numbering starts at 1: the first definition
// gets 1 and the third gets 3. Delete keeps the same rule.
TFieldDef& TFieldDefs::AddFieldDef() {
  TFieldDef& d = FItems.AddNew();
  d.FieldNo = Count();
  return d;
}

void TFieldDefs::Delete(std::int32_t i) {
  FItems.Delete(i);
  // Later items shift down after the removal, so every FieldNo is set again to its position plus
  // one. Deleting the first of three items gives the old second item FieldNo 1.
  for (std::int32_t k = 0; k < Count(); ++k) FItems.Item(k).FieldNo = k + 1;
}

TFieldDef& TFieldDefs::Find(std::string_view name) {
  TFieldDef* d = FItems.Find(name);
  // An unknown name is reported through DatabaseErrorFmt, with the name quoted in the message.
  if (d == nullptr) DatabaseErrorFmt("Field '%s' not found", {std::string(name)});
  return *d;
}

// Both ';' and ',' separate names. Each piece is trimmed and empty pieces are dropped, so "A; ,B,"
// gives {"A","B"}, and empty text gives an empty list.
std::vector<std::string> SplitFieldNames(std::string_view fields) {
  std::vector<std::string> names;
  std::string cur;
  auto flush = [&] {
    std::string t = Trim(cur);
    if (!t.empty()) names.push_back(t);
    cur.clear();
  };
  for (char c : fields) {
    if (c == ';' || c == ',') flush();
    else cur += c;
  }
  // Takes the text after the last separator, which no separator flushed.
  flush();
  return names;
}

}  // namespace nrd
