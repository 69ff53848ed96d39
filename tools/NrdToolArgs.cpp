/*
 * Converts between UTF-8 command-line text and the engine's single-byte code page, going through
 * UTF-16. DecodeUtf8 is the strict decoder under Utf8ToWide (replacing mode) and PasswordArgument,
 * and WideToUtf8 encodes back. ToEngine and FromEngine chain these with the engine's WideToAnsi
 * and AnsiToWide. No state is kept between calls.
 */
#include "NrdToolArgs.h"

#include "engine/foundation/NRDText.h"

namespace nrdtool {

bool DecodeUtf8(std::string_view s, std::u16string& out, std::size_t* firstBad) {
  // A UTF-16 text never has more units than its UTF-8 source has bytes, so one reserve covers
  // every append.
  out.reserve(out.size() + s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char16_t>(c);
      ++i;
      continue;
    }
    std::size_t n = 0;
    char32_t cp = 0, least = 0;
    // Lead bytes 110xxxxx, 1110xxxx and 11110xxx open 2-, 3- and 4-byte sequences. Any other byte,
    // a stray continuation byte among them, leaves n at 0 and is bad. `least` is the smallest code
    // point of that length, so an overlong form is refused: C1 A9 gives 0x69 < 0x80, while C3 A9
    // gives U+00E9.
    if ((c >> 5) == 0x6) n = 2, cp = c & 0x1F, least = 0x80;
    else if ((c >> 4) == 0xE) n = 3, cp = c & 0x0F, least = 0x800;
    else if ((c >> 3) == 0x1E) n = 4, cp = c & 0x07, least = 0x10000;
    bool good = n != 0 && i + n <= s.size();
    for (std::size_t k = 1; good && k < n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      good = (cc >> 6) == 0x2;
      cp = (cp << 6) | (cc & 0x3F);
    }
    good = good && cp >= least && cp <= 0x10FFFF && !(cp >= 0xD800 && cp < 0xE000);
    // In replacing mode only the lead byte is skipped, so each continuation byte after it becomes
    // its own U+FFFD too.
    if (!good) {
      if (firstBad != nullptr) {
        *firstBad = i;
        return false;
      }
      out += u'\uFFFD';
      ++i;
      continue;
    }
    i += n;
    // Above the BMP the code point is split into a surrogate pair. For U+1F600, 0xF600 gives
    // 0xD800 + 0x3D = D83D and 0xDC00 + 0x200 = DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return true;
}

std::u16string Utf8ToWide(std::string_view s) {
  std::u16string out;
  DecodeUtf8(s, out, nullptr);
  return out;
}

std::string WideToUtf8(std::u16string_view w) {
  std::string out;
  for (std::size_t i = 0; i < w.size(); ++i) {
    char32_t cp = w[i];
    // Units are joined only as a high surrogate followed by a low one. A lone surrogate falls
    // through and is written as a three-byte sequence.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] < 0xE000)
      cp = 0x10000 + ((cp - 0xD800) << 10) + (w[++i] - 0xDC00);
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

std::string ToEngine(std::string_view utf8) { return nrd::WideToAnsi(Utf8ToWide(utf8)); }
std::string FromEngine(std::string_view ansi) { return WideToUtf8(nrd::AnsiToWide(ansi)); }
bool PasswordArgument(std::string_view utf8, std::string& password) {
  std::u16string wide;
  if (!DecodeUtf8(utf8, wide, nullptr) || !nrd::IsAnsiRepresentable(wide)) return false;
  // `password` is assigned only after the check, so a refused argument leaves it as it was.
  password = nrd::WideToAnsi(wide);
  return true;
}

const char* const kPasswordOutsideCodePage =
    "password refused: it holds characters outside the database's code page, which would be kept as '?' "
    "(and any other such characters would open the file); use letters, digits and signs of the code page";

}  // namespace nrdtool
