// The LIKE matcher: pieces between "%" runs, each sought by a bit-parallel scan.
#include "engine/sql/expressions/NRDExpressionLike.h"

#include "engine/foundation/NRDText.h"
#include "engine/foundation/NRDTypesRoutines.h"

namespace nrd::sql {

namespace {

// Sentinel that FindPiece returns when a piece is not found. It equals the largest size_t, so no
// real piece end can equal it, because an end is at most value.size().
constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

}  // namespace

// Cuts the pattern into pieces, which are the runs between "%" characters. An escaped "%" or "_"
// joins the current piece as a literal. For example, "a%b_c%" with no escape gives the piece "a"
// and the piece "b_c", whose `any` flags are false, true, false. FLeadingAny stays false and
// FTrailingAny becomes true.
template <typename C>
TLikeMatcher<C>::TLikeMatcher(std::basic_string_view<C> pattern, C escape, bool useEscape, bool caseInsensitive)
    : FPatternText(pattern), FEscape(escape), FUseEscape(useEscape), FCaseInsensitive(caseInsensitive) {
  // The same reading of the pattern as the engine's LIKE: an escape character before another
  // character makes that one literal; a trailing escape character is an ordinary character.
  Piece current;
  bool sawAny = false;
  // An empty run adds no piece, so adjacent "%" characters act as one. `words` rounds up: a
  // 64-character piece needs one mask word and a 65-character piece needs two.
  auto close = [&] {
    if (current.chars.empty()) return;
    current.words = (current.chars.size() + 63) / 64;
    FPieces.push_back(std::move(current));
    current = Piece();
  };
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const C c = pattern[i];
    // The escape counts only when a character follows it. A lone trailing escape falls through to
    // the ordinary branches below.
    if (useEscape && c == escape && i + 1 < pattern.size()) {
      current.chars.push_back(pattern[++i]);
      current.any.push_back(false);
    } else if (c == C('%')) {
      // Only a "%" at index 0 sets FLeadingAny. An escaped "%" at the start is a literal, so it
      // leaves the pattern anchored at the value's start.
      if (i == 0) FLeadingAny = true;
      sawAny = true;
      close();
    } else if (c == C('_')) {
      current.chars.push_back(C(0));
      current.any.push_back(true);
    } else {
      current.chars.push_back(c);
      current.any.push_back(false);
    }
  }
  // Computed before the final close(), which would reset `current`. If some "%" was seen and the
  // current run is empty, the pattern ended in a "%" run.
  FTrailingAny = !pattern.empty() && sawAny && current.chars.empty();
  close();
  // One mask cache per piece. It is sized only after the piece list is final, because MaskOf
  // indexes it by piece number.
  FMaskCache.resize(FPieces.size());
  FHasAny = sawAny;
}

// Identical codes match at once, without any library call. Otherwise, a case-insensitive matcher
// first tries upper-case equality, then falls back to the user locale's collation of the two
// single characters.
template <typename C>
bool TLikeMatcher<C>::Equal(C a, C b) const {
  if (a == b) return true;
  const unsigned flags = SORT_STRINGSORT | (FCaseInsensitive ? NORM_IGNORECASE : 0u);
  if constexpr (sizeof(C) == 1) {
    if (FCaseInsensitive && AnsiUpperChar(a) == AnsiUpperChar(b)) return true;
    return CompareStringA(LOCALE_USER_DEFAULT, flags, &a, 1, &b, 1) == CSTR_EQUAL;
  } else {
    // Two different characters outside the Basic Multilingual Plane are simply different.
    if (a > 0xFFFF || b > 0xFFFF) return false;
    const char16_t x = static_cast<char16_t>(a), y = static_cast<char16_t>(b);
    if (FCaseInsensitive && WideUpperChar(x) == WideUpperChar(y)) return true;
    return WideCompareStringProc(LOCALE_USER_DEFAULT, flags, &x, 1, &y, 1) == CSTR_EQUAL;
  }
}

// Bit j of the mask is set when pattern position j is "_" or equals `c`. The mask is built once
// per distinct value character per piece, so Equal runs at most piece-length times for each such
// character. The returned pointer stays valid after later insertions, because unordered_map never
// moves its stored elements.
template <typename C>
const std::uint64_t* TLikeMatcher<C>::MaskOf(std::size_t piece, C c) {
  auto& cache = FMaskCache[piece];
  auto it = cache.find(c);
  if (it != cache.end()) return it->second.data();
  const Piece& p = FPieces[piece];
  Masks m(p.words, 0);
  for (std::size_t j = 0; j < p.chars.size(); ++j)
    if (p.any[j] || Equal(c, p.chars[j])) m[j / 64] |= std::uint64_t{1} << (j % 64);
  return cache.emplace(c, std::move(m)).first->second.data();
}

// Tests the piece at one fixed place, without scanning. The room check comes first, so `from + j`
// never reads past the value. Each compared character adds one to FSteps.
template <typename C>
bool TLikeMatcher<C>::PieceAt(std::size_t piece, std::basic_string_view<C> value, std::size_t from) {
  const Piece& p = FPieces[piece];
  if (from > value.size() || value.size() - from < p.chars.size()) return false;
  for (std::size_t j = 0; j < p.chars.size(); ++j) {
    ++FSteps;
    if (!p.any[j] && !Equal(value[from + j], p.chars[j])) return false;
  }
  return true;
}

template <typename C>
std::size_t TLikeMatcher<C>::FindPiece(std::size_t piece, std::basic_string_view<C> value, std::size_t from,
                                       std::size_t limit) {
  const Piece& p = FPieces[piece];
  const std::size_t k = p.chars.size();
  // A piece longer than the window [from, limit) fails at once. The first test also covers limit <
  // from, so the unsigned subtraction cannot wrap.
  if (limit < from || limit - from < k) return kNotFound;
  // Shift-And: bit j of the state is set when the piece's first j + 1 characters end at the
  // current value character.
  const std::size_t words = p.words;
  // The state is reset on every call, so bits left by an earlier scan of another piece or window
  // cannot fake a match.
  FState.assign(words, 0);
  // Locates bit k - 1, which is set when the whole piece has matched. For k = 70 that is word 1,
  // bit 5. k is at least 1, because close() never stores an empty piece.
  const std::size_t lastWord = (k - 1) / 64;
  const std::uint64_t lastBit = std::uint64_t{1} << ((k - 1) % 64);
  for (std::size_t i = from; i < limit; ++i) {
    const std::uint64_t* mask = MaskOf(piece, value[i]);
    FSteps += words;
    // The carry into bit 0 of word 0 lets a match start at every position. Between words, the
    // carry is the old top bit of the previous word, so the 64-bit words shift as one long
    // register.
    std::uint64_t carry = 1;  // a match may start at every character
    for (std::size_t w = 0; w < words; ++w) {
      const std::uint64_t s = FState[w];
      FState[w] = ((s << 1) | carry) & mask[w];
      carry = s >> 63;
    }
    // Returns the end of the first completed match. All occurrences of a piece have the same
    // length, so the earliest end also belongs to the leftmost start.
    if (FState[lastWord] & lastBit) return i + 1;
  }
  return kNotFound;
}

template <typename C>
bool TLikeMatcher<C>::Matches(std::basic_string_view<C> value) {
  const std::size_t n = value.size();
  // Without "%", the pattern is at most one piece, which must cover the value exactly. An empty
  // pattern matches only an empty value.
  if (!FHasAny) {
    if (FPieces.empty()) return n == 0;
    return FPieces[0].chars.size() == n && PieceAt(0, value, 0);
  }
  if (FPieces.empty()) return true;  // only "%"
  std::size_t first = 0, last = FPieces.size();  // the pieces still to place: [first, last)
  std::size_t pos = 0, end = n;
  // A pattern not starting with "%" anchors its first piece at position 0. The scan then continues
  // after that piece.
  if (!FLeadingAny) {
    if (!PieceAt(0, value, 0)) return false;
    pos = FPieces[0].chars.size();
    first = 1;
  }
  // A pattern not ending in "%" anchors its last piece at the value's end. The room test keeps
  // this piece from overlapping the first one. For example, with "ab%ba" against "aba", pos is 2
  // and end is 3, which leaves 1 character for "ba", so the match fails. The condition last >
  // first keeps one piece from being anchored at both ends.
  if (!FTrailingAny && last > first) {
    const std::size_t k = FPieces[last - 1].chars.size();
    if (end - pos < k || !PieceAt(last - 1, value, n - k)) return false;
    end = n - k;
    --last;
  }
  // Each middle piece is placed at its leftmost occurrence inside [pos, end). pos moves to that
  // occurrence's end, so the pieces keep their order and never overlap.
  for (std::size_t i = first; i < last; ++i) {
    pos = FindPiece(i, value, pos, end);
    if (pos == kNotFound) return false;
  }
  return true;
}

// The matcher's code is emitted here for three character widths.
template class TLikeMatcher<char>;
template class TLikeMatcher<char16_t>;
template class TLikeMatcher<char32_t>;

}  // namespace nrd::sql
