// The command-line texts of the engine tools (nrd-check, nrd-sql): arguments and terminal text are
// UTF-8, the engine's texts Windows-1251. Every tool converts a password argument through
// PasswordArgument, so a password set by one tool opens the file with another.
// Plain conversions: a byte sequence that is not UTF-8 becomes U+FFFD, a character Windows-1251
// lacks becomes what WideToAnsi makes of it. Stateless.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nrdtool {

// Strict UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF), appended to out. With
// firstBad, decoding stops at the first byte sequence that is not UTF-8: its offset goes there and the
// result is false; without, each such byte becomes U+FFFD.
bool DecodeUtf8(std::string_view utf8, std::u16string& out, std::size_t* firstBad);
std::u16string Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::u16string_view wide);
// A UTF-8 text as the engine takes it, and back.
std::string ToEngine(std::string_view utf8);
std::string FromEngine(std::string_view ansi);
// The value of --password or --set-password as the engine takes it; false, leaving `password`
// alone, when the text holds a character the engine's code page lacks (or a byte that is not
// UTF-8): the engine would keep each such character as '?', so that the file would open with any
// other password of as many such characters.
bool PasswordArgument(std::string_view utf8, std::string& password);
// What a tool says when it refuses such a password.
extern const char* const kPasswordOutsideCodePage;

}  // namespace nrdtool
