// Forward-only XML writer, its attribute lists, escaping and the byte sinks.
#include "sheet/zxmlwriter.h"

#include <cerrno>
#include <cstring>

// ---------------------------------------------------------------------------------------------------------
// Streams

void TZMemoryStream::WriteBuffer(const void* data, std::size_t count) {
  // Bytes are appended in call order, so the string always holds everything flushed so far,
  // unchanged.
  data_.append(static_cast<const char*>(data), count);
}

// ---------------------------------------------------------------------------------------------------------
// Character classes and encodings

bool IsXmlAllowedChar(std::uint32_t c) {
  // Follows the XML 1.0 Char production. Below 0x20 only TAB, LF and CR pass. The surrogate block
  // 0xD800–0xDFFF and 0xFFFE/0xFFFF fail. For example 0x1F gives false, 0xFFFD true, 0xFFFE false
  // and 0x1F600 true.
  if (c < 0x20) return c == 0x9 || c == 0xA || c == 0xD;
  if (c <= 0xD7FF) return true;
  if (c < 0xE000) return false;
  if (c <= 0xFFFD) return true;
  if (c < 0x10000) return false;
  return c <= 0x10FFFF;
}

namespace {

bool IsForbiddenByte(unsigned char b) { return b < 0x20 && b != 0x9 && b != 0xA && b != 0xD; }

// The code point at i (a lone surrogate gives U+FFFD); advances i past it.
std::uint32_t NextCodePoint(const std::u16string& s, std::size_t& i) {
  // A lone high surrogate advances i by one unit only, so the unit after it is read again as a
  // character of its own.
  char16_t u = s[i++];
  if (u >= 0xD800 && u <= 0xDBFF) {
    if (i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
      // For example D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      std::uint32_t c = 0x10000 + ((static_cast<std::uint32_t>(u) - 0xD800) << 10) + (s[i] - 0xDC00);
      ++i;
      return c;
    }
    return 0xFFFD;
  }
  if (u >= 0xDC00 && u <= 0xDFFF) return 0xFFFD;
  return u;
}

// This is the inverse of the pairing in NextCodePoint. For example 0x1F600 - 0x10000 = 0xF600;
// 0xF600 >> 10 = 0x3D gives D83D, and 0xF600 & 0x3FF = 0x200 gives DE00. Callers pass values up to
// 0x10FFFF.
void AppendUtf16(std::uint32_t c, std::u16string& out) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

// Each name includes its ';', so "&amp" without the semicolon is not taken as a reference.
const char* const kNamedEntities[] = {"amp;", "lt;", "gt;", "quot;", "apos;"};

// Whether the '&' at 0-based index amp starts a reference XML accepts. Works on byte and UTF-16 text.
template <typename Str>
bool IsKeptReference(const Str& text, std::size_t amp) {
  // A numeric reference needs '#', an optional lowercase 'x', at least one digit and a terminating
  // ';'. Its value must also be an allowed XML character. "&#x41;" is kept, while "&#0;",
  // "&#xD800;" and "&#X41;" are not. A named reference must be one of the five predefined
  // entities.
  std::size_t i = amp + 1;
  const std::size_t n = text.size();
  if (i < n && text[i] == '#') {
    ++i;
    bool hex = false;
    if (i < n && text[i] == 'x') {
      hex = true;
      ++i;
    }
    std::uint32_t value = 0;
    std::size_t digits = 0;
    while (i < n && text[i] != ';') {
      auto ch = static_cast<std::uint32_t>(text[i]);
      std::uint32_t d;
      if (ch >= '0' && ch <= '9') {
        d = ch - '0';
      } else if (hex && ch >= 'a' && ch <= 'f') {
        d = ch - 'a' + 10;
      } else if (hex && ch >= 'A' && ch <= 'F') {
        d = ch - 'A' + 10;
      } else {
        return false;
      }
      // value is at most 0x10FFFF before this step, so value * 16 + 15 still fits in 32 bits. The
      // check right after it stops the loop before any overflow.
      value = value * (hex ? 16 : 10) + d;
      if (++digits > 8 || value > 0x10FFFF) return false;
      ++i;
    }
    // i < n means a ';' was reached. Text that ends inside the digits is therefore not a
    // reference.
    return i < n && digits > 0 && IsXmlAllowedChar(value);
  }
  for (const char* name : kNamedEntities) {
    std::size_t len = std::strlen(name);
    if (amp + 1 + len > n) continue;
    bool same = true;
    for (std::size_t k = 0; k < len; ++k) {
      // Both sides are widened to unsigned 32-bit values, so the comparison works the same for
      // char and char16_t text. A byte above 0x7F never equals an ASCII name character.
      if (static_cast<std::uint32_t>(text[amp + 1 + k]) != static_cast<unsigned char>(name[k])) {
        same = false;
        break;
      }
    }
    if (same) return true;
  }
  return false;
}

}  // namespace

// Forbidden C0 controls and U+FFFE/U+FFFF are dropped. A lone surrogate is written as the UTF-8
// form of U+FFFD. For example "a\x01b" gives "ab".
std::string Utf16ToXmlUtf8(const std::u16string& text) {
  // First the exact length, so short names stay in the string's inline storage.
  const std::size_t n = text.size();
  std::size_t length = 0;
  // The count is an upper bound rather than exact. A surrogate pair counts 3 + 3 = 6 but writes 4
  // bytes, and U+FFFE/U+FFFF count 3 but write nothing.
  for (std::size_t k = 0; k < n; ++k) {
    const char16_t u = text[k];
    if (u < 0x80)
      length += IsForbiddenByte(static_cast<unsigned char>(u)) ? 0 : 1;
    else
      length += u < 0x800 ? 2 : 3;  // a surrogate pair: 4 bytes for 2 units
  }
  std::string out(length, '\0');
  char* p = out.data();
  std::size_t i = 0;
  while (i < n) {
    const char16_t u = text[i];
    if (u < 0x80) {
      ++i;
      if (!IsForbiddenByte(static_cast<unsigned char>(u))) *p++ = static_cast<char>(u);
      continue;
    }
    // Units from 0x80 to 0x7FF are never surrogates, so they are encoded directly without
    // NextCodePoint. For example U+00E9 gives C3 A9.
    if (u < 0x800) {
      ++i;
      *p++ = static_cast<char>(0xC0 | (u >> 6));
      *p++ = static_cast<char>(0x80 | (u & 0x3F));
      continue;
    }
    // NextCodePoint consumes both units of a pair and advances i past them.
    std::uint32_t c = NextCodePoint(text, i);
    if (c == 0xFFFE || c == 0xFFFF) continue;
    if (c < 0x10000) {
      *p++ = static_cast<char>(0xE0 | (c >> 12));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *p++ = static_cast<char>(0xF0 | (c >> 18));
      *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  // This trims the string to the bytes actually written, which can be fewer than the counted
  // length.
  out.resize(static_cast<std::size_t>(p - out.data()));
  return out;
}

// Every malformed sequence yields U+FFFD instead of failing, so the result is always well-formed
// UTF-16. Control characters pass through unchanged.
std::u16string Utf8ToUtf16(const std::string& bytes) {
  std::u16string out;
  // Each byte yields at most one unit. A 4-byte sequence yields 2 units, so the input size is
  // always enough.
  out.reserve(bytes.size());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int extra;
    std::uint32_t c;
    std::uint32_t minimum;
    // The lead byte fixes the number of continuation bytes, the payload bits it carries, and the
    // smallest value that length may encode.
    if ((b & 0xE0) == 0xC0) {
      extra = 1, c = b & 0x1F, minimum = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      extra = 2, c = b & 0x0F, minimum = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      extra = 3, c = b & 0x07, minimum = 0x10000;
    } else {
      // A stray continuation byte (0x80–0xBF) or a byte from 0xF8 up becomes one U+FFFD, and
      // decoding resumes at the next byte.
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < extra; ++k, ++j) {
      if (j >= n || (static_cast<unsigned char>(bytes[j]) & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = (c << 6) | (static_cast<unsigned char>(bytes[j]) & 0x3F);
    }
    // Overlong forms, values above 0x10FFFF and encoded surrogates are rejected. For example C0 80
    // decodes to 0, which is below 0x80, so it gives U+FFFD.
    if (!ok || c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out.push_back(0xFFFD);
      // A complete but invalid sequence is skipped whole. A broken one skips only its lead byte,
      // so in E0 41 the 'A' is still read as a character.
      i = ok ? j : i + 1;
      continue;
    }
    AppendUtf16(c, out);
    i = j;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------------------
// Escaping

void KeepOrEscapeAmpersand(const std::string& text, std::size_t position, std::string& destination) {
  // position is the index just after the '&'. When a reference starts there, only the '&' is
  // copied and the caller copies the rest unchanged. For example "a&lt;b" keeps "&lt;", while
  // "AT&T" gives "AT&amp;T". A position of 0 or beyond the text counts as no reference.
  if (position >= 1 && position <= text.size() && IsKeptReference(text, position - 1))
    destination.push_back('&');
  else
    destination.append("&amp;");
}

// This is the UTF-16 counterpart, with the same position convention and result.
void KeepOrEscapeAmpersand(const std::u16string& text, std::size_t position, std::u16string& destination) {
  if (position >= 1 && position <= text.size() && IsKeptReference(text, position - 1))
    destination.push_back(u'&');
  else
    destination.append(u"&amp;");
}

// Returns the reference for a character, nullptr to copy it as is, or an empty string to drop it.
// Both quote characters and '>' are escaped even in element text. TAB and LF become references
// only for attributes; CR does so for attributes or when cr is set. Any other allowed character,
// including non-ASCII, gives nullptr.
const char* XmlEscapeOf(std::uint32_t c, bool attr, bool cr) {
  switch (c) {
    case '"': return "&quot;";
    case '\'': return "&apos;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '&': return "&amp;";
    case '\t': return attr ? "&#9;" : nullptr;
    case '\n': return attr ? "&#10;" : nullptr;
    case '\r': return attr || cr ? "&#13;" : nullptr;
    default: return IsXmlAllowedChar(c) ? nullptr : "";
  }
}

namespace {

// Bytes from 0x80 up are never escaped, so multibyte UTF-8 sequences pass through untouched.
// Forbidden controls count as needing escape because their empty replacement drops them.
bool NeedsEscape(unsigned char c, bool attr) { return c < 0x80 && XmlEscapeOf(c, attr, false) != nullptr; }

// attr: TAB, LF and CR become character references so that attribute normalisation keeps them.
std::string EscapeBytes(const std::string& text, bool allAmp, bool attr) {
  // If nothing needs escaping, the input is returned as a copy without building a second string.
  std::size_t first = 0;
  while (first < text.size() && !NeedsEscape(static_cast<unsigned char>(text[first]), attr)) ++first;
  if (first == text.size()) return text;
  std::string out;
  out.reserve(text.size() + 16);
  out.append(text, 0, first);
  for (std::size_t i = first; i < text.size(); ++i) {
    char c = text[i];
    if (!NeedsEscape(static_cast<unsigned char>(c), attr)) {
      out.push_back(c);
      continue;
    }
    // With allAmp false, an '&' that starts a valid reference is kept as it is; every other '&'
    // becomes "&amp;".
    if (c == '&' && !allAmp)
      KeepOrEscapeAmpersand(text, i + 1, out);
    else
      out.append(XmlEscapeOf(static_cast<unsigned char>(c), attr, false));
  }
  return out;
}

}  // namespace

// Uses element-text rules: raw TAB, LF and CR stay as they are.
std::string EscapeXmlText(const std::string& text, bool allAmp) { return EscapeBytes(text, allAmp, false); }

// Works per code point, so pairs are re-emitted whole and lone surrogates become U+FFFD. Forbidden
// controls are dropped, and CR stays raw.
std::u16string EscapeXmlText(const std::u16string& text, bool allAmp) {
  std::u16string out;
  out.reserve(text.size() + text.size() / 8);
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t at = i;
    std::uint32_t c = NextCodePoint(text, i);
    // at is the index of the '&', so at + 1 is the position KeepOrEscapeAmpersand expects.
    if (c == '&' && !allAmp) {
      KeepOrEscapeAmpersand(text, at + 1, out);
      continue;
    }
    const char* reference = XmlEscapeOf(c, false, false);
    if (reference == nullptr)
      AppendUtf16(c, out);
    else
      for (; *reference != 0; ++reference) out.push_back(static_cast<char16_t>(*reference));
  }
  return out;
}

// Returns a 1-based position, with 0 meaning not found. An empty substring also gives 0. For
// example AnsiStrPos("]]>", "a]]>") is 2.
std::size_t AnsiStrPos(const std::string& substring, const std::string& text) {
  if (substring.empty()) return 0;
  std::size_t p = text.find(substring);
  return p == std::string::npos ? 0 : p + 1;
}

// ---------------------------------------------------------------------------------------------------------
// Capacity rule shared by the attribute list and the tag stack.

namespace {

// When n reaches the capacity, the capacity grows by a factor of 4 below 50, by a factor of 2
// below 100, and otherwise by 20. It shrinks to n + 100 only when n is above 50 and more than 200
// slots are free. For example (10, 10) gives 40, (60, 60) gives 120, (150, 150) gives 170 and (60,
// 300) gives 160.
int NewCapacity(int n, int capacity) {
  if (n >= capacity) {
    if (n < 50) return 4 * n;
    if (n < 100) return 2 * n;
    return n + 20;
  }
  if (n > 50 && capacity - n > 200) return n + 100;
  return capacity;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// TZAttributes

// The capacity is bookkeeping of the growth rule; storage is reserved only when pairs arrive, so the
// short-lived lists the writer builds per element cost no allocation while empty.
TZAttributes::TZAttributes() = default;

// maxCount_ follows the growth rule. The vector's storage is only reserved when growing with pairs
// present. A shrink rebuilds the vector by moving into a smaller one and swapping, because
// std::vector::reserve never reduces storage.
void TZAttributes::Reserve(int n) {
  int capacity = NewCapacity(n, maxCount_);
  if (capacity == maxCount_) return;
  maxCount_ = capacity;
  if (n > 0 && static_cast<std::size_t>(capacity) > items_.capacity()) {
    items_.reserve(static_cast<std::size_t>(capacity));
  } else if (items_.capacity() > static_cast<std::size_t>(capacity)) {
    std::vector<TZAttrArray> smaller;
    smaller.reserve(static_cast<std::size_t>(capacity));
    for (auto& item : items_) smaller.push_back(std::move(item));
    items_.swap(smaller);
  }
}

// A linear, case-sensitive byte comparison that returns the first match.
int TZAttributes::FindName(const std::string& attrName) const {
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i][0] == attrName) return static_cast<int>(i);
  return -1;
}

// An empty name is ignored. With testMatch an existing name keeps its place and gets the new
// value. Without it the same name may appear twice.
void TZAttributes::Add(const std::string& attrName, const std::string& value, bool testMatch) {
  if (attrName.empty()) return;
  if (testMatch) {
    int at = FindName(attrName);
    if (at >= 0) {
      items_[static_cast<std::size_t>(at)][1] = value;
      return;
    }
  }
  Reserve(Count() + 1);
  items_.push_back({attrName, value});
}

void TZAttributes::Add(const TZAttrArray& attr, bool testMatch) { Add(attr[0], attr[1], testMatch); }

void TZAttributes::Add(const std::vector<TZAttrArray>& attrs, bool testMatch) {
  for (const auto& attr : attrs) Add(attr[0], attr[1], testMatch);
}

// With testMatch an existing name is updated wherever it stands, and index is ignored. An index
// inside 0..Count()-1 inserts before that pair. Any other index adds the pair only when the list
// is empty; on a non-empty list it changes nothing.
void TZAttributes::Insert(int index, const std::string& attrName, const std::string& value, bool testMatch) {
  if (testMatch) {
    int at = FindName(attrName);
    if (at >= 0) {
      items_[static_cast<std::size_t>(at)][1] = value;
      return;
    }
  }
  if (index >= 0 && index < Count()) {
    if (attrName.empty()) return;
    Reserve(Count() + 1);
    items_.insert(items_.begin() + index, TZAttrArray{attrName, value});
  } else if (items_.empty()) {
    Add(attrName, value, testMatch);
  }
}

void TZAttributes::Insert(int index, const TZAttrArray& attr, bool testMatch) {
  Insert(index, attr[0], attr[1], testMatch);
}

// An out-of-range index is ignored. Reserve(Count()) may shrink the capacity once enough slots are
// free.
void TZAttributes::DeleteItem(int index) {
  if (index < 0 || index >= Count()) return;
  items_.erase(items_.begin() + index);
  Reserve(Count());
}

void TZAttributes::Clear() {
  items_.clear();
  // NewCapacity(0, c) returns c unless c is 0, so clearing keeps the capacity bookkeeping as it
  // was.
  Reserve(0);
}

TZAttrArray TZAttributes::Items(int index) const {
  // An out-of-range index gives a default-constructed pair.
  if (index < 0 || index >= Count()) return {};
  return items_[static_cast<std::size_t>(index)];
}

void TZAttributes::SetItems(int index, const TZAttrArray& attr) {
  if (index < 0 || index >= Count()) return;
  items_[static_cast<std::size_t>(index)] = attr;
}

std::string TZAttributes::ItemsByName(const std::string& attrName) const {
  int at = FindName(attrName);
  // A missing name and an empty value both give an empty string.
  return at < 0 ? std::string() : items_[static_cast<std::size_t>(at)][1];
}

void TZAttributes::SetItemsByName(const std::string& attrName, const std::string& value) {
  Add(attrName, value, true);
}

std::string TZAttributes::ItemsByNum(int index) const {
  if (index < 0 || index >= Count()) return {};
  return items_[static_cast<std::size_t>(index)][1];
}

void TZAttributes::SetItemsByNum(int index, const std::string& value) {
  if (index < 0 || index >= Count()) return;
  items_[static_cast<std::size_t>(index)][1] = value;
}

// Each pair becomes a leading space followed by name="value", so the result appends directly after
// a tag name. Names are written as they are. With checkEntity every '&' becomes "&amp;", TAB/LF/CR
// become references, and both quote kinds are escaped, so a value cannot end its attribute with
// either quote. Empty values are skipped unless addempty is set.
std::string TZAttributes::ToString(char quote, bool checkEntity, bool addempty) const {
  if (quote != '"' && quote != '\'') quote = '"';
  std::string out;
  for (const auto& item : items_) {
    if (item[1].empty() && !addempty) continue;
    out.push_back(' ');
    out.append(item[0]);
    out.push_back('=');
    out.push_back(quote);
    if (checkEntity)
      out.append(EscapeBytes(item[1], true, true));
    else
      out.append(item[1]);
    out.push_back(quote);
  }
  return out;
}

void TZAttributes::Assign(const TZAttributes& source) {
  // Without this guard, items_.clear() would empty the source before it is copied.
  if (&source == this) return;
  items_.clear();
  Reserve(source.Count());
  for (const auto& item : source.items_) items_.push_back(item);
}

// ---------------------------------------------------------------------------------------------------------
// TZAttributesH

void TZAttributesH::Add(const std::u16string& attrName, const std::u16string& value, bool testMatch) {
  // Both strings are stored as UTF-8 with forbidden characters dropped. Reading them back through
  // Items or ItemsByName therefore shows lone surrogates as U+FFFD and omits U+FFFE/U+FFFF.
  inner_.Add(Utf16ToXmlUtf8(attrName), Utf16ToXmlUtf8(value), testMatch);
}

void TZAttributesH::Add(const TZAttrArrayH& attr, bool testMatch) { Add(attr[0], attr[1], testMatch); }

void TZAttributesH::Add(const std::vector<TZAttrArrayH>& attrs, bool testMatch) {
  for (const auto& attr : attrs) Add(attr[0], attr[1], testMatch);
}

void TZAttributesH::Insert(int index, const std::u16string& attrName, const std::u16string& value,
                           bool testMatch) {
  inner_.Insert(index, Utf16ToXmlUtf8(attrName), Utf16ToXmlUtf8(value), testMatch);
}

void TZAttributesH::Insert(int index, const TZAttrArrayH& attr, bool testMatch) {
  Insert(index, attr[0], attr[1], testMatch);
}

TZAttrArrayH TZAttributesH::Items(int index) const {
  TZAttrArray item = inner_.Items(index);
  return {Utf8ToUtf16(item[0]), Utf8ToUtf16(item[1])};
}

void TZAttributesH::SetItems(int index, const TZAttrArrayH& attr) {
  inner_.SetItems(index, {Utf16ToXmlUtf8(attr[0]), Utf16ToXmlUtf8(attr[1])});
}

std::u16string TZAttributesH::ItemsByName(const std::u16string& attrName) const {
  return Utf8ToUtf16(inner_.ItemsByName(Utf16ToXmlUtf8(attrName)));
}

void TZAttributesH::SetItemsByName(const std::u16string& attrName, const std::u16string& value) {
  inner_.SetItemsByName(Utf16ToXmlUtf8(attrName), Utf16ToXmlUtf8(value));
}

std::u16string TZAttributesH::ItemsByNum(int index) const { return Utf8ToUtf16(inner_.ItemsByNum(index)); }

void TZAttributesH::SetItemsByNum(int index, const std::u16string& value) {
  inner_.SetItemsByNum(index, Utf16ToXmlUtf8(value));
}

std::u16string TZAttributesH::ToString(char16_t quote, bool checkEntity, bool addempty) const {
  // Any quote other than an apostrophe becomes '"'. The byte result is decoded back to UTF-16.
  char q = quote == u'\'' ? '\'' : '"';
  return Utf8ToUtf16(inner_.ToString(q, checkEntity, addempty));
}

// ---------------------------------------------------------------------------------------------------------
// TZXMLWriter

TZXMLWriter::TZXMLWriter() { tags_.reserve(static_cast<std::size_t>(maxTagCount_)); }

// A destructor is implicitly noexcept, so an exception leaving it would terminate the program. An
// error thrown by EndSaveTo is therefore caught, and the writer is reset here instead.
TZXMLWriter::~TZXMLWriter() {
  if (!inProcess_) return;
  try {
    EndSaveTo();  // a writer whose output failed only discards here
  } catch (...) {
    // An output error at destruction cannot be reported; what is left is discarded.
    buffer_.clear();
    stream_ = nullptr;
    inProcess_ = false;
  }
}

// Refused while a save is running or without a stream. Only EndSaveTo ends the running save.
// destination_ 0 sends the buffer to the stream whenever it fills.
bool TZXMLWriter::BeginSaveToStream(TZStream* stream) {
  if (inProcess_ || stream == nullptr) return false;
  buffer_.clear();
  stream_ = stream;
  destination_ = 0;
  failed_ = false;
  inProcess_ = true;
  return true;
}

bool TZXMLWriter::BeginSaveToString() {
  if (inProcess_) return false;
  buffer_.clear();
  // destination_ 2 keeps the whole document in buffer_. FlushBuffer never writes it, and EndSaveTo
  // leaves it in place for reading until the next Begin call.
  destination_ = 2;
  stream_ = nullptr;
  failed_ = false;
  inProcess_ = true;
  return true;
}

// Every open tag is closed with the newline choice stored when it was opened. A final line break
// follows if line breaks are on, and then the rest is flushed.
void TZXMLWriter::EndSaveTo() {
  if (!inProcess_) return;
  if (failed_) {
    // The output already failed and that error was reported: stop without writing after it.
    buffer_.clear();
    tags_.clear();
    ResizeTags(0);
    stream_ = nullptr;
    inProcess_ = false;
    return;
  }
  while (TagCount() > 0) WriteEndTagNode();
  if (newLine_) WriteToBuffer(nlSeparator_, true);
  FlushBuffer();
  stream_ = nullptr;
  inProcess_ = false;
}

// On a sink error, failed_ is set and the exception rethrown with buffer_ untouched; the buffer is
// cleared only after a successful write. Once failed_ is set, EndSaveTo and the destructor discard
// what is left instead of writing after the error.
void TZXMLWriter::FlushBuffer() {
  if (!inProcess_ || destination_ == 2 || stream_ == nullptr) return;
  if (buffer_.empty()) return;
  try {
    stream_->WriteBuffer(buffer_.data(), buffer_.size());
  } catch (...) {
    failed_ = true;
    throw;
  }
  buffer_.clear();
}

void TZXMLWriter::WriteToBuffer(const std::string& piece, bool useConverter) {
  // The converter receives each piece whole, including line breaks and indentation, and its output
  // is what gets buffered.
  if (useConverter && textConverter_) {
    try {
      buffer_.append(textConverter_(piece));
    } catch (...) {
      failed_ = true;
      throw;
    }
  } else {
    buffer_.append(piece);
  }
  // The check runs after the append, so the buffer can exceed maxBufferLength_ by one piece before
  // it is flushed.
  if (destination_ != 2 && buffer_.size() >= static_cast<std::size_t>(maxBufferLength_)) FlushBuffer();
}

// The depth is the number of open tags plus delta. With two open tags and a two-space tab, delta 0
// gives four spaces, and delta -1 gives two spaces for the closing tag of the innermost one.
std::string TZXMLWriter::MakeIndent(int delta) const {
  int n = TagCount() + delta;
  std::string out;
  if (n <= 0 || tab_.empty()) return out;
  out.reserve(tab_.size() * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out.append(tab_);
  return out;
}

void TZXMLWriter::WriteFramedText(const std::string& prefix, const std::string& body, const std::string& suffix,
                                  bool startNewLine, int delta) {
  if (!inProcess_) return;
  // Both branches buffer the same bytes. This one skips the temporary piece, because there is no
  // converter that needs the text in one call.
  if (!textConverter_) {
    // Without a converter the piece goes straight into the buffer.
    if (startNewLine && newLine_) {
      buffer_.append(nlSeparator_);
      for (int i = TagCount() + delta; i > 0; --i) buffer_.append(tab_);
    }
    buffer_.append(prefix).append(body).append(suffix);
    if (destination_ != 2 && buffer_.size() >= static_cast<std::size_t>(maxBufferLength_)) FlushBuffer();
    return;
  }
  std::string piece;
  if (startNewLine && newLine_) {
    piece = nlSeparator_;
    piece.append(MakeIndent(delta));
  }
  piece.reserve(piece.size() + prefix.size() + body.size() + suffix.size());
  piece.append(prefix).append(body).append(suffix);
  WriteToBuffer(piece, true);
}

// Follows the same capacity rule as TZAttributes::Reserve. Any new capacity not above the vector's
// current storage rebuilds the vector at that size.
void TZXMLWriter::ResizeTags(int n) {
  int capacity = NewCapacity(n, maxTagCount_);
  if (capacity == maxTagCount_) return;
  maxTagCount_ = capacity;
  if (static_cast<std::size_t>(capacity) > tags_.capacity()) {
    tags_.reserve(static_cast<std::size_t>(capacity));
  } else {
    std::vector<TagsProp> smaller;
    smaller.reserve(static_cast<std::size_t>(capacity));
    for (auto& t : tags_) smaller.push_back(std::move(t));
    tags_.swap(smaller);
  }
}

void TZXMLWriter::PushTag(const std::string& name, bool closeTagNewLine) {
  ResizeTags(TagCount() + 1);
  // The closing-line flag is stored with the name, so the end tag can later be placed without the
  // caller repeating it.
  tags_.push_back(TagsProp{name, closeTagNewLine});
}

// Attributes are written with addempty set, so empty values still appear as name="". The tag name
// is written without escaping or checks. The tag is pushed after it is written, so its own
// indentation uses the depth of its parent.
void TZXMLWriter::OpenTag(const std::string& tagName, const TZAttributes* attrs, bool startNewLine,
                          bool closeTagNewLine, bool checkEntity) {
  if (!inProcess_) return;
  std::string body = tagName;
  if (attrs != nullptr && attrs->Count() > 0) body.append(attrs->ToString(attributeQuote_, checkEntity, true));
  WriteFramedText("<", body, ">", startNewLine, 0);
  PushTag(tagName, closeTagNewLine);
}

void TZXMLWriter::WriteTagNode(const std::string& tagName, const TZAttributes& attrs, bool startNewLine,
                               bool closeTagNewLine, bool checkEntity) {
  OpenTag(tagName, &attrs, startNewLine, closeTagNewLine, checkEntity);
}

// The temporary list is built with testMatch, so a repeated name keeps its last value at the place
// where it first appeared.
void TZXMLWriter::WriteTagNode(const std::string& tagName, const std::vector<TZAttrArray>& attrs,
                               bool startNewLine, bool closeTagNewLine, bool checkEntity) {
  TZAttributes list;
  list.Add(attrs, true);
  OpenTag(tagName, &list, startNewLine, closeTagNewLine, checkEntity);
}

// Uses the writer's own attribute list, as stored by SetAttributes.
void TZXMLWriter::WriteTagNode(const std::string& tagName, bool startNewLine, bool closeTagNewLine,
                               bool checkEntity) {
  OpenTag(tagName, &attributes_, startNewLine, closeTagNewLine, checkEntity);
}

// These defaults start a new line, keep the end tag on the text's line and escape attribute
// values.
void TZXMLWriter::WriteTagNode(const std::string& tagName, const TZAttributes& attrs) {
  WriteTagNode(tagName, attrs, true, false, true);
}

void TZXMLWriter::WriteTagNode(const std::string& tagName, const std::vector<TZAttrArray>& attrs) {
  WriteTagNode(tagName, attrs, true, false, true);
}

void TZXMLWriter::WriteTagNode(const std::string& tagName) { WriteTagNode(tagName, true, false, true); }

void TZXMLWriter::WriteEndTagNode() {
  if (!inProcess_ || tags_.empty()) return;
  // Passing the stored flag with isForce makes this the same as closing with the choice made at
  // opening.
  WriteEndTagNode(true, tags_.back().CloseTagNewLine);
}

void TZXMLWriter::WriteEndTagNode(bool isForce, bool closeTagNewLine) {
  if (!inProcess_ || tags_.empty()) return;
  // isForce uses the caller's flag; otherwise the flag stored when the tag was opened is used.
  bool newLine = isForce ? closeTagNewLine : tags_.back().CloseTagNewLine;
  // The tag is still on the stack here, so delta -1 indents the end tag to the level of its
  // opening tag.
  WriteFramedText("</", tags_.back().Name, ">", newLine, -1);
  tags_.pop_back();
  // Called after the pop, so a long stack that has emptied can shrink.
  ResizeTags(TagCount());
}

void TZXMLWriter::WriteTagImpl(const std::string& tagName, const std::string& text, const TZAttributes* attrs,
                               bool startNewLine, bool closeTagNewLine, bool checkEntity) {
  if (!inProcess_) return;
  OpenTag(tagName, attrs, startNewLine, closeTagNewLine, checkEntity);
  // The text is escaped with every '&' as "&amp;". It starts on a new line, without indentation,
  // only when closeTagNewLine is set. For example ("a", "x<y") with closeTagNewLine false gives
  // <a>x&lt;y</a> on one line.
  WriteRaw(checkEntity ? EscapeXmlText(text, true) : text, true, closeTagNewLine);
  WriteEndTagNode();
}

void TZXMLWriter::WriteTag(const std::string& tagName, const std::string& text, const TZAttributes& attrs,
                           bool startNewLine, bool closeTagNewLine, bool checkEntity) {
  WriteTagImpl(tagName, text, &attrs, startNewLine, closeTagNewLine, checkEntity);
}

void TZXMLWriter::WriteTag(const std::string& tagName, const std::string& text,
                           const std::vector<TZAttrArray>& attrs, bool startNewLine, bool closeTagNewLine,
                           bool checkEntity) {
  TZAttributes list;
  list.Add(attrs, true);
  WriteTagImpl(tagName, text, &list, startNewLine, closeTagNewLine, checkEntity);
}

void TZXMLWriter::WriteTag(const std::string& tagName, const std::string& text, bool startNewLine,
                           bool closeTagNewLine, bool checkEntity) {
  WriteTagImpl(tagName, text, &attributes_, startNewLine, closeTagNewLine, checkEntity);
}

void TZXMLWriter::WriteTag(const std::string& tagName, const std::string& text, const TZAttributes& attrs) {
  WriteTag(tagName, text, attrs, true, false, true);
}

void TZXMLWriter::WriteTag(const std::string& tagName, const std::string& text,
                           const std::vector<TZAttrArray>& attrs) {
  WriteTag(tagName, text, attrs, true, false, true);
}

void TZXMLWriter::WriteTag(const std::string& tagName, const std::string& text) {
  WriteTag(tagName, text, true, false, true);
}

// Nothing is pushed, so no end tag follows. For example WriteInstruction("xml", {{"version",
// "1.0"}}) writes <?xml version="1.0"?>.
void TZXMLWriter::WriteEmptyImpl(const char* open, const char* close, const std::string& name,
                                 const TZAttributes* attrs, bool startNewLine, bool checkEntity) {
  if (!inProcess_) return;
  std::string body = name;
  if (attrs != nullptr) body.append(attrs->ToString(attributeQuote_, checkEntity, true));
  WriteFramedText(open, body, close, startNewLine, 0);
}

void TZXMLWriter::WriteEmptyTag(const std::string& tagName, const TZAttributes& attrs, bool startNewLine,
                                bool checkEntity) {
  WriteEmptyImpl("<", "/>", tagName, &attrs, startNewLine, checkEntity);
}

void TZXMLWriter::WriteEmptyTag(const std::string& tagName, const std::vector<TZAttrArray>& attrs,
                                bool startNewLine, bool checkEntity) {
  TZAttributes list;
  list.Add(attrs, true);
  WriteEmptyImpl("<", "/>", tagName, &list, startNewLine, checkEntity);
}

void TZXMLWriter::WriteEmptyTag(const std::string& tagName, bool startNewLine, bool checkEntity) {
  WriteEmptyImpl("<", "/>", tagName, &attributes_, startNewLine, checkEntity);
}

void TZXMLWriter::WriteEmptyTag(const std::string& tagName, const TZAttributes& attrs) {
  WriteEmptyTag(tagName, attrs, true, true);
}

void TZXMLWriter::WriteEmptyTag(const std::string& tagName, const std::vector<TZAttrArray>& attrs) {
  WriteEmptyTag(tagName, attrs, true, true);
}

void TZXMLWriter::WriteEmptyTag(const std::string& tagName) { WriteEmptyTag(tagName, true, true); }

void TZXMLWriter::WriteInstruction(const std::string& instructionName, const TZAttributes& attrs,
                                   bool startNewLine, bool checkEntity) {
  WriteEmptyImpl("<?", "?>", instructionName, &attrs, startNewLine, checkEntity);
}

void TZXMLWriter::WriteInstruction(const std::string& instructionName, const std::vector<TZAttrArray>& attrs,
                                   bool startNewLine, bool checkEntity) {
  TZAttributes list;
  list.Add(attrs, true);
  WriteEmptyImpl("<?", "?>", instructionName, &list, startNewLine, checkEntity);
}

void TZXMLWriter::WriteInstruction(const std::string& instructionName, bool startNewLine, bool checkEntity) {
  WriteEmptyImpl("<?", "?>", instructionName, &attributes_, startNewLine, checkEntity);
}

void TZXMLWriter::WriteInstruction(const std::string& instructionName, const TZAttributes& attrs) {
  WriteInstruction(instructionName, attrs, true, true);
}

void TZXMLWriter::WriteInstruction(const std::string& instructionName, const std::vector<TZAttrArray>& attrs) {
  WriteInstruction(instructionName, attrs, true, true);
}

void TZXMLWriter::WriteInstruction(const std::string& instructionName) {
  WriteInstruction(instructionName, true, true);
}

void TZXMLWriter::WriteCDATA(const std::string& cdata, bool correctCDATA, bool startNewLine) {
  if (!inProcess_) return;
  std::string text = cdata;
  if (correctCDATA) {
    // Replacing "]]>" by "]]&gt;" removes the match, so searching again from the start always ends.
    std::size_t p;
    while ((p = AnsiStrPos("]]>", text)) > 0) text.replace(p - 1, 3, "]]&gt;");
  }
  // With correctCDATA false the data goes in as it is. A "]]>" inside it then ends the section at
  // that point.
  WriteFramedText("<![CDATA[", text, "]]>", startNewLine, 0);
}

void TZXMLWriter::WriteCDATA(const std::string& cdata) { WriteCDATA(cdata, true, true); }

// A comment may not contain "--". The search resumes at the replacement, so "---" becomes "- - -".
// The spaces around the text keep a trailing '-' from touching "-->".
void TZXMLWriter::WriteComment(const std::string& comment, bool startNewLine) {
  if (!inProcess_) return;
  std::string text = comment;
  std::size_t p = 0;
  while ((p = text.find("--", p)) != std::string::npos) text.replace(p, 2, "- -");
  WriteFramedText("<!-- ", text, " -->", startNewLine, 0);
}

void TZXMLWriter::WriteRaw(const std::string& text, bool useConverter, bool startNewLine) {
  // Nothing is escaped here. The optional line break carries no indentation.
  if (!inProcess_) return;
  if (startNewLine && newLine_) WriteToBuffer(nlSeparator_, useConverter);
  WriteToBuffer(text, useConverter);
}

std::string TZXMLWriter::GetTag(int index) const {
  // Index 0 is the outermost open tag. An out-of-range index gives an empty string.
  if (index < 0 || index >= TagCount()) return {};
  return tags_[static_cast<std::size_t>(index)].Name;
}

void TZXMLWriter::SetAttributeQuote(char quote) {
  if (quote == '"' || quote == '\'') attributeQuote_ = quote;
}

void TZXMLWriter::SetAttributes(const TZAttributes* attrs) {
  // The list is copied, so later changes to the source do not reach the writer. A null pointer is
  // ignored.
  if (attrs != nullptr) attributes_.Assign(*attrs);
}

void TZXMLWriter::SetMaxBufferLength(int value) {
  // Buffer length, converter, line breaks and indentation settings are fixed while a save is
  // running. Calls made during a save are ignored.
  if (value > 0 && !inProcess_) maxBufferLength_ = value;
}

void TZXMLWriter::SetTextConverter(TAnsiToCPConverter converter) {
  if (!inProcess_) textConverter_ = std::move(converter);
}

void TZXMLWriter::SetNewLine(bool value) {
  if (!inProcess_) newLine_ = value;
}

void TZXMLWriter::SetUnixNLSeparator(bool value) {
  if (inProcess_) return;
  unixNLSeparator_ = value;
  nlSeparator_ = value ? "\n" : "\r\n";
}

// A non-positive length gives an empty tab, so there is no indentation.
void TZXMLWriter::RebuildTab() { tab_.assign(static_cast<std::size_t>(tabLength_ > 0 ? tabLength_ : 0), tabSymbol_); }

void TZXMLWriter::SetTabSymbol(char symbol) {
  if (inProcess_ || (symbol != '\t' && symbol != ' ')) return;
  tabSymbol_ = symbol;
  RebuildTab();
}

void TZXMLWriter::SetTabLength(int value) {
  if (inProcess_ || value <= 0) return;
  tabLength_ = value;
  RebuildTab();
}

// ---------------------------------------------------------------------------------------------------------
// TZXMLWriterH

namespace {

// An array of pairs as the byte layer's list (a repeated name keeps its last value at its first place).
TZAttributes EncodePairs(const std::vector<TZAttrArrayH>& attrs) {
  // An empty name is dropped by Add, as with a single Add call.
  TZAttributes list;
  for (const auto& a : attrs) list.Add(Utf16ToXmlUtf8(a[0]), Utf16ToXmlUtf8(a[1]), true);
  return list;
}

}  // namespace

TZXMLWriterH::TZXMLWriterH() = default;

void TZXMLWriterH::WriteTagNode(const std::u16string& tagName, const TZAttributesH& attrs, bool startNewLine,
                                bool closeTagNewLine, bool checkEntity) {
  // Returning early skips the UTF-8 conversions when the byte writer would write nothing anyway.
  // Names and values reach it without forbidden characters.
  if (!writer_.InProcess()) return;
  writer_.WriteTagNode(Utf16ToXmlUtf8(tagName), attrs.Inner(), startNewLine, closeTagNewLine, checkEntity);
}

void TZXMLWriterH::WriteTagNode(const std::u16string& tagName, const std::vector<TZAttrArrayH>& attrs,
                                bool startNewLine, bool closeTagNewLine, bool checkEntity) {
  if (!writer_.InProcess()) return;
  writer_.WriteTagNode(Utf16ToXmlUtf8(tagName), EncodePairs(attrs), startNewLine, closeTagNewLine, checkEntity);
}

void TZXMLWriterH::WriteTagNode(const std::u16string& tagName, bool startNewLine, bool closeTagNewLine,
                                bool checkEntity) {
  // Uses this wrapper's own UTF-16 list, not the byte writer's stored attributes.
  WriteTagNode(tagName, attributes_, startNewLine, closeTagNewLine, checkEntity);
}

void TZXMLWriterH::WriteTagNode(const std::u16string& tagName, const TZAttributesH& attrs) {
  WriteTagNode(tagName, attrs, true, false, true);
}

void TZXMLWriterH::WriteTagNode(const std::u16string& tagName, const std::vector<TZAttrArrayH>& attrs) {
  WriteTagNode(tagName, attrs, true, false, true);
}

void TZXMLWriterH::WriteTagNode(const std::u16string& tagName) { WriteTagNode(tagName, true, false, true); }

void TZXMLWriterH::WriteTag(const std::u16string& tagName, const std::u16string& text, const TZAttributesH& attrs,
                            bool startNewLine, bool closeTagNewLine, bool checkEntity) {
  if (!writer_.InProcess()) return;
  // The text is converted to UTF-8 first and then escaped by the byte writer, with every '&' as
  // "&amp;" when checkEntity is set.
  writer_.WriteTag(Utf16ToXmlUtf8(tagName), Utf16ToXmlUtf8(text), attrs.Inner(), startNewLine, closeTagNewLine,
                   checkEntity);
}

void TZXMLWriterH::WriteTag(const std::u16string& tagName, const std::u16string& text,
                            const std::vector<TZAttrArrayH>& attrs, bool startNewLine, bool closeTagNewLine,
                            bool checkEntity) {
  if (!writer_.InProcess()) return;
  writer_.WriteTag(Utf16ToXmlUtf8(tagName), Utf16ToXmlUtf8(text), EncodePairs(attrs), startNewLine,
                   closeTagNewLine, checkEntity);
}

void TZXMLWriterH::WriteTag(const std::u16string& tagName, const std::u16string& text, bool startNewLine,
                            bool closeTagNewLine, bool checkEntity) {
  WriteTag(tagName, text, attributes_, startNewLine, closeTagNewLine, checkEntity);
}

void TZXMLWriterH::WriteTag(const std::u16string& tagName, const std::u16string& text,
                            const TZAttributesH& attrs) {
  WriteTag(tagName, text, attrs, true, false, true);
}

void TZXMLWriterH::WriteTag(const std::u16string& tagName, const std::u16string& text,
                            const std::vector<TZAttrArrayH>& attrs) {
  WriteTag(tagName, text, attrs, true, false, true);
}

void TZXMLWriterH::WriteTag(const std::u16string& tagName, const std::u16string& text) {
  WriteTag(tagName, text, true, false, true);
}

void TZXMLWriterH::WriteEmptyTag(const std::u16string& tagName, const TZAttributesH& attrs, bool startNewLine,
                                 bool checkEntity) {
  if (!writer_.InProcess()) return;
  writer_.WriteEmptyTag(Utf16ToXmlUtf8(tagName), attrs.Inner(), startNewLine, checkEntity);
}

void TZXMLWriterH::WriteEmptyTag(const std::u16string& tagName, const std::vector<TZAttrArrayH>& attrs,
                                 bool startNewLine, bool checkEntity) {
  if (!writer_.InProcess()) return;
  writer_.WriteEmptyTag(Utf16ToXmlUtf8(tagName), EncodePairs(attrs), startNewLine, checkEntity);
}

void TZXMLWriterH::WriteEmptyTag(const std::u16string& tagName, bool startNewLine, bool checkEntity) {
  WriteEmptyTag(tagName, attributes_, startNewLine, checkEntity);
}

void TZXMLWriterH::WriteEmptyTag(const std::u16string& tagName, const TZAttributesH& attrs) {
  WriteEmptyTag(tagName, attrs, true, true);
}

void TZXMLWriterH::WriteEmptyTag(const std::u16string& tagName, const std::vector<TZAttrArrayH>& attrs) {
  WriteEmptyTag(tagName, attrs, true, true);
}

void TZXMLWriterH::WriteEmptyTag(const std::u16string& tagName) { WriteEmptyTag(tagName, true, true); }

void TZXMLWriterH::WriteInstruction(const std::u16string& instructionName, const TZAttributesH& attrs,
                                    bool startNewLine, bool checkEntity) {
  if (!writer_.InProcess()) return;
  writer_.WriteInstruction(Utf16ToXmlUtf8(instructionName), attrs.Inner(), startNewLine, checkEntity);
}

void TZXMLWriterH::WriteInstruction(const std::u16string& instructionName, const std::vector<TZAttrArrayH>& attrs,
                                    bool startNewLine, bool checkEntity) {
  if (!writer_.InProcess()) return;
  writer_.WriteInstruction(Utf16ToXmlUtf8(instructionName), EncodePairs(attrs), startNewLine, checkEntity);
}

void TZXMLWriterH::WriteInstruction(const std::u16string& instructionName, bool startNewLine, bool checkEntity) {
  WriteInstruction(instructionName, attributes_, startNewLine, checkEntity);
}

void TZXMLWriterH::WriteInstruction(const std::u16string& instructionName, const TZAttributesH& attrs) {
  WriteInstruction(instructionName, attrs, true, true);
}

void TZXMLWriterH::WriteInstruction(const std::u16string& instructionName,
                                    const std::vector<TZAttrArrayH>& attrs) {
  WriteInstruction(instructionName, attrs, true, true);
}

void TZXMLWriterH::WriteInstruction(const std::u16string& instructionName) {
  WriteInstruction(instructionName, true, true);
}

void TZXMLWriterH::WriteCDATA(const std::u16string& cdata, bool correctCDATA, bool startNewLine) {
  if (!writer_.InProcess()) return;
  // Forbidden characters are dropped during conversion, before the "]]>" replacement runs on the
  // bytes.
  writer_.WriteCDATA(Utf16ToXmlUtf8(cdata), correctCDATA, startNewLine);
}

void TZXMLWriterH::WriteCDATA(const std::u16string& cdata) { WriteCDATA(cdata, true, true); }

void TZXMLWriterH::WriteComment(const std::u16string& comment, bool startNewLine) {
  if (!writer_.InProcess()) return;
  writer_.WriteComment(Utf16ToXmlUtf8(comment), startNewLine);
}

void TZXMLWriterH::WriteRaw(const std::u16string& text, bool useConverter, bool startNewLine) {
  if (!writer_.InProcess()) return;
  writer_.WriteRaw(Utf16ToXmlUtf8(text), useConverter, startNewLine);
}

void TZXMLWriterH::WriteRaw(const std::string& bytes, bool useConverter, bool startNewLine) {
  // The bytes go through as they are; the byte writer checks whether a save is running.
  writer_.WriteRaw(bytes, useConverter, startNewLine);
}

std::u16string TZXMLWriterH::Tags(int index) const { return Utf8ToUtf16(writer_.GetTag(index)); }

// The buffer is decoded as UTF-8, so any byte sequence a converter produced that is not valid
// UTF-8 shows as U+FFFD.
std::u16string TZXMLWriterH::Buffer() const { return Utf8ToUtf16(writer_.Buffer()); }

void TZXMLWriterH::SetAttributes(const TZAttributesH* attrs) {
  if (attrs != nullptr) attributes_.Assign(*attrs);
}

void TZXMLWriterH::SetAttributeQuote(char16_t quote) {
  // Only the two quote characters reach the byte writer, which checks them again.
  if (quote == u'"' || quote == u'\'') writer_.SetAttributeQuote(static_cast<char>(quote));
}

void TZXMLWriterH::SetTabSymbol(char16_t symbol) {
  if (symbol == u'\t' || symbol == u' ') writer_.SetTabSymbol(static_cast<char>(symbol));
}
