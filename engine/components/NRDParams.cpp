// Parameters.
#include "engine/components/NRDParams.h"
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

// Appends a new item without checking for one of the same name, so ParseSQL with doCreate adds one
// parameter per occurrence: ":a ... :a" gives two items both named a.
TParam& TParams::CreateParam(TFieldType dataType, const std::string& name, TParamType paramType) {
  TParam& p = FItems.AddNew();
  p.Name = name;
  p.DataType = dataType;
  p.ParamType = paramType;
  return p;
}

// When FindParam finds nothing, the 'Parameter ... not found' error is reported through
// DatabaseErrorFmt before the pointer is dereferenced.
TParam& TParams::ParamByName(std::string_view name) {
  TParam* p = FindParam(name);
  if (p == nullptr) DatabaseErrorFmt("Parameter '%s' not found", {std::string(name)});
  return *p;
}

// Each item of this list takes the value of the first source item whose name matches
// case-insensitively. It keeps its own DataType when the source's is ftUnknown. Items with no
// match keep their value.
void TParams::AssignValues(const TParams& source) {
  for (auto& p : FItems)
    for (const auto& s : source.FItems)
      if (SameText(p->Name, s->Name)) {
        p->Value = s->Value;
        if (s->DataType != ftUnknown) p->DataType = s->DataType;
        break;
      }
}

// Copies the SQL with each :name turned into '?' and leaves quoted text alone. Example: "where a =
// :x and b = 'y:z'" becomes "where a = ? and b = 'y:z'", creating x. ":\"my name\"" takes the text
// between the quotes as the name.
std::string TParams::ParseSQL(std::string_view sql, bool doCreate) {
  std::string out;
  out.reserve(sql.size());
  // Bytes from 0x80 up count as name characters, so a name written in multibyte UTF-8 is read
  // whole.
  auto isNameChar = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$' ||
           static_cast<unsigned char>(c) >= 0x80;
  };
  std::size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == '\'' || c == '"' || c == '`') {
      // A quoted text up to its closing quote (a doubled quote stays inside).
      const std::size_t start = i++;
      // An unclosed quote runs to the end of the text, which is then copied unchanged.
      while (i < sql.size()) {
        if (sql[i] == c) {
          if (i + 1 < sql.size() && sql[i + 1] == c) {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
      out.append(sql.substr(start, i - start));
      continue;
    }
    if (c == ':') {
      // "::" is written out as a single colon: "x::int" becomes "x:int" and creates no parameter.
      if (i + 1 < sql.size() && sql[i + 1] == ':') {
        out += ':';
        i += 2;
        continue;
      }
      std::string name;
      std::size_t j = i + 1;
      if (j < sql.size() && sql[j] == '"') {
        const std::size_t close = sql.find('"', j + 1);
        if (close != std::string_view::npos) {
          name = std::string(sql.substr(j + 1, close - j - 1));
          j = close + 1;
        }
      } else {
        while (j < sql.size() && isNameChar(sql[j])) name += sql[j++];
      }
      // A colon followed by no name, or by an unclosed quote, is copied as it stands.
      if (name.empty()) {
        out += c;
        ++i;
        continue;
      }
      if (doCreate) CreateParam(ftUnknown, name, ptInput);
      out += '?';
      i = j;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace nrd
