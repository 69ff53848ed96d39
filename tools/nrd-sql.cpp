// nrd-sql: runs SQL statements against a database file of the engine (or the in-memory database
// "MEMORY") without writing code.
//
//   nrd-sql FILE [--create] [--password TEXT] [STATEMENT ...]
//
// Each STATEMENT argument is run, or, when none is given, the ';'-separated script on standard
// input, read and run one statement at a time (memory stays flat whatever the script's size). A
// SELECT prints a header line of column names and one line per row, values separated by tabs, NULL
// as an empty field, dates in ISO form, floats in the shortest form that reads back, with "."; a
// backslash, tab, line feed or carriage return inside a name or value is written \\, \t, \n, \r, so
// that every row is one line. Any other statement prints "rows <RowsAffected>". The output goes out
// at the end of the run.
// Texts are UTF-8 on the command line and on the terminal, Windows-1251 inside the engine. A script
// whose first text that is not ASCII is no UTF-8 is read as Windows-1251 throughout (the table
// component's SQL script export writes that); a character the engine's code page lacks is an error,
// in a --password too (exit 1: the engine would keep it as '?', which any such character matches).
// The file is opened for several processes at once: a statement that meets another process's locks
// (an open transaction) waits for them, then fails with the lock error.
// An error prints "error NNNNN: message" (the engine's code) on standard error and exits with 1; a
// script stops at its first error, and earlier statements stay as their transactions left them.
// Ctrl-C cancels the running statement (20341), which undoes what it changed, rolls back an open
// transaction and ends the script; a second Ctrl-C ends the process at once. A statement that had
// committed when the Ctrl-C came is done: its report is printed, and the run stops before the next
// one. The error names what was undone (the cancelled statement, the open transaction) and the
// statements that were not run; a Ctrl-C after the script's last statement stops nothing.
// --create makes the file when it does not exist yet (an existing file is opened, never replaced).
// Exit code 2 is a usage error.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "engine/components/NRDDatabase.h"
#include "engine/components/NRDQuery.h"
#include "engine/components/NRDSession.h"
#include "engine/foundation/NRDExcept.h"
#include "engine/foundation/NRDText.h"
#include "engine/sql/NRDEngine.h"
#include "engine/sql/expressions/NRDExpressions.h"
#include "engine/storage/database/NRDDiskDatabase.h"
#include "engine/storage/file/NRDDiskPageManager.h"
#include "engine/storage/locks/NRDLockManager.h"
#include "NrdInterrupt.h"
#include "NrdToolArgs.h"
#include "StandardOutput.h"

namespace {

using namespace nrd;

// UTF-8 on the outside, Windows-1251 inside (NrdToolArgs.h).
using nrdtool::FromEngine;
using nrdtool::ToEngine;
using nrdtool::WideToUtf8;

// ----- values ------------------------------------------------------------------------------------------------

std::string FieldText(const TField& f) {
  if (f.IsNull()) return "";
  switch (f.DataType()) {
    case ftDate: return DateToISO(f.AsDateTime());
    case ftTime: return TimeToISO(f.AsDateTime());
    case ftDateTime:
    case ftTimeStamp: return DateTimeToISO(f.AsDateTime());
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
    case ftExtended:
    case ftSingle: return FloatToShortestText(f.AsFloat());
    case ftWideString:
    case ftFixedWideChar:
    case ftWideMemo: return WideToUtf8(f.AsWideString());
    case ftBlob:
    case ftGraphic:
    case ftBytes:
    case ftVarBytes: return f.AsBytes();
    default: return FromEngine(ValueToText(f.AsVariant()));
  }
}

// A value as one field of a tab-separated line: a backslash, tab, line feed or carriage return in it
// would split the field or the row, so each is written as a backslash and a letter (\\, \t, \n, \r).
std::string Escaped(std::string text) {
  if (text.find_first_of("\\\t\n\r") == std::string::npos) return text;
  std::string out;
  out.reserve(text.size() + 8);
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c; break;
    }
  }
  return out;
}

// ----- the script --------------------------------------------------------------------------------------------

// Reads a script one statement at a time, so that memory stays flat whatever the script's size.
// The statement ends at a ';' as the engine's lexer sees it: not inside a quoted text ('...',
// "...", `...`, [...]) nor a comment (-- to the end of the line, /* ... */). The character classes
// below are the lexer's: a quote opens a quoted text only where a token may begin.
class ScriptReader {
 public:
  using Source = std::function<std::size_t(char*, std::size_t)>;
  explicit ScriptReader(Source source) : FSource(std::move(source)) {}

  // The next statement that holds a token: its text from its first token on (up to and with its
  // ';'), whether it is a SELECT, and the script line it begins on. False at the end.
  // `quoted` gets the places of the statement's quoted texts ('...' and "...", quotes included), as
  // offsets into `text`.
  bool Next(std::string& text, bool& select, std::int64_t& line,
            std::vector<std::pair<std::size_t, std::size_t>>& quoted) {
    for (;;) {
      if (!Scan()) return false;
      if (FFirstToken == std::string::npos) {
        Drop();
        continue;
      }
      text.assign(FBuf, FOff + FFirstToken, FPos - FFirstToken);
      quoted.clear();
      for (const auto& [from, to] : FQuoted)
        if (from >= FFirstToken) quoted.emplace_back(from - FFirstToken, to - FFirstToken);
      select = FFirstIsSelect;
      line = FFirstLine;
      Drop();
      return true;
    }
  }

 private:
  static bool IsSeparator(char c) { return c == '\t' || c == '\r' || c == '\n' || c == ' '; }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  // The character at `i` of the statement being read, read already (At has been called for i).
  char Ch(std::size_t i) const { return FBuf[FOff + i]; }

  // The character at `i` of the statement being read, reading more of the source as needed; -1 at
  // the end of the script.
  int At(std::size_t i) {
    while (i >= FBuf.size() - FOff) {
      if (FEnd) return -1;
      // What earlier statements used goes when more is read, not after each statement: a script
      // of short statements moves each byte once.
      if (FOff > 0) {
        FBuf.erase(0, FOff);
        FOff = 0;
      }
      char chunk[1 << 16];
      const std::size_t n = FSource(chunk, sizeof chunk);
      if (n == 0) FEnd = true;
      FBuf.append(chunk, n);
      // A UTF-8 byte-order mark at the start of the script is no part of its text.
      if (!FStartChecked && (FBuf.size() >= 3 || FEnd)) {
        FStartChecked = true;
        if (FBuf.rfind("\xEF\xBB\xBF", 0) == 0) FBuf.erase(0, 3);
      }
    }
    return static_cast<unsigned char>(Ch(i));
  }

  // Forgets the statement just returned; what follows it stays.
  void Drop() {
    for (std::size_t i = 0; i < FPos; ++i)
      if (Ch(i) == '\n') ++FLine;
    FOff += FPos;
    FPos = 0;
  }

  void NoteToken(std::size_t at) {
    if (FFirstToken != std::string::npos) return;
    FFirstToken = at;
    FFirstLine = FLine;
    for (std::size_t i = 0; i < at; ++i)
      if (Ch(i) == '\n') ++FFirstLine;
    std::string word;
    for (std::size_t i = at; At(i) >= 0 && word.size() < 7; ++i) {
      const char c = Ch(i);
      if (IsSeparator(c) || std::string_view("><=(),/*:?|;'\"[`-+.").find(c) != std::string_view::npos) break;
      word += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    FFirstIsSelect = Ch(at) == '(' || word == "SELECT";
  }

  // Scans one statement: FPos ends after its ';' or at the end of the script. False when nothing
  // but the end is left.
  bool Scan() {
    FFirstToken = std::string::npos;
    FQuoted.clear();
    FFirstIsSelect = false;
    bool open = false;  // a token is open
    enum { kWord, kInt, kDot } kind = kWord;
    char prev = ' ';
    std::size_t i = 0;
    if (At(0) < 0) return false;
    for (;;) {
      const int ci = At(i);
      if (ci < 0) break;
      const char c = static_cast<char>(ci);
      if (c == ';') {
        ++i;
        break;
      }
      if (c == '-' && At(i + 1) == '-') {
        while (At(i) >= 0 && Ch(i) != '\n') ++i;
        if (At(i) >= 0) ++i;
        continue;
      }
      if (c == '/' && At(i + 1) == '*') {
        i += 2;
        while (At(i) >= 0 && !(Ch(i) == '*' && At(i + 1) == '/')) ++i;
        if (At(i) >= 0) i += 2;
        continue;
      }
      const bool sep = IsSeparator(c);
      bool beginsNew = false;
      if (!open) {
        beginsNew = !sep;
      } else if (!sep) {
        if (std::string_view("><=(),/*:?|").find(c) != std::string_view::npos) beginsNew = true;
        else if (c == '.' && kind != kInt) beginsNew = true;
        else if (kind == kDot && !IsDigit(c)) beginsNew = true;
        else if (kind == kWord && (c == '+' || c == '-')) beginsNew = true;
        else if (kind == kInt && (c == '+' || c == '-') && prev != 'E' && prev != 'e') beginsNew = true;
      }
      if (open && (sep || beginsNew)) open = false;
      if (!beginsNew) {
        if (open && kind == kDot && IsDigit(c)) kind = kInt;
        prev = c;
        ++i;
        continue;
      }
      // A token begins at i.
      NoteToken(i);
      const int next = At(i + 1);
      const bool colonQuote = c == ':' && (next == '\'' || next == '"' || next == '[');
      if (c == '\'' || c == '"' || c == '`' || c == '[' || colonQuote) {
        const bool backQuote = c == '`';
        const bool text = c == '\'' || c == '"';
        const std::size_t opening = i;
        if (colonQuote) ++i;
        const char close = Ch(i) == '[' ? ']' : Ch(i);
        ++i;
        while (At(i) >= 0) {
          if (backQuote && Ch(i) == '\\' && At(i + 1) >= 0) {
            i += 2;
            continue;
          }
          if (Ch(i) == close) {
            if (At(i + 1) == static_cast<unsigned char>(close)) {
              i += 2;
              continue;
            }
            ++i;
            if (text) FQuoted.emplace_back(opening, i);
            break;
          }
          ++i;
        }
        prev = close;
        continue;
      }
      open = true;
      kind = c == '.' ? kDot : IsDigit(c) ? kInt : kWord;
      prev = c;
      ++i;
      if (c == '(' || c == ')' || c == ',' || c == '-' || c == '+' || c == '*' || c == '/' || c == '=') {
        open = false;
      } else if (c == '|' || c == '<' || c == '>') {
        const int d = At(i);
        if ((c == '|' && d == '|') || (c == '<' && (d == '=' || d == '>')) || (c == '>' && d == '=')) {
          prev = static_cast<char>(d);
          ++i;
        }
        open = false;
      }
    }
    FPos = std::min(i, FBuf.size() - FOff);
    return true;
  }

  Source FSource;
  std::string FBuf;      // from FOff on: the statement being read and what was read past it
  std::size_t FOff = 0;  // where the statement being read begins in FBuf
  std::size_t FPos = 0;
  bool FEnd = false;
  std::int64_t FLine = 1;  // the script line FBuf begins on at FOff
  std::size_t FFirstToken = std::string::npos;
  std::int64_t FFirstLine = 1;
  bool FFirstIsSelect = false;
  bool FStartChecked = false;  // the script's first bytes were looked at for a byte-order mark
  std::vector<std::pair<std::size_t, std::size_t>> FQuoted;  // closed quoted texts of the statement
};

// The script's texts in the engine's code page. A script is UTF-8, or, when its first text that is
// not ASCII is no UTF-8, in the engine's own code page (Windows-1251, as the table component's
// SQL script export writes it) from its start to its end. A character the code page lacks, or a
// script that turns out to be neither, is an error: never a '?' in its place.
// A quoted text of a statement that stays wide: the name of the parameter that carries it, its value
// and the script line it begins on.
struct WideText {
  std::string name;
  std::u16string value;
  std::int64_t line = 0;
};

class ScriptText {
 public:
  // A quoted text ('...' or "...", at the places `quoted` gives) that does not survive the way into
  // the code page and back stays wide: it goes to the engine as a parameter with its wide value, named
  // in `wideTexts` (a parameter reference ":"name"" takes the text's place), so that a wide column
  // keeps any character. Everything else is converted.
  std::string ToEngine(const std::string& source, std::int64_t line,
                       const std::vector<std::pair<std::size_t, std::size_t>>& quoted,
                       std::vector<WideText>& wideTexts) {
    wideTexts.clear();
    if (FMode == Mode::Ansi) return source;
    std::u16string wide;
    std::size_t bad = 0;
    if (!nrdtool::DecodeUtf8(source, wide, &bad)) {
      if (FMode == Mode::Unknown) {
        FMode = Mode::Ansi;
        return source;
      }
      throw ENRDException(20342, "The script is neither UTF-8 nor Windows-1251 text throughout: line %d",
                          {static_cast<std::int64_t>(line + LinesBefore(source, bad))});
    }
    if (std::any_of(source.begin(), source.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
      FMode = Mode::Utf8;
    std::string text;
    std::size_t done = 0;
    for (const auto& [from, to] : quoted) {
      if (from < done || to > source.size() || to < from + 2) continue;
      std::u16string inner;
      if (!nrdtool::DecodeUtf8(source.substr(from + 1, to - from - 2), inner, nullptr)) continue;
      if (IsAnsiRepresentable(inner)) continue;
      // The quote character doubled inside the text stands for one.
      const char16_t q = static_cast<char16_t>(source[from]);
      std::u16string value;
      for (std::size_t k = 0; k < inner.size(); ++k) {
        value += inner[k];
        if (inner[k] == q && k + 1 < inner.size() && inner[k + 1] == q) ++k;
      }
      const std::string name = "nrd-sql wide text " + std::to_string(wideTexts.size() + 1);
      wideTexts.push_back({name, std::move(value),
                           line + std::count(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(from), '\n')});
      text.append(source, done, from - done);
      text += ":\"" + name + "\"";
      // The lines of the text stay where they were, for the line numbers of messages.
      text.append(static_cast<std::size_t>(std::count(source.begin() + static_cast<std::ptrdiff_t>(from),
                                                      source.begin() + static_cast<std::ptrdiff_t>(to), '\n')),
                  '\n');
      done = to;
    }
    if (!wideTexts.empty()) {
      text.append(source, done, std::string::npos);
      wide.clear();
      nrdtool::DecodeUtf8(text, wide, nullptr);
    }
    std::string ansi = WideToAnsi(wide);
    const std::u16string back = AnsiToWide(ansi);
    if (back != wide) {
      std::size_t k = 0;
      while (k < back.size() && k < wide.size() && back[k] == wide[k]) ++k;
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(k < wide.size() ? wide[k] : 0));
      throw ENRDException(20343, "Character %s of the script has no place in the database's code page: line %d",
                          {std::string(code), static_cast<std::int64_t>(line + LinesBefore16(wide, k))});
    }
    return ansi;
  }

 private:
  enum class Mode { Unknown, Utf8, Ansi };

  static std::int64_t LinesBefore(const std::string& s, std::size_t at) {
    return std::count(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(std::min(at, s.size())), '\n');
  }
  static std::int64_t LinesBefore16(const std::u16string& s, std::size_t at) {
    return std::count(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(std::min(at, s.size())), u'\n');
  }

  Mode FMode = Mode::Unknown;
};

// Set by Ctrl-C: the running statement is cancelled and the script ends.
volatile std::sig_atomic_t gInterrupted = 0;
std::atomic<TNRDQuery*> gQuery{nullptr};
// Repeats the cancel until the run ends: one made while a statement is being prepared would be lost.
std::atomic<nrdtool::TInterruptWatcher*> gWatcher{nullptr};

void OnInterrupt(int) {
  gInterrupted = 1;
  if (TNRDQuery* q = gQuery.load()) q->Cancel();
  if (nrdtool::TInterruptWatcher* w = gWatcher.load()) w->Notify();
}

// The tests of Ctrl-C stop the tool at one moment of a statement's life, to interrupt it at exactly
// that moment (no timing could put it there): NRD_SQL_STOP_AT="<point>:<n>" stops (SIGSTOP) the
// n-th statement of the run (from 1) at the point: "read" (read, not yet run), "run" (handed to the
// engine), "wait" (a lock it asks for is held by another and its wait begins: the first such wait of
// the statement), "commit" (its changes begin to go to the file: the first commit of the
// statement's own session), "done" (its run has ended, its report is not printed yet) or "printed"
// (its report printed, the next statement not read yet).
class StopPoint : public TNRDPendingPageWriter {
 public:
  StopPoint() {
    const char* at = std::getenv("NRD_SQL_STOP_AT");
    const std::string text = at != nullptr ? at : "";
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) return;
    FPoint = text.substr(0, colon);
    FStatement = std::atoll(text.c_str() + colon + 1);
  }
  // Statement n begins (after it was read).
  void Begin(std::int64_t n) {
    FCurrent = n;
    FCommitSeen = false;
    FWaitSeen = false;
  }
  void At(const char* point) {
    if (FStatement > 0 && FCurrent == FStatement && FPoint == point) ::raise(SIGSTOP);
  }
  void WritePending(std::int32_t sessionID) override {
    if (sessionID < 0 || FCommitSeen) return;
    FCommitSeen = true;
    At("commit");
  }
  bool WatchesCommits() const { return FPoint == "commit"; }
  void LockWaitBegins() {
    if (FWaitSeen) return;
    FWaitSeen = true;
    At("wait");
  }
  bool WatchesWaits() const { return FPoint == "wait"; }

 private:
  std::string FPoint;
  std::int64_t FStatement = 0;
  std::int64_t FCurrent = 0;
  bool FCommitSeen = false;
  bool FWaitSeen = false;
};
StopPoint gStop;

void OnLockWait() { gStop.LockWaitBegins(); }

void RunPrepared(TNRDQuery& query, bool select);

void RunCommand(TNRDQuery& query, const std::string& text, bool select,
                const std::vector<WideText>& wideTexts) {
  query.SetSQL(text);
  query.Params().Clear();
  for (const WideText& w : wideTexts) {
    TParam& p = query.Params().CreateParam(ftWideString, w.name, ptInput);
    p.Value = TVariantValue(varUString);
    p.Value.Wide = w.value;
  }
  try {
    RunPrepared(query, select);
  } catch (const ENRDException& e) {
    // A wide text stored into an 8-bit column: told as the script's character, on its line.
    const std::string_view message = e.what();
    const std::size_t at = message.find("U+");
    if (e.NativeError != 20343 || at == std::string_view::npos || wideTexts.empty()) throw;
    const auto character = static_cast<char16_t>(std::strtoul(std::string(message.substr(at + 2, 4)).c_str(), nullptr, 16));
    std::int64_t line = wideTexts.front().line;
    for (const WideText& w : wideTexts)
      if (w.value.find(character) != std::u16string::npos) {
        line = w.line;
        break;
      }
    throw ENRDException(20343, "Character %s of the script has no place in the database's code page: line %d",
                        {std::string(message.substr(at, 6)), line});
  }
}

void RunPrepared(TNRDQuery& query, bool select) {
  if (!select) {
    query.ExecSQL();
    gStop.At("done");
    std::cout << "rows " << query.RowsAffected() << '\n';
    return;
  }
  query.Open();
  std::string line;
  for (std::int32_t i = 0; i < query.FieldCount(); ++i) {
    if (i > 0) line += '\t';
    line += Escaped(FromEngine(query.Fields(i).FieldName()));
  }
  std::cout << line << '\n';
  for (query.First(); !query.Eof(); query.Next()) {
    line.clear();
    for (std::int32_t i = 0; i < query.FieldCount(); ++i) {
      if (i > 0) line += '\t';
      line += Escaped(FieldText(query.Fields(i)));
    }
    std::cout << line << '\n';
  }
  query.Close();
}

// The code at the end of "... - Native error: N", or 20344 when the text has none.
int NativeCodeIn(std::string_view message) {
  const std::string_view tag = "Native error:";
  const std::size_t at = message.rfind(tag);
  if (at == std::string_view::npos) return 20344;
  int code = 0;
  bool digits = false;
  for (std::size_t i = at + tag.size(); i < message.size(); ++i) {
    const char c = message[i];
    if (c == ' ' && !digits) continue;
    if (c < '0' || c > '9' || code > 99999) break;
    code = code * 10 + (c - '0');
    digits = true;
  }
  return digits && code > 0 ? code : 20344;
}

// Where a run stands, for the report of a Ctrl-C: which statement is being run, whether the engine
// has it, and since which statement a transaction is open.
struct RunState {
  bool fromInput = false;  // the script comes from standard input (its lines are told), else arguments
  std::int64_t statement = 0;  // the statement being run or last run (from 1), 0 before the first
  std::int64_t line = 0;       // the line it begins on
  bool running = false;        // handed to the engine and not yet back
  std::int64_t transactionStatement = 0;  // the statement that opened the open transaction, 0: none
  std::int64_t transactionLine = 0;
  bool inputCut = false;       // the reading of the script was stopped by the interrupt
};

// "the statement of line 12" for a script, "statement 3" for the statements given as arguments.
std::string StatementName(const RunState& r, std::int64_t statement, std::int64_t line) {
  return r.fromInput ? "the statement of line " + std::to_string(line) : "statement " + std::to_string(statement);
}

// The report of a Ctrl-C that stopped the run: what was undone and what was not run. A statement
// whose run had ended is done (its report was printed or is being printed) and stays as it ended.
// `rollback` tells what became of the open transaction ("" when none was open).
std::string InterruptReport(const RunState& r, bool cancelled, const std::string& rollback) {
  std::string text;
  if (cancelled) {
    text = "Statement cancelled: " + StatementName(r, r.statement, r.line) +
           " was undone, and the statements after it were not run";
  } else if (!r.inputCut) {
    text = "Interrupted: " + StatementName(r, r.statement, r.line) + " and the statements after it were not run";
  } else if (r.statement > 0) {
    text = "Interrupted: the script was not read past " + StatementName(r, r.statement, r.line) +
           ", which was done; what follows it was not run";
  } else {
    text = "Interrupted before the first statement: nothing was run";
  }
  return text + rollback;
}

// Changed pages a transaction keeps in memory before they go to the file (see Run).
constexpr std::int64_t kSpillBudget = std::int64_t{32} << 20;

int Usage() {
  std::cerr << "usage: nrd-sql FILE [--create] [--password TEXT] [STATEMENT ...]\n"
               "  FILE is a database file, or MEMORY for the in-memory database;\n"
               "  without STATEMENT arguments the ';'-separated script is read from standard input.\n"
               "  A SELECT prints a header and one line per row, values separated by tabs; a backslash, tab,\n"
               "  line feed or carriage return inside a value is printed as \\\\, \\t, \\n, \\r.\n";
  return 2;
}

int Run(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string file = argv[1];
  if (file == "--help" || file == "-h") {
    Usage();
    return 0;
  }
  // An option where the file belongs is a slip of the command line, not a file to open or create.
  if (file.rfind("--", 0) == 0) return Usage();
  bool create = false;
  std::string password;
  std::vector<std::string> statements;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--create") create = true;
    else if (a == "--password") {
      if (++i >= argc) return Usage();
      if (!nrdtool::PasswordArgument(argv[i], password)) {
        std::cerr << nrdtool::kPasswordOutsideCodePage << "\n";
        return 1;
      }
    } else if (a == "--help" || a == "-h") {
      Usage();
      return 0;
    } else {
      statements.push_back(a);
    }
  }
  if (file.empty()) return Usage();

  EngineStartup();
  TNRDDatabase db(nullptr);
  TNRDQuery query(nullptr);
  query.SetParamCheck(false);
  if (IsMemoryDatabaseName(file)) {
    query.SetDatabaseName("MEMORY");
  } else {
    db.SetDatabaseName("nrd_sql");
    db.SetDatabaseFileName(file);
    db.SetPassword(password);
    db.SetSilentMode(true);
    db.SetNoRequestAutoRepair(true);
    // Shared with other processes: a statement that meets another session's locks waits for them
    // and then fails with the lock error, where a second single-user connection would be read-only.
    db.SetMultiUser(true);
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
      if (!create) throw ENRDException(20002, "Database file '%s' does not exist", {file});
      db.CreateDatabase();
    }
    // Held open for the whole run, so a transaction spans the statements that follow it.
    db.Open();
    // A script's transaction may be of any size (an import of a million rows is one): its changed
    // pages go to the file once they pass 32 MB, half the engine's default, which keeps the tool's
    // resident memory near 55 MB whatever the script's size (a million-row import with three
    // indexes held 88 MB). The price is a few more writes of index pages a random key order
    // comes back to, past that size only.
    if (auto* disk = dynamic_cast<TNRDDiskDatabaseData*>(db.Handle()->DatabaseData()))
      disk->SetSpillBudget(kSpillBudget);
    query.SetDatabaseName("nrd_sql");
  }

  // Ctrl-C cancels the running statement, which undoes what it changed; an open transaction is
  // rolled back below. A second Ctrl-C ends the process at once.
  gQuery = &query;
  nrdtool::TInterruptWatcher watcher([] {
    if (TNRDQuery* q = gQuery.load()) q->Cancel();
  });
  gWatcher = &watcher;
  // No cancel comes after this, so that the rollback and the closing below run in peace.
  const auto endWatch = [&watcher] {
    gWatcher = nullptr;
    gQuery = nullptr;
    watcher.Stop();
  };
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  RunState state;
  state.fromInput = statements.empty();
  const auto inTransaction = [&db] { return db.Connected() && db.InTransaction(); };
  TNRDDiskPageManager* pages = nullptr;
  if (auto* disk = dynamic_cast<TNRDDiskDatabaseData*>(db.Connected() ? db.Handle()->DatabaseData() : nullptr))
    pages = disk->DiskPageManager();
  if (pages != nullptr && gStop.WatchesCommits()) pages->AddPendingWriter(&gStop);
  if (gStop.WatchesWaits()) SetLockWaitHook(&OnLockWait);
  try {
    auto runAll = [&](ScriptReader& reader) {
      ScriptText code;
      std::string text;
      bool select = false;
      std::int64_t line = 0;
      std::vector<std::pair<std::size_t, std::size_t>> quoted;
      std::vector<WideText> wideTexts;
      while (reader.Next(text, select, line, quoted)) {
        ++state.statement;
        state.line = line;
        gStop.Begin(state.statement);
        gStop.At("read");
        // Interrupted before this statement: it is not handed to the engine.
        if (gInterrupted != 0) throw ENRDException(20341, "Statement cancelled");
        const std::string engineText = code.ToEngine(text, line, quoted, wideTexts);
        const bool transactionBefore = inTransaction();
        // From here a Ctrl-C is the statement's cancel: it ends with 20341 and undoes what it
        // changed, or it has committed by then and is done.
        state.running = true;
        gStop.At("run");
        RunCommand(query, engineText, select, wideTexts);
        state.running = false;
        if (!inTransaction()) {
          state.transactionStatement = state.transactionLine = 0;
        } else if (!transactionBefore) {
          state.transactionStatement = state.statement;
          state.transactionLine = line;
        }
        gStop.At("printed");
      }
    };
    if (statements.empty()) {
      // What the input has now, not a full buffer: a script fed line by line runs as it comes.
      // After a Ctrl-C the script is read on only as far as the input already has it: the end of a
      // script that had ended still counts as its end, a wait for more does not begin.
      ScriptReader reader([&state](char* buffer, std::size_t size) -> std::size_t {
        for (;;) {
          if (gInterrupted != 0) {
            pollfd ready{STDIN_FILENO, POLLIN, 0};
            if (::poll(&ready, 1, 0) != 1) {
              state.inputCut = true;
              return 0;
            }
          }
          const ssize_t n = ::read(STDIN_FILENO, buffer, size);
          if (n >= 0) return static_cast<std::size_t>(n);
          if (errno != EINTR) return 0;
        }
      });
      runAll(reader);
      // Every statement of the script ran to its end: a Ctrl-C after the last one stopped nothing.
      if (state.inputCut) throw ENRDException(20341, "Statement cancelled");
    } else {
      for (const std::string& s : statements) {
        std::size_t at = 0;
        ScriptReader reader([&](char* buffer, std::size_t size) {
          const std::size_t n = std::min(size, s.size() - at);
          std::memcpy(buffer, s.data() + at, n);
          at += n;
          return n;
        });
        runAll(reader);
      }
    }
  } catch (...) {
    if (pages != nullptr) pages->RemovePendingWriter(&gStop);
    endWatch();
    std::cout.flush();
    std::string rollback;
    if (inTransaction()) {
      const std::string opened =
          state.transactionStatement > 0
              ? " (begun by " + StatementName(state, state.transactionStatement, state.transactionLine) + ")"
              : std::string();
      try {
        db.Rollback();
        rollback = "; the open transaction" + opened + " was rolled back: what its statements changed was undone";
      } catch (const std::exception& r) {
        rollback = "; the open transaction could not be rolled back (" + std::string(r.what()) + ")";
      } catch (...) {
        rollback = "; the open transaction could not be rolled back";
      }
    }
    // A Ctrl-C is told as what it stopped: the statement the engine cancelled (and undid), or the
    // statements not run; never a statement that had committed.
    try {
      throw;
    } catch (const ENRDException& e) {
      if (gInterrupted == 0 || e.NativeError != 20341) throw;
    }
    throw ENRDException(20341, InterruptReport(state, state.running, rollback));
  }
  if (pages != nullptr) pages->RemovePendingWriter(&gStop);
  endWatch();
  query.Close();
  if (db.Connected()) db.Close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The output goes out when the run ends (or before an error is told), not line by line; a failed write
  // of it fails the run.
  tools::RouteCoutToStandardOutput();
  int rc = 1;
  try {
    rc = Run(argc, argv);
  } catch (const nrd::ENRDException& e) {
    std::cout.flush();
    std::cerr << "error " << e.NativeError << ": " << FromEngine(e.what()) << '\n';
  } catch (const std::exception& e) {
    // A record operation's error carries the engine's code in its text ("... - Native error: N");
    // an error raised without an engine code of its own (a component's misuse error, no memory)
    // is told under 20344, so that every failure reads "error NNNNN: message".
    std::cout.flush();
    std::cerr << "error " << NativeCodeIn(e.what()) << ": " << FromEngine(e.what()) << '\n';
  }
  try {
    nrd::EngineShutdown();
  } catch (...) {
  }
  return tools::FinishStandardOutput("nrd-sql", rc);
}
