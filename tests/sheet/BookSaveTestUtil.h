// Helpers of the save-layer tests: scratch folders, whole-file reads, and running the independent
// checkers (python3, unzip, xmllint, soffice) as child processes. Header only.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tests/sheet/LibreOfficeRun.h"

inline std::filesystem::path MakeTestDir(const std::string& tag) {
  static int counter = 0;
  const auto base = std::filesystem::temp_directory_path() /
                    ("trevolan-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(base);
  std::filesystem::create_directories(base);
  return base;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::vector<std::string> ListDir(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline bool HaveProgram(const std::string& name) {
  return RunCommand("command -v " + name + " >/dev/null 2>&1") == 0;
}

inline const char* PythonPath() { return "/usr/bin/python3"; }

inline bool HavePython() { return ::access(PythonPath(), X_OK) == 0; }

// Asked once per process, and by finding the package without importing it: an import of openpyxl costs
// a good part of a second, and the check's own reading imports it anyway (a package that is there but
// does not load fails that reading).
inline bool HaveOpenpyxl() {
  static const bool have =
      HavePython() &&
      RunCommand(std::string(PythonPath()) +
                 " -c 'import importlib.util, sys; sys.exit(importlib.util.find_spec(\"openpyxl\") is None)'"
                 " >/dev/null 2>&1") == 0;
  return have;
}

// Runs the command and returns what it printed on standard output.
inline std::string Capture(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    ::pclose(p);
  }
  return out;
}

// Runs a python3 script with arguments; returns its standard output (errors go to the test log).
inline std::string RunPython(const std::string& script, const std::vector<std::string>& args) {
  const auto dir = MakeTestDir("py");
  const std::string file = (dir / "check.py").string();
  WriteFile(file, script);
  std::string command = std::string(PythonPath()) + " " + ShellQuote(file);
  for (const auto& a : args) command += " " + ShellQuote(a);
  std::string out = Capture(command);
  std::filesystem::remove_all(dir);
  return out;
}

// ---------------------------------------------------------------------------------------------------
// One LibreOffice run for all the files a test executable hands it. Its start costs seconds of processor
// time, far more than the conversions, so the cases do not start it each: a case registers at start-up
// a writer of its files (names unique in the executable), and the first case that asks for the result
// runs every writer, then converts all their files in one bounded run (a case run alone by a filter
// still finds its files). The cases check LibreOffice's files as before.
// Every sheet of a book to its own CSV file "<file>-<sheet>.csv" (sheet number -1), UTF-8, values as
// stored, not as shown.
inline constexpr const char kLibreOfficeCsvOfEverySheet[] =
    "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1";

class LibreOfficeBatch {
 public:
  // Writes the case's files into `dir` and appends their names to `files`; returns what failed, or "".
  using Writer = std::function<std::string(const std::filesystem::path& dir, std::vector<std::string>& files)>;
  struct Result {
    std::string error;          // a writer's failure, a missing program, or LibreOffice's failure
    int rc = -1;                // LibreOffice's exit status (124: it did not finish in time)
    std::filesystem::path in;   // the written files
    std::filesystem::path out;  // LibreOffice's files
  };

  static LibreOfficeBatch& Instance() {
    static LibreOfficeBatch batch;
    return batch;
  }
  // `convertTo` is LibreOffice's --convert-to argument: one run has one, so every writer names the same.
  bool Add(const std::string& name, const std::string& convertTo, Writer writer) {
    if (convertTo_.empty()) convertTo_ = convertTo;
    else if (convertTo_ != convertTo) mixed_ += name + ": converts to " + convertTo + ", not " + convertTo_ + "\n";
    writers_.push_back({name, std::move(writer)});
    return true;
  }
  const Result& Run() {
    if (ran_) return result_;
    ran_ = true;
    result_.in = MakeTestDir("libreoffice-in");
    result_.out = result_.in / "out";
    result_.error = mixed_;
    std::vector<std::string> files;
    for (auto& [name, write] : writers_) {
      std::string failed;
      try {
        failed = write(result_.in, files);
      } catch (const std::exception& e) {
        failed = e.what();
      }
      if (!failed.empty()) result_.error += name + ": " + failed + "\n";
    }
    if (!HaveProgram("soffice")) result_.error += "LibreOffice missing (scripts/install-deps.sh installs it)\n";
    if (!HaveProgram("timeout")) result_.error += "timeout missing (scripts/install-deps.sh installs it)\n";
    if (!result_.error.empty()) return result_;
    std::string arguments = "--convert-to " + ShellQuote(convertTo_) + " --outdir " + ShellQuote(result_.out.string());
    for (const auto& f : files) arguments += " " + ShellQuote((result_.in / f).string());
    result_.rc = RunLibreOffice(arguments, result_.in / "lo-profile");
    if (result_.rc == 124) result_.error = "LibreOffice did not finish in time";
    else if (result_.rc != 0) result_.error = "LibreOffice failed with " + std::to_string(result_.rc);
    return result_;
  }
  ~LibreOfficeBatch() {
    std::error_code ignored;
    if (ran_) std::filesystem::remove_all(result_.in, ignored);
  }

 private:
  std::vector<std::pair<std::string, Writer>> writers_;
  std::string convertTo_;
  std::string mixed_;
  bool ran_ = false;
  Result result_;
};

// ---------------------------------------------------------------------------------------------------
// A workbook shaped like the marriage list: six styles, a bold centred frozen header, fills, hair
// borders, Cyrillic text, "&", markup and line breaks. Created at a fixed time.

#include "sheet/shevrix.h"

struct MarriageBookShape {
  std::vector<std::u16string> Header{u"Муж", u"Жена", u"Дата & место", u"Лет"};
  std::vector<std::vector<std::u16string>> Rows{
      {u"Иванов Иван*", u"Петрова Мария", u"1880, Київ", u"1880-1875"},
      {u"Сидоров & сын", u"<B>Анна</B>", u"первая\r\nвторая строка", u"12"},
      {u"Smith <John>", u"O'Neil \"Kate\"", u"a\nb", u""},
      {u"Ёжиков", u"", u"&amp; stays", u"3"},
  };
  std::vector<int> RowStyles{2, 3, 4, 0};
  std::vector<int> WidthPix{120, 140, 100, 40};
};

inline void MakeMarriageBook(TSHEVRIX& book, const MarriageBookShape& shape = MarriageBookShape()) {
  book.DocumentProperties().Created = EncodeDateTime(2024, 3, 5, 7, 8, 9, 0);
  book.Sheets().SetCount(1);
  TZStyles& styles = book.Styles();
  styles.SetCount(6);
  TZStyle& s0 = *styles.Items(0);
  s0.Font.Name = u"Tahoma";
  s0.Font.SetSize(9);
  s0.Alignment.WrapText = true;
  for (int i = 0; i < 4; ++i) {
    s0.Border.Border(i)->LineStyle = ZEContinuous;
    s0.Border.Border(i)->SetWeight(1);
    s0.Border.Border(i)->Color = 0xC0C0C0;
  }
  for (int i = 1; i < 6; ++i) styles.Items(i)->Assign(s0);
  TZStyle& s1 = *styles.Items(1);
  s1.Font.Style |= fsBold;
  s1.Alignment.Horizontal = ZHCenter;
  s1.Alignment.Vertical = ZVCenter;
  for (int i = 0; i < 4; ++i) s1.Border.Border(i)->Color = 0;
  const TColor fills[] = {0xCCFFCC, 0xE0FFFF, 0xFFFFCC, 0xCCCCFF};
  for (int i = 2; i < 6; ++i) {
    styles.Items(i)->CellPattern = ZPSolid;
    styles.Items(i)->BGColor = fills[i - 2];
  }
  TZSheet& sheet = *book.Sheets().Sheet(0);
  sheet.SetTitle(u"Marriages");
  sheet.SheetOptions().SplitHorizontalMode = ZSplitFrozen;
  sheet.SheetOptions().SplitHorizontalValue = 1;
  sheet.SetRowCount(static_cast<int>(shape.Rows.size()) + 1);
  sheet.SetColCount(static_cast<int>(shape.Header.size()));
  for (int c = 0; c < sheet.ColCount(); ++c) {
    sheet.Cell(c, 0)->SetData(shape.Header[c]);
    sheet.Cell(c, 0)->SetCellStyle(1);
    sheet.Columns(c)->SetWidthPix(shape.WidthPix[c]);
  }
  for (std::size_t r = 0; r < shape.Rows.size(); ++r)
    for (int c = 0; c < sheet.ColCount(); ++c) {
      TZCell& cell = *sheet.Cell(c, static_cast<int>(r) + 1);
      cell.SetData(shape.Rows[r][c]);
      cell.SetCellStyle(shape.RowStyles[r]);
    }
  sheet.Cell(3, 1)->SetCellStyle(5);
}
