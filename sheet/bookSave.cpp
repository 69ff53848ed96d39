/*
 * Implements the saver front end: a registry of saver classes, the chained IZBookSave setters, and
 * the charset helpers the writers use. The setters only store settings on the shared TZBookSave.
 * Save fills in defaults: the zip generator, UTF-8, a converter and every sheet. InternalSave then
 * picks a saver class by the file's extension, copies the settings into a new saver of that class
 * and runs it. The FDoNotDestroyMe flag records whether a saver still owes a Save or Discard, and
 * Release reports a last handle dropped while that flag is set. Non-UTF-8 output goes through an
 * iconv descriptor that turns unmappable characters into XML character references.
 */
#include "sheet/bookSave.h"

#include <iconv.h>
#include <sys/stat.h>

#include <cerrno>

#include <algorithm>
#include <map>

#include "sheet/bookSaveXLSX.h"
#include "sheet/bookSaveXML2003.h"
#include "sheet/bookZipArchive.h"

namespace {

// A function-local static, so the two built-in savers are in place on the first call from any
// code. Register appends without a duplicate check, and FindFormat scans in this order, so an
// earlier class wins a shared format name.
std::vector<CZBookSaves>& SaverRegistry() {
  // Start-up order: the registry, then the XLSX saver, then the Excel 2003 XML saver.
  static std::vector<CZBookSaves> registry{&TZxXlsxSaver::Class, &TZxXml2003Saver::Class};
  return registry;
}

// The base class's copying constructor, used through Class.CreateFrom; it carries all settings and
// starts the copy unfinished.
std::shared_ptr<TZBookSave> CreateBaseFrom(const TZBookSave& source) {
  return std::make_shared<TZBookSave>(source);
}

// An empty path counts as no folder, so ToFile rejects a target whose folder part is empty.
bool IsFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// The base class entry answers to no format name, so FindFormat can never pick it, even if it is
// registered.
const TZBookSaveClass TZBookSave::Class{"TZBookSave", &TZBookSave::FormatNames, &CreateBaseFrom};

// Only the space character is trimmed; tabs and other whitespace stay. Example: "  .xlsx " becomes
// ".XLSX". An all-space or empty name becomes "", which matches only a format name that also
// normalises to "".
std::string NormalizeFormatName(const std::string& name) {
  const auto first = name.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const auto last = name.find_last_not_of(' ');
  std::string out = name.substr(first, last - first + 1);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The table is built once, on first use. 1250..1258 map to "windows-N". 28591..28605 (28602
// skipped) map to "iso-8859-" plus the offset from 28590, so 28595 gives "iso-8859-5". Unknown
// code pages give "", which Charset(int) turns into an exception.
std::string CodePageCharsetName(int codePage) {
  static const std::map<int, std::string> table = [] {
    std::map<int, std::string> t;
    for (int cp = 1250; cp <= 1258; ++cp) t[cp] = "windows-" + std::to_string(cp);
    t[866] = "cp866";
    t[20866] = "koi8-r";
    for (int cp = 28591; cp <= 28605; ++cp)
      if (cp != 28602) t[cp] = "iso-8859-" + std::to_string(cp - 28590);
    t[65001] = "utf-8";
    return t;
  }();
  const auto it = table.find(codePage);
  return it == table.end() ? std::string() : it->second;
}

bool IsUtf8CharsetName(const std::string& name) {
  const std::string n = NormalizeFormatName(name);
  return n == "UTF-8" || n == "UTF8";
}

namespace {

// One iconv conversion descriptor, shared by the copies of a converter.
class TIconv {
 public:
  // iconv_open reports failure as (iconv_t)-1; Valid tests for it, and the destructor closes only
  // a descriptor that opened.
  explicit TIconv(const std::string& to) : cd_(::iconv_open(to.c_str(), "UTF-8")) {}
  ~TIconv() {
    if (Valid()) ::iconv_close(cd_);
  }
  TIconv(const TIconv&) = delete;
  TIconv& operator=(const TIconv&) = delete;
  bool Valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // The UTF-8 piece in the target charset; a character the charset lacks becomes "&#N;".
  std::string Convert(const std::string& piece) {
    std::string out;
    std::size_t at = 0;
    ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    // Before this loop the descriptor is reset to its initial state, so a piece never depends on a
    // shift state left by the previous piece.
    while (at < piece.size()) {
      const std::size_t stop = Run(piece, at, out);
      if (stop >= piece.size()) break;
      // The character at stop has no place in the charset (or is no UTF-8 at all): a reference.
      std::size_t length = 1;
      // Example: U+00E9 (C3 A9) in a charset without it decodes to 233 and is written as "&#233;",
      // converted through the same descriptor. The scan then resumes after the bytes the decoder
      // consumed.
      const std::uint32_t code = DecodeUtf8(piece, stop, length);
      const std::string reference = "&#" + std::to_string(code) + ";";
      std::size_t refAt = 0;
      Run(reference, refAt, out);
      at = stop + length;
    }
    Flush(out);
    return out;
  }

 private:
  // Converts from at until the end or the first character that cannot be converted; returns where it
  // stopped (at is advanced too).
  std::size_t Run(const std::string& in, std::size_t& at, std::string& out) {
    // The 4096-byte buffer is drained into out after every iconv call. E2BIG only means the buffer
    // filled, so the loop goes round again from the advanced position.
    char buffer[4096];
    while (at < in.size()) {
      char* src = const_cast<char*>(in.data() + at);
      std::size_t srcLeft = in.size() - at;
      char* dst = buffer;
      std::size_t dstLeft = sizeof buffer;
      const std::size_t rc = ::iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
      out.append(buffer, static_cast<std::size_t>(dst - buffer));
      at = static_cast<std::size_t>(src - in.data());
      // Any result other than -1 means the whole remaining input converted.
      if (rc != static_cast<std::size_t>(-1)) break;
      if (errno == E2BIG) continue;
      return at;  // EILSEQ or EINVAL
    }
    return in.size();
  }

  // Passing null input asks iconv for the bytes that return a stateful charset to its initial
  // state. A stateless charset writes none.
  void Flush(std::string& out) {
    char buffer[64];
    char* dst = buffer;
    std::size_t dstLeft = sizeof buffer;
    ::iconv(cd_, nullptr, nullptr, &dst, &dstLeft);
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
  }

  // Takes the lead byte's payload bits and appends 6 bits from each continuation byte. Example: E2
  // 82 AC gives 2, then 130, then 8364 (U+20AC), with length 3. A truncated sequence stops at the
  // first non-continuation byte, and length counts only the bytes read.
  static std::uint32_t DecodeUtf8(const std::string& s, std::size_t at, std::size_t& length) {
    const auto b = static_cast<unsigned char>(s[at]);
    int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    std::uint32_t code = extra == 3 ? b & 0x07 : extra == 2 ? b & 0x0F : extra == 1 ? b & 0x1F : b;
    length = 1;
    for (int i = 0; i < extra && at + length < s.size(); ++i, ++length) {
      const auto c = static_cast<unsigned char>(s[at + length]);
      if ((c & 0xC0) != 0x80) break;
      code = (code << 6) | (c & 0x3F);
    }
    // A stray continuation byte as lead becomes U+FFFD, consumed alone.
    if (b >= 0x80 && b < 0xC0) code = 0xFFFD;
    return code;
  }

  iconv_t cd_;
};

}  // namespace

// The descriptor sits behind a shared_ptr captured by the lambda, so copies of the returned
// converter share one descriptor. It closes when the last copy goes. A name that trims to empty
// throws even if iconv_open accepted it.
TAnsiToCPConverter CharsetConverter(const std::string& name) {
  const std::string trimmed = NormalizeFormatName(name);
  auto iconv = std::make_shared<TIconv>(trimmed);
  if (trimmed.empty() || !iconv->Valid()) throw EZXSaveException("No converter for the charset " + name);
  return [iconv](const std::string& piece) { return iconv->Convert(piece); };
}

// ---------------------------------------------------------------------------------------------------
// The saver

TZBookSave::TZBookSave(TSHEVRIX* book) : fBook(book) {
  if (fBook == nullptr) throw EZXSaveException("Cannot export nil book. Do not use inherited TObject.Create");
}

// The copy starts with FDoNotDestroyMe set whatever the source holds, so a saver made by
// InternalSave or ExportFormat must itself be finished.
TZBookSave::TZBookSave(const TZBookSave& source)
    : fBook(source.fBook),
      fPages(source.fPages),
      fBOM(source.fBOM),
      fCharSet(source.fCharSet),
      fConv(source.fConv),
      FFile(source.FFile),
      FPath(source.FPath),
      FZipGen(source.FZipGen),
      FDoNotDestroyMe(true) {
  if (fBook == nullptr) throw EZXSaveException("Cannot export nil book. Do not use inherited TObject.Create");
}

// The returned handle is the saver's first owner; copies of it share the same saver.
IZBookSave TZBookSave::From(TSHEVRIX* book) { return IZBookSave(std::make_shared<TZBookSave>(book)); }

void TZBookSave::Register(CZBookSaves cls) { SaverRegistry().push_back(cls); }

// Removes only the first matching entry; a class registered twice stays registered once.
void TZBookSave::UnRegister(CZBookSaves cls) {
  auto& registry = SaverRegistry();
  const auto it = std::find(registry.begin(), registry.end(), cls);
  if (it != registry.end()) registry.erase(it);
}

const std::vector<CZBookSaves>& TZBookSave::Registered() { return SaverRegistry(); }

std::vector<int> TZBookSave::PageNumbers() const {
  std::vector<int> numbers;
  numbers.reserve(fPages.size());
  for (const auto& p : fPages) numbers.push_back(p.no);
  return numbers;
}

std::vector<std::u16string> TZBookSave::PageTitles() const {
  std::vector<std::u16string> titles;
  titles.reserve(fPages.size());
  for (const auto& p : fPages) titles.push_back(p.name);
  return titles;
}

// Example: "/out/Book.xlsx" gives ".xlsx". "/out.d/Book" has its last point before the separator,
// so the extension is "", and FindFormat throws unless some class lists an empty name.
int TZBookSave::InternalSave() {
  // The extension: from the last point after the last folder separator, point included.
  const auto separator = FFile.find_last_of("/\\");
  const auto point = FFile.find_last_of('.');
  std::string extension;
  if (point != std::string::npos && (separator == std::string::npos || point > separator))
    extension = FFile.substr(point);
  // The new saver has the format's own InternalSave, so this call does not come back here.
  // Finished marks the copy done once that call returns, while this base saver keeps its own flag.
  const std::shared_ptr<TZBookSave> saver = FindFormat(extension)->CreateFrom(*this);
  const int result = saver->InternalSave();
  saver->Finished();
  return result;
}

// ---------------------------------------------------------------------------------------------------
// The chained interface

CZBookSaves TZBookSave::FindFormat(const std::string& formatName) {
  // Both sides are normalised, so ".xlsx", " .XLSX" and ".Xlsx" match the same class. Entries with
  // a null pointer, or with no FormatNames or CreateFrom function, are passed over.
  const std::string wanted = NormalizeFormatName(formatName);
  for (CZBookSaves cls : Registered()) {
    if (cls == nullptr || cls->FormatNames == nullptr || cls->CreateFrom == nullptr) continue;
    for (const std::string& name : cls->FormatNames())
      if (NormalizeFormatName(name) == wanted) return cls;
  }
  throw EZXSaveException("Doesn't know how to save the workbook as " + formatName);
}

IZBookSave IZBookSave::ExportFormat(const std::string& formatName) const {
  // The source saver's settings are copied, and the source is left as it was, still needing Save
  // or Discard.
  return IZBookSave(TZBookSave::FindFormat(formatName)->CreateFrom(*FImpl));
}

IZBookSave& IZBookSave::ToFile(const std::string& fileName) {
  // Only '/' separates folders here. "/tmp/a.xlsx" checks "/tmp", "/a.xlsx" checks "/", and a bare
  // "a.xlsx" checks "" and throws.
  const auto separator = fileName.find_last_of('/');
  std::string folder;
  if (separator != std::string::npos) folder = separator == 0 ? std::string("/") : fileName.substr(0, separator);
  if (!IsFolder(folder)) throw EZXSaveException("No such path: " + folder);
  FImpl->FPath = folder;
  FImpl->FFile = fileName;
  return *this;
}

IZBookSave& IZBookSave::Pages(const std::vector<TZxPageInfo>& pages) {
  // Every index is checked before anything is stored, so a bad index leaves the earlier page list
  // intact. Duplicate indexes are accepted.
  const int count = FImpl->fBook->Sheets().Count();
  for (const auto& p : pages)
    if (p.no < 0 || p.no >= count)
      throw EZXSaveException("There is no sheet #" + std::to_string(p.no) + " in the book");
  FImpl->fPages = pages;
  return *this;
}

IZBookSave& IZBookSave::Pages(const std::vector<int>& sheetIndexes) {
  const int count = FImpl->fBook->Sheets().Count();
  for (int no : sheetIndexes)
    if (no < 0 || no >= count) throw EZXSaveException("There is no sheet #" + std::to_string(no) + " in the workbook");
  std::vector<TZxPageInfo> pages;
  pages.reserve(sheetIndexes.size());
  // Empty titles; the writers then use each sheet's own title, as TZxPageInfo describes.
  for (int no : sheetIndexes) pages.push_back(TZxPageInfo{std::u16string(), no});
  FImpl->fPages = std::move(pages);
  return *this;
}

IZBookSave& IZBookSave::PageNames(const std::vector<std::u16string>& names) {
  // Titles pair with the current page list by position, so Pages must come first. With no page
  // list yet, only an empty list is accepted.
  if (names.size() != FImpl->fPages.size()) throw EZXSaveException("Sheets titles do not match sheet numbers");
  for (std::size_t i = 0; i < names.size(); ++i) FImpl->fPages[i].name = names[i];
  return *this;
}

IZBookSave& IZBookSave::Charset(const std::string& encodingName) {
  FImpl->fCharSet = encodingName;
  return *this;
}

IZBookSave& IZBookSave::Converter(TAnsiToCPConverter converter) {
  FImpl->fConv = std::move(converter);
  return *this;
}

IZBookSave& IZBookSave::Charset(const std::string& encodingName, TAnsiToCPConverter converter) {
  FImpl->fCharSet = encodingName;
  FImpl->fConv = std::move(converter);
  return *this;
}

IZBookSave& IZBookSave::Charset(int codePage) {
  // Sets the name only. The converter is chosen at Save, unless one was given.
  const std::string name = CodePageCharsetName(codePage);
  if (name.empty()) throw EZXSaveException("No charset (MIME id) found for codepage " + std::to_string(codePage));
  FImpl->fCharSet = name;
  return *this;
}

IZBookSave& IZBookSave::BOM(const std::string& bytes) {
  FImpl->fBOM = bytes;
  return *this;
}

IZBookSave& IZBookSave::ZipWith(CZxZipGens generator) {
  FImpl->FZipGen = generator;
  return *this;
}

int IZBookSave::Save() {
  TZBookSave& s = *FImpl;
  // Cleared first, so a Save that throws still counts as finished for Release.
  s.FDoNotDestroyMe = false;
  if (s.FZipGen == nullptr) s.FZipGen = &TZxZipArchive::Class;
  if (s.fCharSet.empty()) s.fCharSet = "UTF-8";
  // The bytes must be in the charset the declarations name: without a converter of the caller's, ours.
  if (!s.fConv && !IsUtf8CharsetName(s.fCharSet)) s.fConv = CharsetConverter(s.fCharSet);
  // With no page list given, every sheet is exported in book order, under its own title.
  if (s.fPages.empty()) {
    const auto& sheets = s.fBook->Sheets();
    for (int i = 0; i < sheets.Count(); ++i) s.fPages.push_back(TZxPageInfo{sheets.Sheet(i)->Title(), i});
  }
  return s.InternalSave();
}

int IZBookSave::Save(const std::string& fileName) {
  ToFile(fileName);
  return Save();
}

void IZBookSave::Discard() { FImpl->FDoNotDestroyMe = false; }

// use_count of 1 means this handle is the saver's last owner. The flag is cleared and the saver
// freed before throwing, so the exception leaves nothing behind.
void IZBookSave::Release() {
  if (!FImpl) return;
  const bool last = FImpl.use_count() == 1;
  const bool premature = last && FImpl->FDoNotDestroyMe;
  if (premature) FImpl->FDoNotDestroyMe = false;
  FImpl.reset();
  if (premature)
    throw EZXSaveException(
        "Premature exporter destroying: worksheet export process should end either with .Save or with .Discard.");
}
