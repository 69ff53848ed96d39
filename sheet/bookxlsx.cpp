/*
 * Writes a workbook as an XLSX package. SaveBookAsXlsx builds the page list, then opens one
 * archive stream per part and calls a part writer, each of which starts its own XML writer through
 * BeginPart with the shared layout, encoding name, BOM and converter. The styles part deduplicates
 * fonts, fills and borders over the default style and the book's styles, and writes one xf per
 * style, so a cell's s attribute is its style index plus one. Worksheets write text as inline
 * strings and hand each row to the writer as ready UTF-8 bytes. Part names, relationship ids and
 * sheet entries all follow page order, so every writer must get the same page count.
 */
#include "sheet/bookxlsx.h"

#include <cmath>
#include <functional>
#include <memory>

#include "sheet/bookZipArchive.h"
#include "sheet/booksavecommon.h"
#include "sheet/shevrixutils.h"

namespace {

// Namespace and relationship-type URIs of the package format, declared by the parts' root elements
// and referenced by the relationship parts.
constexpr char16_t kNsMain[] = u"http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr char16_t kNsRel[] = u"http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr char16_t kNsContentTypes[] = u"http://schemas.openxmlformats.org/package/2006/content-types";
constexpr char16_t kNsPackageRels[] = u"http://schemas.openxmlformats.org/package/2006/relationships";
constexpr char16_t kRelOfficeDocument[] =
    u"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
constexpr char16_t kRelExtendedProps[] =
    u"http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties";
constexpr char16_t kRelCoreProps[] =
    u"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";
constexpr char16_t kRelStyles[] = u"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
constexpr char16_t kRelWorksheet[] =
    u"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
constexpr char16_t kRelSharedStrings[] =
    u"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings";
constexpr char16_t kNsExtendedProps[] =
    u"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties";
constexpr char16_t kNsVariantTypes[] = u"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes";
constexpr char16_t kNsCoreProps[] = u"http://schemas.openxmlformats.org/package/2006/metadata/core-properties";
constexpr char16_t kNsDc[] = u"http://purl.org/dc/elements/1.1/";
constexpr char16_t kNsDcmiType[] = u"http://purl.org/dc/dcmitype/";
constexpr char16_t kNsDcTerms[] = u"http://purl.org/dc/terms/";
constexpr char16_t kNsXsi[] = u"http://www.w3.org/2001/XMLSchema-instance";
// The content type shared by both relationship parts in the content-types override list.
constexpr char16_t kTypeRelationships[] = u"application/vnd.openxmlformats-package.relationships+xml";

const char16_t* TrueFalse(bool v) { return v ? u"true" : u"false"; }

// Starts an XML writer on the stream with the layout every part uses; false when it cannot start.
bool BeginPart(TZXMLWriterH& xml, TZStream* stream, const TZXlsxPartOptions& options) {
  // One space per nesting level; LineStart reads these settings back, so the worksheet's
  // hand-built row bytes indent like the writer's own elements.
  xml.SetTabLength(1);
  xml.SetTabSymbol(u' ');
  xml.SetTextConverter(options.Converter);
  // When the writer cannot start on the stream nothing is written, and each part writer turns the
  // false into its return code 2.
  if (!xml.BeginSaveToStream(stream)) return false;
  // Every part opens with the declaration, preceded by the BOM bytes when they are given.
  WriteXmlDeclaration(xml, options.EncodingName, options.BOM);
  return true;
}

// Attribute lists built from a table of pairs.
TZAttributesH Attrs(std::initializer_list<std::pair<const char16_t*, std::u16string>> pairs) {
  TZAttributesH a;
  for (const auto& [name, value] : pairs) a.Add(name, value, false);
  return a;
}

// Each Open must be matched by one xml.WriteEndTagNode call, as every writer below does; Empty
// needs none.
void Open(TZXMLWriterH& xml, const char16_t* tag, const TZAttributesH& a) { xml.WriteTagNode(tag, a, true, true, true); }
void Empty(TZXMLWriterH& xml, const char16_t* tag, const TZAttributesH& a) { xml.WriteEmptyTag(tag, a, true, true); }

// The style at a position: 0 the default style, k the book's style k - 1.
const TZStyle& StyleAt(const TSHEVRIX& book, int position) {
  // Position 0 is the default style and position k is the book's style k - 1, so a cell style s
  // (from -1 on) becomes the xf at position s + 1.
  return position == 0 ? book.Styles().DefaultStyle() : *book.Styles().Items(position - 1);
}

bool SameFont(const TFont& a, const TFont& b) {
  return a.Color == b.Color && a.Height() == b.Height() && a.Name == b.Name && a.Pitch == b.Pitch &&
         a.Size() == b.Size() && a.Style == b.Style;
}

bool SameFill(const TZStyle& a, const TZStyle& b) {
  return a.BGColor == b.BGColor && a.PatternColor == b.PatternColor && a.CellPattern == b.CellPattern;
}

// Marks every position -2 (first of its kind) or the style index of the earlier equal position; returns
// the number of distinct elements.
int Deduplicate(const TSHEVRIX& book, std::vector<int>& ids, const std::function<bool(int, int)>& same) {
  const int positions = static_cast<int>(ids.size());
  // Every mark starts at -2, so the loop can tell positions not yet matched from those already
  // claimed by an earlier equal one.
  std::fill(ids.begin(), ids.end(), -2);
  int distinct = 0;
  for (int p = 0; p < positions; ++p) {
    // A position already matched by an earlier one is no new kind and starts no search of its own.
    if (ids[p] != -2) continue;
    ++distinct;
    // Later unmatched positions equal to p store p - 1, the style index of position p. Example:
    // fonts equal at positions 0 and 2 give marks -2, -2, -1 and a count of two.
    for (int q = p + 1; q < positions; ++q)
      if (ids[q] == -2 && same(p, q)) ids[q] = p - 1;
  }
  (void)book;
  return distinct;
}

const char16_t* PatternType(TZCellPattern pattern) {
  switch (pattern) {
    case ZPNone: return u"none";
    case ZPSolid: return u"solid";
    case ZPGray75: return u"darkGray";
    case ZPGray50: return u"mediumGray";
    case ZPGray25: return u"lightGray";
    case ZPGray125: return u"gray125";
    case ZPGray0625: return u"gray0625";
    case ZPHorzStripe: return u"darkHorizontal";
    case ZPVertStripe: return u"darkVertical";
    case ZPReverseDiagStripe: return u"darkDown";
    case ZPDiagStripe: return u"darkUp";
    case ZPDiagCross: return u"darkGrid";
    case ZPThickDiagCross: return u"darkTrellis";
    case ZPThinHorzStripe: return u"lightHorizontal";
    case ZPThinVertStripe: return u"lightVertical";
    case ZPThinReverseDiagStripe: return u"lightDown";
    case ZPThinDiagStripe: return u"lightUp";
    case ZPThinHorzCross: return u"lightGrid";
    case ZPThinDiagCross: return u"lightTrellis";
  }
  // Any pattern value outside the listed cases is written as a solid fill.
  return u"solid";
}

// The border style name of a line, or null when the line is not drawn. Only names of the format's own
// list: there is no medium dotted line, so a dotted line is "dotted" at every weight. A continuous line
// of weight 0 is a thin line, as in the Excel 2003 XML writer.
const char16_t* BorderStyleName(const TZBorderStyle& line) {
  const int w = line.Weight();
  switch (line.LineStyle) {
    case ZENone: return nullptr;
    // Weights 0 to 2 name thin, hair and medium; every heavier weight gives thick.
    case ZEContinuous: return w == 0 ? u"thin" : w == 1 ? u"hair" : w == 2 ? u"medium" : u"thick";
    case ZEDot: return w == 0 ? nullptr : u"dotted";
    case ZEDash: return w == 0 ? nullptr : w == 1 ? u"dashed" : u"mediumDashed";
    case ZEDashDot: return w == 0 ? nullptr : w == 1 ? u"dashDot" : u"mediumDashDot";
    case ZEDashDotDot: return w == 0 ? nullptr : w == 1 ? u"dashDotDot" : u"mediumDashDotDot";
    case ZESlantDashDot: return u"slantDashDot";
    case ZEDouble: return u"double";
  }
  return nullptr;
}

const char16_t* HorizontalName(TZHorizontalAlignment h) {
  switch (h) {
    case ZHLeft: return u"left";
    case ZHCenter: return u"center";
    case ZHRight: return u"right";
    case ZHFill: return u"fill";
    case ZHJustify: return u"justify";
    case ZHDistributed: return u"distributed";
    // Automatic and every unlisted value give general.
    default: return u"general";
  }
}

const char16_t* VerticalName(TZVerticalAlignment v) {
  switch (v) {
    case ZVTop: return u"top";
    case ZVCenter: return u"center";
    case ZVJustify: return u"justify";
    case ZVDistributed: return u"distributed";
    // Automatic and every unlisted value give bottom.
    default: return u"bottom";
  }
}

// The rgb attribute text of fonts, fills and borders: an alpha byte 00 put before the text
// ColorToHexRGB gives.
std::u16string Argb(TColor c) { return u"00" + ColorToHexRGB(c); }

const char16_t* CellTypeCode(TZCellType type) {
  // Indexed by the cell type's underlying value; values of 5 and above give str.
  static const char16_t* const kTypes[] = {u"n", u"str", u"b", u"str", u"e"};
  const auto index = static_cast<unsigned>(type);
  return index < 5 ? kTypes[index] : u"str";
}

// Every type other than number, Boolean and error counts as text; without a formula such a cell is
// written as an inline string.
bool IsTextType(TZCellType type) { return type != ZENumber && type != ZEBoolean && type != ZEError; }

// The formula without the "=" that starts it in the book: the format stores formulas without it, and
// readers would show a second one.
std::u16string XlsxFormula(const std::u16string& formula) {
  // Example: "=SUM(A1)" gives "SUM(A1)"; "A1" stays as it is, and an empty formula stays empty.
  return !formula.empty() && formula[0] == u'=' ? formula.substr(1) : formula;
}

bool IsTextBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

// Blanks at either end, or line breaks and tabs inside, that a reader would otherwise be free to drop.
bool NeedsPreservedSpace(const std::u16string& text) {
  if (text.empty()) return false;
  // An empty text needs nothing. Examples: " a" and "a\tb" need xml:space="preserve", "a b" does
  // not.
  if (IsTextBlank(text.front()) || IsTextBlank(text.back())) return true;
  for (char16_t c : text)
    if (c == u'\t' || c == u'\n' || c == u'\r') return true;
  return false;
}

// A new line and the indentation of an element at the depth, as the writer starts one.
std::string LineStart(TZXMLWriterH& xml, int depth) {
  // When the writer puts no new lines between elements, no line start is built either, and the row
  // bytes run on one line.
  if (!xml.NewLine()) return std::string();
  // The line break follows the writer's setting, LF alone or CR LF.
  std::string out = xml.UnixNLSeparator() ? "\n" : "\r\n";
  // One indentation level is TabLength copies of TabSymbol, converted to UTF-8; with the settings
  // of BeginPart, depth 3 gives a line break and three spaces.
  const std::string tab = Utf16ToXmlUtf8(std::u16string(static_cast<std::size_t>(std::max(xml.TabLength(), 0)),
                                                        xml.TabSymbol()));
  for (int i = 0; i < depth; ++i) out += tab;
  return out;
}

void AppendAscii(std::string& out, const char16_t* text) {
  // Only for the ASCII type codes of CellTypeCode: each unit is cut to a single byte.
  for (; *text != 0; ++text) out.push_back(static_cast<char>(*text));
}

// A literal "_xHHHH_" (four hexadecimal digits) at text[i]: readers of XLSX text decode it as the
// character HHHH, so it is written with its "_" escaped as "_x005F_".
bool LiteralEscapeAt(const std::u16string& text, std::size_t i) {
  // Seven units are needed: underscore, x, four hexadecimal digits, underscore. "_x0041_" and
  // "_x00af_" match, "_x41_" and "_x00G1_" do not.
  if (i + 7 > text.size() || text[i] != u'_' || text[i + 1] != u'x' || text[i + 6] != u'_') return false;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const char16_t h = text[k];
    if (!((h >= u'0' && h <= u'9') || (h >= u'A' && h <= u'F') || (h >= u'a' && h <= u'f'))) return false;
  }
  return true;
}

// Appends the text as UTF-8 element content, escaped by the library's one rule (XmlEscapeOf): markup
// characters as references, characters XML forbids dropped, a lone surrogate as U+FFFD, and with
// crAsReference a CR as a reference too. With cellText a literal "_xHHHH_" keeps its text.
void AppendEscapedUtf8(const std::u16string& text, std::string& out, bool crAsReference, bool cellText = false) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // The escape goes in before the underscore, which is then written by the common path:
    // "_x0041_" becomes "_x005F_x0041_", which readers decode back to the literal text.
    if (cellText && text[i] == u'_' && LiteralEscapeAt(text, i)) out += "_x005F";
    std::uint32_t c = text[i++];
    // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x1F600, and
    // both units are consumed.
    if (c >= 0xD800 && c <= 0xDBFF && i < n && text[i] >= 0xDC00 && text[i] <= 0xDFFF)
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i++] - 0xDC00u);
    else if (c >= 0xD800 && c <= 0xDFFF)
      c = 0xFFFD;
    // XmlEscapeOf gives null for a character that is written as it stands; only such characters
    // reach the UTF-8 encoding below.
    if (const char* reference = XmlEscapeOf(c, false, crAsReference)) {
      out += reference;  // "" for a character XML forbids: dropped
      continue;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // Two to four bytes, the last continuation byte added after the branches: U+00E9 gives C3 A9,
    // U+20AC gives E2 82 AC.
    if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    }
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}


void WriteXfs(TZXMLWriterH& xml, const TSHEVRIX& book, const char16_t* listTag, bool cellXfs,
              const std::vector<int>& fontIds, const std::vector<int>& fillIds, const std::vector<int>& borderIds) {
  // One xf per style position, from the default style at 0 on; the id vectors have been compacted
  // already, so each holds an index into its written list.
  const int positions = static_cast<int>(fontIds.size());
  Open(xml, listTag, Attrs({{u"count", Dec(positions)}}));
  for (int p = 0; p < positions; ++p) {
    const TZStyle& s = StyleAt(book, p);
    const TZAlignment& al = s.Alignment;
    // The alignment element is written, and applied, only when some field differs from automatic,
    // zero or false.
    const bool applyAlignment = al.WrapText || al.VerticalText || al.Rotate != 0 || al.Indent != 0 ||
                                al.ShrinkToFit || al.Vertical != ZVAutomatic || al.Horizontal != ZHAutomatic;
    TZAttributesH a = Attrs({{u"applyAlignment", TrueFalse(applyAlignment)},
                             {u"applyBorder", u"true"},
                             {u"applyFont", u"true"},
                             {u"applyProtection", u"true"},
                             {u"borderId", Dec(borderIds[p])},
                             {u"fillId", Dec(fillIds[p] + 2)},
                             {u"fontId", Dec(fontIds[p])},
                             {u"numFmtId", u"0"}});
    // Only the cellXfs entries point back to the first cell style xf.
    if (cellXfs) a.Add(u"xfId", u"0", false);
    Open(xml, u"xf", a);
    if (applyAlignment) {
      Empty(xml, u"alignment",
            Attrs({{u"horizontal", HorizontalName(al.Horizontal)},
                   {u"indent", Dec(al.Indent)},
                   {u"shrinkToFit", TrueFalse(al.ShrinkToFit)},
                   {u"textRotation", al.VerticalText ? std::u16string(u"255") : Dec(XlsxTextRotation(al.Rotate))},
                   {u"vertical", VerticalName(al.Vertical)},
                   {u"wrapText", TrueFalse(al.WrapText)}}));
    }
    // Protection is written for every xf: hidden from HideFormula, locked from Protect.
    Empty(xml, u"protection", Attrs({{u"hidden", TrueFalse(s.HideFormula)}, {u"locked", TrueFalse(s.Protect)}}));
    xml.WriteEndTagNode();
  }
  xml.WriteEndTagNode();
}

}  // namespace

void CompactStyleIds(std::vector<int>& ids, int lastStyleIndex) {
  // Ranks are collected apart from the entries: a rank written back into the array must never be
  // mistaken for the style index of a later position.
  const int positions = std::min(static_cast<int>(ids.size()), lastStyleIndex + 2);
  std::vector<int> rank(static_cast<std::size_t>(std::max(positions, 0)), -1);
  int counter = 0;
  // Ranks follow position order, the same order in which the lists write their first-of-kind
  // entries, so a rank is that entry's index in its list.
  for (int p = 0; p < positions; ++p)
    if (ids[p] == -2) rank[p] = counter++;
  for (int p = 0; p < positions; ++p) {
    if (ids[p] == -2) {
      ids[p] = rank[p];
    } else {
      const int first = ids[p] + 1;  // the position of the style index it repeats
      // Example: marks -2, -2, -1 rank positions 0 and 1 as 0 and 1; position 2 repeats position 0
      // and gets 0, giving 0, 1, 0. A mark pointing to no ranked position falls back to 0.
      ids[p] = (first >= 0 && first < positions && rank[first] >= 0) ? rank[first] : 0;
    }
  }
}

int WriteXlsxStyles(const TSHEVRIX& book, TZStream* stream, const TZXlsxPartOptions& options) {
  TZXMLWriterH xml;
  // A stream the writer cannot start on gives 2 with nothing written.
  if (!BeginPart(xml, stream, options)) return 2;
  // Position 0 holds the default style and positions 1 on the book's styles; lastStyle is the
  // index of the book's last style, -1 when it has none.
  const int positions = book.Styles().Count() + 1;
  const int lastStyle = positions - 2;
  std::vector<int> fontIds(positions), fillIds(positions), borderIds(positions);

  Open(xml, u"styleSheet", Attrs({{u"xmlns", kNsMain}}));

  // fonts
  const int fonts = Deduplicate(book, fontIds, [&](int p, int q) {
    return SameFont(StyleAt(book, p).Font, StyleAt(book, q).Font);
  });
  Open(xml, u"fonts", Attrs({{u"count", Dec(fonts)}}));
  for (int p = 0; p < positions; ++p) {
    // Only the first position of each kind writes an entry, in position order, which is the order
    // CompactStyleIds ranks by.
    if (fontIds[p] != -2) continue;
    const TFont& f = StyleAt(book, p).Font;
    Open(xml, u"font", TZAttributesH());
    Empty(xml, u"name", Attrs({{u"val", f.Name}}));
    Empty(xml, u"charset", Attrs({{u"val", Dec(f.Charset)}}));
    Empty(xml, u"sz", Attrs({{u"val", Dec(f.Size())}}));
    // The colour element is written only when the colour is not clWindowText.
    if (f.Color != clWindowText) Empty(xml, u"color", Attrs({{u"rgb", Argb(f.Color)}}));
    if (f.Style & fsBold) Empty(xml, u"b", Attrs({{u"val", u"true"}}));
    if (f.Style & fsItalic) Empty(xml, u"i", Attrs({{u"val", u"true"}}));
    if (f.Style & fsStrikeOut) Empty(xml, u"strike", Attrs({{u"val", u"true"}}));
    // Any underline style bit is written as a single underline.
    if (f.Style & fsUnderline) Empty(xml, u"u", Attrs({{u"val", u"single"}}));
    xml.WriteEndTagNode();
  }
  xml.WriteEndTagNode();

  // fills
  const int fills = Deduplicate(book, fillIds, [&](int p, int q) { return SameFill(StyleAt(book, p), StyleAt(book, q)); });
  // The count includes the two fixed fills written first, which every xf's fillId skips.
  Open(xml, u"fills", Attrs({{u"count", Dec(fills + 2)}}));
  for (const char16_t* fixed : {u"none", u"gray125"}) {
    Open(xml, u"fill", TZAttributesH());
    Empty(xml, u"patternFill", Attrs({{u"patternType", fixed}}));
    xml.WriteEndTagNode();
  }
  for (int p = 0; p < positions; ++p) {
    if (fillIds[p] != -2) continue;
    const TZStyle& s = StyleAt(book, p);
    Open(xml, u"fill", TZAttributesH());
    const TZAttributesH pattern = Attrs({{u"patternType", PatternType(s.CellPattern)}});
    // A colour equal to clWindow counts as unset; with neither colour set the patternFill has no
    // colour children.
    const bool bgSet = s.BGColor != clWindow;
    const bool patternSet = s.PatternColor != clWindow;
    if (!bgSet && !patternSet) {
      Empty(xml, u"patternFill", pattern);
    } else {
      Open(xml, u"patternFill", pattern);
      // For none and solid the background colour is the foreground fill colour; for every other
      // pattern the pattern colour is the foreground and the background colour shows behind it.
      const bool plain = s.CellPattern == ZPNone || s.CellPattern == ZPSolid;
      if (bgSet) Empty(xml, u"fgColor", Attrs({{u"rgb", Argb(plain ? s.BGColor : s.PatternColor)}}));
      if (patternSet) Empty(xml, u"bgColor", Attrs({{u"rgb", Argb(plain ? s.PatternColor : s.BGColor)}}));
      xml.WriteEndTagNode();
    }
    xml.WriteEndTagNode();
  }
  xml.WriteEndTagNode();

  // borders
  const int borders = Deduplicate(book, borderIds, [&](int p, int q) {
    return StyleAt(book, p).Border.IsEqual(StyleAt(book, q).Border);
  });
  Open(xml, u"borders", Attrs({{u"count", Dec(borders)}}));
  for (int p = 0; p < positions; ++p) {
    if (borderIds[p] != -2) continue;
    const TZBorder& b = StyleAt(book, p).Border;
    auto drawn = [](const TZBorderStyle& line) { return BorderStyleName(line) != nullptr; };
    Open(xml, u"border",
         Attrs({{u"diagonalDown", TrueFalse(drawn(b.DiagonalLeft()))},
                {u"diagonalUp", TrueFalse(drawn(b.DiagonalRight()))}}));
    // The book's border indexes in the order the format lists the sides: left 0, right 2, top 1,
    // bottom 3, diagonal 4.
    const std::pair<const char16_t*, int> sides[] = {{u"left", 0}, {u"right", 2}, {u"top", 1}, {u"bottom", 3},
                                                     {u"diagonal", 4}};
    for (const auto& [tag, index] : sides) {
      const TZBorderStyle& line = *b.Border(index);
      const char16_t* style = BorderStyleName(line);
      TZAttributesH a;
      // A side that is not drawn is still written, as an element without a style.
      if (style != nullptr) a.Add(u"style", style, false);
      // A colour child is written only for a drawn line that is not black.
      if (style != nullptr && line.Color != clBlack) {
        Open(xml, tag, a);
        Empty(xml, u"color", Attrs({{u"rgb", Argb(line.Color)}}));
        xml.WriteEndTagNode();
      } else {
        Empty(xml, tag, a);
      }
    }
    xml.WriteEndTagNode();
  }
  xml.WriteEndTagNode();

  // Compacting must come after the three lists: until then the -2 marks decide which positions
  // write entries.
  CompactStyleIds(fontIds, lastStyle);
  CompactStyleIds(fillIds, lastStyle);
  CompactStyleIds(borderIds, lastStyle);
  // Both xf lists hold the same entries, one per style position; only cellXfs adds xfId.
  WriteXfs(xml, book, u"cellStyleXfs", false, fontIds, fillIds, borderIds);
  WriteXfs(xml, book, u"cellXfs", true, fontIds, fillIds, borderIds);
  xml.EndSaveTo();
  return 0;
}

int WriteXlsxSharedStrings(TZStream* stream, const TZXlsxPartOptions& options) {
  TZXMLWriterH xml;
  if (!BeginPart(xml, stream, options)) return 2;
  // Worksheets write text as inline strings, so no string is shared and both counts are 0.
  Empty(xml, u"sst", Attrs({{u"count", u"0"}, {u"uniqueCount", u"0"}, {u"xmlns", kNsMain}}));
  xml.EndSaveTo();
  return 0;
}

int WriteXlsxPackageRels(TZStream* stream, const TZXlsxPartOptions& options) {
  TZXMLWriterH xml;
  if (!BeginPart(xml, stream, options)) return 2;
  Open(xml, u"Relationships", Attrs({{u"xmlns", kNsPackageRels}}));
  // The package relationships: rId1 the workbook, rId2 the extended properties, rId3 the core
  // properties.
  Empty(xml, u"Relationship", Attrs({{u"Id", u"rId1"}, {u"Type", kRelOfficeDocument}, {u"Target", u"xl/workbook.xml"}}));
  Empty(xml, u"Relationship", Attrs({{u"Id", u"rId2"}, {u"Type", kRelExtendedProps}, {u"Target", u"docProps/app.xml"}}));
  Empty(xml, u"Relationship", Attrs({{u"Id", u"rId3"}, {u"Type", kRelCoreProps}, {u"Target", u"docProps/core.xml"}}));
  xml.EndSaveTo();
  return 0;
}

int WriteXlsxWorkbookRels(TZStream* stream, int pageCount, const TZXlsxPartOptions& options) {
  TZXMLWriterH xml;
  if (!BeginPart(xml, stream, options)) return 2;
  Open(xml, u"Relationships", Attrs({{u"xmlns", kNsPackageRels}}));
  // rId1 is the styles part; page i (from 1) gets rId(i + 1) and worksheets/sheet(i).xml, and the
  // shared strings come last. With two pages, rId2 and rId3 are sheets and rId4 the shared
  // strings.
  Empty(xml, u"Relationship", Attrs({{u"Id", u"rId1"}, {u"Type", kRelStyles}, {u"Target", u"styles.xml"}}));
  for (int i = 1; i <= pageCount; ++i)
    Empty(xml, u"Relationship",
          Attrs({{u"Id", u"rId" + Dec(i + 1)},
                 {u"Type", kRelWorksheet},
                 {u"Target", u"worksheets/sheet" + Dec(i) + u".xml"}}));
  Empty(xml, u"Relationship",
        Attrs({{u"Id", u"rId" + Dec(pageCount + 2)}, {u"Type", kRelSharedStrings}, {u"Target", u"sharedStrings.xml"}}));
  xml.EndSaveTo();
  return 0;
}

int WriteXlsxWorkbook(const std::vector<std::u16string>& titles, TZStream* stream, const TZXlsxPartOptions& options) {
  TZXMLWriterH xml;
  if (!BeginPart(xml, stream, options)) return 2;
  Open(xml, u"workbook", Attrs({{u"xmlns", kNsMain}, {u"xmlns:r", kNsRel}}));
  Empty(xml, u"fileVersion", Attrs({{u"appName", u"SHEVRIXlib"}}));
  Empty(xml, u"workbookPr", Attrs({{u"backupFile", u"false"}, {u"showObjects", u"all"}, {u"date1904", u"false"}}));
  Empty(xml, u"workbookProtection", TZAttributesH());
  Open(xml, u"bookViews", TZAttributesH());
  Empty(xml, u"workbookView",
        Attrs({{u"activeTab", u"0"},
               {u"firstSheet", u"0"},
               {u"showHorizontalScroll", u"true"},
               {u"showSheetTabs", u"true"},
               {u"showVerticalScroll", u"true"},
               {u"tabRatio", u"200"},
               {u"windowHeight", u"8192"},
               {u"windowWidth", u"16384"},
               {u"xWindow", u"0"},
               {u"yWindow", u"0"}}));
  xml.WriteEndTagNode();
  Open(xml, u"sheets", TZAttributesH());
  // Sheet i (0-based) gets sheetId i + 1 and r:id rId(i + 2), the id WriteXlsxWorkbookRels gives
  // worksheets/sheet(i + 1).xml; the titles come from PreparePageList, which makes them unique.
  for (std::size_t i = 0; i < titles.size(); ++i)
    Empty(xml, u"sheet",
          Attrs({{u"name", titles[i]},
                 {u"sheetId", Dec(static_cast<long long>(i) + 1)},
                 {u"state", u"visible"},
                 {u"r:id", u"rId" + Dec(static_cast<long long>(i) + 2)}}));
  xml.WriteEndTagNode();
  Empty(xml, u"calcPr",
        Attrs({{u"iterateCount", u"100"}, {u"refMode", u"A1"}, {u"iterate", u"false"}, {u"iterateDelta", u"0.001"}}));
  xml.EndSaveTo();
  return 0;
}

int WriteXlsxContentTypes(TZStream* stream, int pageCount, const TZXlsxPartOptions& options) {
  TZXMLWriterH xml;
  if (!BeginPart(xml, stream, options)) return 2;
  Open(xml, u"Types", Attrs({{u"xmlns", kNsContentTypes}}));
  auto over = [&](const std::u16string& part, const char16_t* type) {
    Empty(xml, u"Override", Attrs({{u"PartName", part}, {u"ContentType", type}}));
  };
  over(u"/_rels/.rels", kTypeRelationships);
  over(u"/xl/_rels/workbook.xml.rels", kTypeRelationships);
  // One override per worksheet part, numbered from 1 as SaveBookAsXlsx names them.
  for (int i = 1; i <= pageCount; ++i)
    over(u"/xl/worksheets/sheet" + Dec(i) + u".xml",
         u"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml");
  over(u"/xl/workbook.xml", u"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml");
  over(u"/xl/styles.xml", u"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml");
  over(u"/xl/sharedStrings.xml", u"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml");
  over(u"/docProps/app.xml", u"application/vnd.openxmlformats-officedocument.extended-properties+xml");
  over(u"/docProps/core.xml", u"application/vnd.openxmlformats-package.core-properties+xml");
  xml.EndSaveTo();
  return 0;
}

int WriteXlsxAppProps(TZStream* stream, const TZXlsxPartOptions& options) {
  TZXMLWriterH xml;
  if (!BeginPart(xml, stream, options)) return 2;
  Open(xml, u"Properties", Attrs({{u"xmlns", kNsExtendedProps}, {u"xmlns:vt", kNsVariantTypes}}));
  xml.WriteTag(u"TotalTime", u"0", true, false, true);
  // The application name comes from GeneratorName, shared with the other writer.
  xml.WriteTag(u"Application", GeneratorName(), true, false, true);
  xml.EndSaveTo();
  return 0;
}

int WriteXlsxCoreProps(const TSHEVRIX& book, TZStream* stream, const TZXlsxPartOptions& options) {
  TZXMLWriterH xml;
  if (!BeginPart(xml, stream, options)) return 2;
  Open(xml, u"cp:coreProperties",
       Attrs({{u"xmlns:cp", kNsCoreProps},
              {u"xmlns:dc", kNsDc},
              {u"xmlns:dcmitype", kNsDcmiType},
              {u"xmlns:dcterms", kNsDcTerms},
              {u"xmlns:xsi", kNsXsi}}));
  // The local creation time is converted to UTC text ending in Z and written as both created and
  // modified.
  const std::u16string created = DateTimeToIsoUtcText(book.DocumentProperties().Created);
  const TZAttributesH w3c = Attrs({{u"xsi:type", u"dcterms:W3CDTF"}});
  xml.WriteTag(u"dcterms:created", created, w3c, true, false, true);
  xml.WriteTag(u"dcterms:modified", created, w3c, true, false, true);
  xml.WriteTag(u"cp:revision", u"1", true, false, true);
  xml.EndSaveTo();
  return 0;
}

int WriteXlsxWorksheet(const TSHEVRIX& book, int sheetIndex, TZStream* stream, const TZXlsxPartOptions& options) {
  const TZSheet* sheetPtr = book.Sheets().Sheet(sheetIndex);
  // A sheet index the book does not resolve gives 2 before the stream is touched.
  if (sheetPtr == nullptr) return 2;
  const TZSheet& sheet = *sheetPtr;
  TZXMLWriterH xml;
  if (!BeginPart(xml, stream, options)) return 2;
  const int cols = sheet.ColCount();
  const int rows = sheet.RowCount();
  const int styleCount = book.Styles().Count();
  // Style -1, the default style, maps to 0 and style k to k + 1; anything outside -1..styleCount -
  // 1 gives 0. With 3 styles: -1 gives 0, 2 gives 3, 5 gives 0.
  auto styleIndex = [&](int style) -> std::u16string {
    return (style >= -1 && style < styleCount) ? Dec(style + 1) : std::u16string(u"0");
  };

  Open(xml, u"worksheet", Attrs({{u"xmlns", kNsMain}, {u"xmlns:r", kNsRel}}));
  Open(xml, u"sheetPr", Attrs({{u"filterMode", u"false"}}));
  Empty(xml, u"pageSetUpPr", Attrs({{u"fitToPage", u"false"}}));
  xml.WriteEndTagNode();
  // Example: 3 columns and 5 rows give A1:C5; a sheet without columns gives A1.
  Empty(xml, u"dimension",
        Attrs({{u"ref", cols == 0 ? std::u16string(u"A1") : u"A1:" + ColumnLetters(cols - 1) + Dec(rows)}}));

  Open(xml, u"sheetViews", TZAttributesH());
  Open(xml, u"sheetView",
       Attrs({{u"colorId", u"64"},
              {u"defaultGridColor", u"true"},
              {u"rightToLeft", u"false"},
              {u"showFormulas", u"false"},
              {u"showGridLines", u"true"},
              {u"showOutlineSymbols", u"true"},
              {u"showRowColHeaders", u"true"},
              {u"showZeros", u"true"},
              {u"tabSelected", u"true"},
              {u"topLeftCell", u"A1"},
              {u"view", u"normal"},
              {u"windowProtection", u"false"},
              {u"workbookViewId", u"0"},
              {u"zoomScale", u"100"},
              {u"zoomScaleNormal", u"100"},
              {u"zoomScalePageLayoutView", u"100"}}));
  const TZSheetOptions& o = sheet.SheetOptions();
  // A pane element is written only when at least one direction is frozen or split.
  if (o.SplitVerticalMode != ZSplitNone || o.SplitHorizontalMode != ZSplitNone) {
    TZAttributesH pane;
    auto split = [&](const char16_t* attr, TZSplitMode mode, int value) {
      // Frozen: the number of frozen columns or rows, left out when it is 0.
      if (mode == ZSplitFrozen && value != 0) pane.Add(attr, Dec(value), false);
      // Split: the pixel position converted to points, times 20, rounded half to even and then to
      // a whole number.
      if (mode == ZSplitSplit)
        pane.Add(attr, Dec(std::llround(RoundHalfEven(PixelsToPoints(value, 0.265) * 20))), false);
    };
    split(u"xSplit", o.SplitVerticalMode, o.SplitVerticalValue);
    split(u"ySplit", o.SplitHorizontalMode, o.SplitHorizontalValue);
    // topLeftCell only without split panes and within 1000 columns and 100 rows: the first cell
    // after the frozen ones, so 2 frozen columns and 3 frozen rows give C4.
    if (o.SplitVerticalMode != ZSplitSplit && o.SplitHorizontalMode != ZSplitSplit && o.SplitVerticalValue <= 1000 &&
        o.SplitHorizontalValue <= 100)
      pane.Add(u"topLeftCell", ColumnLetters(o.SplitVerticalValue) + Dec(static_cast<long long>(o.SplitHorizontalValue) + 1),
               false);
    pane.Add(u"activePane", u"topLeft", false);
    // The pane is frozen when either direction is frozen, even if the other one splits.
    const bool frozen = o.SplitVerticalMode == ZSplitFrozen || o.SplitHorizontalMode == ZSplitFrozen;
    pane.Add(u"state", frozen ? u"frozen" : u"split", false);
    Empty(xml, u"pane", pane);
  }
  // Built from the 0-based options: column 0, row 0 give A1; the selection covers the active cell
  // alone.
  const std::u16string active = ColumnLetters(o.ActiveCol) + Dec(static_cast<long long>(o.ActiveRow) + 1);
  Empty(xml, u"selection", Attrs({{u"activeCell", active}, {u"sqref", active}}));
  xml.WriteEndTagNode();  // sheetView
  xml.WriteEndTagNode();  // sheetViews

  if (cols > 0) {
    Open(xml, u"cols", TZAttributesH());
    for (int j = 0; j < cols; ++j) {
      const TZColOptions& col = *sheet.Columns(j);
      const bool last = j == cols - 1;
      TZAttributesH a = Attrs({{u"collapsed", u"false"},
                               {u"hidden", TrueFalse(col.Hidden)},
                               {u"max", (last && j + 1 <= 1025) ? std::u16string(u"1025") : Dec(j + 1)},
                               {u"min", Dec(j + 1)},
                               {u"style", styleIndex(col.StyleID)},
                               {u"width", FormatDecimal(col.WidthMM() * 5.14509803921569 / 10, 10)}});
      // bestFit appears only for columns set to fit their width automatically.
      if (col.AutoFitWidth()) a.Add(u"bestFit", u"1", false);
      Empty(xml, u"col", a);
    }
    xml.WriteEndTagNode();
  }

  const TZMergeCells& merges = sheet.MergeCells();
  Open(xml, u"sheetData", TZAttributesH());
  // Pieces of every cell, made once: column letters, style numbers, and the line starts of the cell
  // (inside a row), of its children and of the text of an inline string.
  std::vector<std::string> letters(static_cast<std::size_t>(std::max(cols, 0)));
  // Column letters are built once per column rather than once per cell.
  for (int j = 0; j < cols; ++j) letters[static_cast<std::size_t>(j)] = Utf16ToXmlUtf8(ColumnLetters(j));
  std::vector<std::string> styleNumbers(static_cast<std::size_t>(styleCount) + 1);
  // styleNumbers[k] is the text of k, the s attribute of style k - 1.
  for (int i = 0; i <= styleCount; ++i) styleNumbers[static_cast<std::size_t>(i)] = std::to_string(i);
  // rowDepth is the writer's open-tag count plus one, the depth given to cells; a cell's children
  // and the text of an inline string sit one and two levels deeper, rows one level shallower.
  const int rowDepth = xml.TagCount() + 1;
  const std::string cellIndent = LineStart(xml, rowDepth);
  const std::string childIndent = LineStart(xml, rowDepth + 1);
  const std::string textIndent = LineStart(xml, rowDepth + 2);
  std::string rowBytes;
  std::u16string value;
  const std::string rowIndent = LineStart(xml, rowDepth - 1);
  // Starts at -1 so the first row formats its height; later rows reuse the text while the height
  // stays the same.
  double lastHeightMM = -1;
  std::string heightText;
  for (int r = 0; r < rows; ++r) {
    const TZRowOptions& row = *sheet.Rows(r);
    const std::string rowNumber = std::to_string(r + 1);
    // A row has a custom height when it differs from the sheet's default by more than 0.001.
    const bool customHeight = std::fabs(row.Height() - sheet.DefaultRowHeight()) > 0.001;
    // A sheet without columns writes each row empty through the writer's element calls.
    if (cols == 0) {
      Open(xml, u"row",
           Attrs({{u"collapsed", u"false"},
                  {u"customFormat", u"false"},
                  {u"customHeight", TrueFalse(customHeight)},
                  {u"hidden", TrueFalse(row.Hidden)},
                  {u"ht", FormatDecimal(row.HeightMM() * 2.835, 2)},
                  {u"outlineLevel", u"0"},
                  {u"r", Dec(r + 1)}}));
      xml.WriteEndTagNode();
      continue;
    }
    // The row and its cells are put together as bytes and handed to the writer at once: the same bytes
    // the writer's element calls give, without attribute lists and two text conversions per cell.
    if (row.HeightMM() != lastHeightMM) {
      lastHeightMM = row.HeightMM();
      heightText = Utf16ToXmlUtf8(FormatDecimal(lastHeightMM * 2.835, 2));
    }
    rowBytes.clear();
    rowBytes += rowIndent;
    rowBytes += "<row collapsed=\"false\" customFormat=\"false\" customHeight=\"";
    rowBytes += customHeight ? "true" : "false";
    rowBytes += "\" hidden=\"";
    rowBytes += row.Hidden ? "true" : "false";
    rowBytes += "\" ht=\"";
    rowBytes += heightText;
    rowBytes += "\" outlineLevel=\"0\" r=\"";
    rowBytes += rowNumber;
    rowBytes += "\">";
    for (int j = 0; j < cols; ++j) {
      const TZCell& cell = *sheet.Cell(j, r);
      int style = cell.CellStyle();
      // A cell inside a merged area but not its top-left corner takes the corner cell's style, so
      // every cell of the area carries the corner's style.
      if (merges.Count() > 0) {
        const int area = merges.InMergeRange(j, r);
        if (area >= 0 && merges.InLeftTopCorner(j, r) != area) {
          const TRect rect = merges.Items(area);
          style = sheet.Cell(rect.Left, rect.Top)->CellStyle();
        }
      }
      // WrittenCellType may turn a number, Boolean or error cell into text, and fills value with
      // the text to write.
      const TZCellType type = WrittenCellType(cell, value);
      const std::u16string& rawFormula = cell.Formula();
      // A formula counts only when there is more than a leading "=": "=" alone is none, while
      // "=A1" and "A1" are formulas.
      const bool hasFormula = rawFormula.size() > (rawFormula.empty() || rawFormula[0] != u'=' ? 0u : 1u);
      rowBytes += cellIndent;
      rowBytes += "<c r=\"";
      rowBytes += letters[static_cast<std::size_t>(j)];
      rowBytes += rowNumber;
      rowBytes += "\" s=\"";
      // The same mapping as styleIndex: style s gives the text of s + 1, an out-of-range style
      // gives 0.
      rowBytes += (style >= -1 && style < styleCount) ? styleNumbers[static_cast<std::size_t>(style + 1)] : "0";
      rowBytes += "\" t=\"";
      // No value and no formula: a self-closing cell that still carries its style and type code.
      if (value.empty() && !hasFormula) {
        AppendAscii(rowBytes, CellTypeCode(type));
        rowBytes += "\"/>";
        continue;
      }
      if (!hasFormula && IsTextType(type)) {
        // Text as an inline string: the only form in which readers keep blanks at either end and CR.
        rowBytes += "inlineStr\">";
        rowBytes += childIndent;
        rowBytes += "<is>";
        rowBytes += textIndent;
        rowBytes += NeedsPreservedSpace(value) ? "<t xml:space=\"preserve\">" : "<t>";
        // CR becomes a reference so that readers keep it, and a literal _xHHHH_ keeps its text.
        AppendEscapedUtf8(value, rowBytes, true, true);
        rowBytes += "</t>";
        rowBytes += childIndent;
        rowBytes += "</is>";
        rowBytes += cellIndent;
        rowBytes += "</c>";
        continue;
      }
      // Number, Boolean, error and formula cells keep their own type code.
      AppendAscii(rowBytes, CellTypeCode(type));
      rowBytes += "\">";
      if (hasFormula) {
        rowBytes += childIndent;
        // The formula goes out without its leading "=", with CR left as a raw character.
        rowBytes += "<f aca=\"false\">";
        AppendEscapedUtf8(XlsxFormula(rawFormula), rowBytes, false);
        rowBytes += "</f>";
      }
      // A formula cell with an empty value gets no v element.
      if (!value.empty()) {
        rowBytes += childIndent;
        rowBytes += "<v>";
        AppendEscapedUtf8(value, rowBytes, false, true);  // a formula's text result is read like cell text
        rowBytes += "</v>";
      }
      rowBytes += cellIndent;
      rowBytes += "</c>";
    }
    rowBytes += rowIndent;
    rowBytes += "</row>";
    // The whole row, with its cells and line starts, goes to the writer in one call.
    xml.WriteRaw(rowBytes, true, false);
  }
  xml.WriteEndTagNode();  // sheetData

  if (merges.Count() > 0) {
    Open(xml, u"mergeCells", Attrs({{u"count", Dec(merges.Count())}}));
    for (int i = 0; i < merges.Count(); ++i) {
      const TRect rect = merges.Items(i);
      // The 0-based corners become A1 text: Left 0, Top 0, Right 2, Bottom 1 give A1:C2.
      Empty(xml, u"mergeCell",
            Attrs({{u"ref", ColumnLetters(rect.Left) + Dec(static_cast<long long>(rect.Top) + 1) + u":" +
                                ColumnLetters(rect.Right) + Dec(static_cast<long long>(rect.Bottom) + 1)}}));
    }
    xml.WriteEndTagNode();
  }
  Empty(xml, u"printOptions",
        Attrs({{u"headings", u"false"},
               {u"gridLines", u"false"},
               {u"gridLinesSet", u"true"},
               {u"horizontalCentered", TrueFalse(o.CenterHorizontal)},
               {u"verticalCentered", TrueFalse(o.CenterVertical)}}));
  // Each margin is divided by 25.4 and written with at most 10 decimals.
  Empty(xml, u"pageMargins",
        Attrs({{u"left", FormatDecimal(o.MarginLeft / 25.4, 10)},
               {u"right", FormatDecimal(o.MarginRight / 25.4, 10)},
               {u"top", FormatDecimal(o.MarginTop / 25.4, 10)},
               {u"bottom", FormatDecimal(o.MarginBottom / 25.4, 10)},
               {u"header", FormatDecimal(o.HeaderMargin() / 25.4, 10)},
               {u"footer", FormatDecimal(o.FooterMargin() / 25.4, 10)}}));
  // Fixed page setup apart from orientation and the paper size number taken from the options.
  Empty(xml, u"pageSetup",
        Attrs({{u"blackAndWhite", u"false"},
               {u"cellComments", u"none"},
               {u"copies", u"1"},
               {u"draft", u"false"},
               {u"firstPageNumber", u"1"},
               {u"fitToHeight", u"1"},
               {u"fitToWidth", u"1"},
               {u"horizontalDpi", u"300"},
               {u"orientation", o.PortraitOrientation ? u"portrait" : u"landscape"},
               {u"pageOrder", u"downThenOver"},
               {u"paperSize", Dec(o.PaperSize)},
               {u"scale", u"100"},
               {u"useFirstPageNumber", u"true"},
               {u"verticalDpi", u"300"}}));
  xml.EndSaveTo();
  return 0;
}

int SaveBookAsXlsx(const TSHEVRIX& book, const std::string& fileName, const std::vector<int>& sheetIndexes,
                   const std::vector<std::u16string>& titles, CZxZipGens zipGen,
                   const std::string& bom, const std::u16string& encodingName, const TAnsiToCPConverter& converter) {
  TZPageList pages;
  // With no page to export nothing is created and 2 is returned.
  if (!PreparePageList(book, sheetIndexes, titles, pages)) return 2;
  // Without a given archive class the package is written with TZxZipArchive.
  CZxZipGens cls = zipGen != nullptr ? zipGen : &TZxZipArchive::Class;
  const TZXlsxPartOptions options{bom, encodingName, converter};
  // The archive for fileName is created before any part is written.
  std::unique_ptr<TZxZipGen> gen = cls->Create(fileName);
  try {
    // Each part is a new stream named by its path in the package, written in full, then sealed
    // before the next one opens.
    auto part = [&](const char* name, const std::function<void(TZStream*)>& write) {
      TZxStream* stream = gen->NewStream(name);
      write(stream);
      gen->SealStream(stream);
    };
    part("xl\\styles.xml", [&](TZStream* s) { WriteXlsxStyles(book, s, options); });
    part("xl\\sharedStrings.xml", [&](TZStream* s) { WriteXlsxSharedStrings(s, options); });
    part("_rels\\.rels", [&](TZStream* s) { WriteXlsxPackageRels(s, options); });
    part("xl\\_rels\\workbook.xml.rels", [&](TZStream* s) { WriteXlsxWorkbookRels(s, pages.Count(), options); });
    // Worksheet parts are numbered from 1 in page order, the numbering the relationship ids, sheet
    // entries and content types assume.
    for (int i = 0; i < pages.Count(); ++i) {
      const std::string name = "xl\\worksheets\\sheet" + std::to_string(i + 1) + ".xml";
      part(name.c_str(), [&](TZStream* s) { WriteXlsxWorksheet(book, pages.SheetIndexes[i], s, options); });
    }
    part("xl\\workbook.xml", [&](TZStream* s) { WriteXlsxWorkbook(pages.Titles, s, options); });
    part("[Content_Types].xml", [&](TZStream* s) { WriteXlsxContentTypes(s, pages.Count(), options); });
    part("docProps\\app.xml", [&](TZStream* s) { WriteXlsxAppProps(s, options); });
    part("docProps\\core.xml", [&](TZStream* s) { WriteXlsxCoreProps(book, s, options); });
    // SaveAndSeal finishes the archive once every part is sealed.
    gen->SaveAndSeal();
  } catch (...) {
    // The package is abandoned; only the original error reaches the caller.
    if (gen->State() == TZxZipGenState::zgsAccepting) {
      try {
        gen->AbortAndDelete();
      } catch (...) {
      }
    }
    // The generator is released before the exception is passed on.
    gen.reset();
    throw;
  }
  // After a successful save the generator is handed to Free.
  TZxZipGen::Free(gen);
  return 0;
}
