// What a report page may use of the main window: the model, the current and root person, the shared
// ancestor list, the progress gauge and the abort flag, the busy state, translations, dialogs and printer,
// and the shared ways of printing and saving rich text and pictures. Pages see the window only through
// this interface, never through TForm1's members, so a page can be built and tested on its own.
// Also the one error path of every command (RunCommand) and the one wait-cursor guard (TBusyCursor).
// Main thread only.
#pragma once

#include <QString>
#include <cstdint>
#include <new>

class QImage;
class QTextDocument;
class QWidget;
struct Model;
struct TAncestorList;
struct TFamilyTreeStamp;

namespace platform {
class TDialogs;
class TIniFile;
class TPageSink;
}  // namespace platform

// Whether "Прервать" and Esc may stop a long run or a read: only a run that stops at the abort flag
// offers it, and never one whose stop would leave a change half shown.
enum class TStoppable { Yes, No };

// A person as the window and its pages hold it across reads of the tree: the tree file and the person's
// record in it (PersonRecord, app/core/PersonList.h). A person index would name whoever stands at that
// position after another program has added, removed or reordered persons in the file.
struct TPersonRecord {
  QString file;    // the tree file the record belongs to
  QString record;  // empty: no person
  bool IsEmpty() const { return record.isEmpty(); }
};

class TPageHost {
 public:
  virtual ~TPageHost() = default;

  virtual Model& model() const = 0;
  // Person index of the current row of the person list; 0 when none.
  virtual std::int64_t CurrentPerson() const = 0;
  // Makes person `index` the current one. Refused (false) while Busy(): a run reads the current person
  // and the shared lists built from it until it ends.
  virtual bool LocatePerson(std::int64_t index) = 0;
  // Person index of the root person; 0 when there is none.
  virtual std::int64_t RootPerson() const = 0;
  // The record of person `index` of the open tree (empty when the index names none), and the person of the
  // open tree that is `record`: 0 when the record is not in it (removed since, or of another file).
  virtual TPersonRecord RecordOf(std::int64_t index) const = 0;
  virtual std::int64_t PersonOf(const TPersonRecord& record) const = 0;
  // The ancestor list (aPers) kept between commands; emptied when another file is opened.
  virtual TAncestorList& Ancestors() = 0;

  // Translated text of `key`, the Russian default when the translation file lacks it.
  virtual QString Lang(const QString& key, const QString& def) const = 0;
  virtual QWidget* Window() = 0;
  // The folder of the settings file, with a trailing "/": the program's folder when it is writable, else
  // the per-user configuration folder. Files a page keeps beside the program (fixed workbooks) go there.
  virtual QString SettingsFolder() const = 0;
  // The family tree file read last, as it was named when opened; empty before the first. The exports
  // pass it on so that a file they write never replaces it.
  virtual QString LoadedFile() const = 0;

  // Page control: shows a page; tells which page shows.
  virtual void ShowPage(QWidget* tab) = 0;
  virtual bool IsCurrentPage(const QWidget* tab) const = 0;
  // Enables the toolbar's print and save commands once a page has something to give out.
  virtual void OutputReady() = 0;

  // A file load or a long run is under way: commands that change the model or the list are refused.
  virtual bool Busy() const = 0;
  // A long run: sets the busy state, clears the abort flag and enables "Прервать" when the run stops at
  // it; EndLongRun undoes it. Prefer TLongRun below. BeginLongRun returns false (and starts nothing)
  // while busy.
  virtual bool BeginLongRun(TStoppable stop) = 0;
  virtual void EndLongRun() = 0;
  // The gauge; processes pending events so that "Прервать" and Esc stay live. Returns the abort flag.
  virtual bool Progress(std::int64_t position, std::int64_t maximum) = 0;

  // Output services (tests put fakes in their place).
  virtual platform::TDialogs& Dialogs() = 0;
  virtual platform::TPageSink& Printer() = 0;
  virtual void SetPrinterLandscape(bool landscape) = 0;
  // The shared output paths: rich text after the print dialog (with its document title) or to an RTF file
  // after the save dialog; a picture fitted to one printed page or to a BMP/JPEG/PNG file.
  virtual void PrintRichText(const QTextDocument& document, const QString& title) = 0;
  virtual void SaveRichText(const QTextDocument& document) = 0;
  virtual void PrintPicture(const QImage& picture) = 0;
  virtual void SavePicture(const QImage& picture) = 0;

  // The standard error message of a command (a message box; a log line on the offscreen platform).
  virtual void ShowError(const QString& text) = 0;

  // For the group edit tools: the open file (the file-name field), the file whose tree is open (empty
  // when none is: before the first read, after a failed read or one stopped before any person was read),
  // reading it again (a read that neither "Прервать" nor Esc stops) and going back to the record that
  // person `person` had before the read (nobody when the read no longer has it), the persons of the
  // kinship path on show (";"-joined indexes), the open language file, and a Yes/No question (true: Yes).
  virtual QString FileName() const { return {}; }
  virtual QString OpenTree() const { return {}; }
  virtual void ReloadFile(std::int64_t /*person*/) {}
  // When the file of the open tree is no longer as it was read (another program saved it since), reads it
  // again as an activation does, the held persons keeping their records, and returns true; false when it
  // is as read, or while busy. A tool that found its persons in the tree read before would change others.
  virtual bool ReadAgainIfChanged() { return false; }
  // The stamp the file of the open tree had when that tree was read (null: no tree open). A tool run
  // compares it with the file once it holds the file's content.
  virtual const TFamilyTreeStamp* OpenTreeStamp() const { return nullptr; }
  virtual QString LinkChain() const { return {}; }
  virtual platform::TIniFile* LangFile() const { return nullptr; }
  virtual bool Confirm(const QString& /*question*/) { return false; }
};

// The wait cursor for the life of the guard.
class TBusyCursor {
 public:
  TBusyCursor();
  ~TBusyCursor();
  TBusyCursor(const TBusyCursor&) = delete;
  TBusyCursor& operator=(const TBusyCursor&) = delete;
};

// A long run for the life of the guard; `Started()` is false when the window was busy already.
class TLongRun {
 public:
  explicit TLongRun(TPageHost& host, TStoppable stop = TStoppable::Yes)
      : host_(host), started_(host.BeginLongRun(stop)) {}
  ~TLongRun() {
    if (started_) host_.EndLongRun();
  }
  bool Started() const { return started_; }
  TLongRun(const TLongRun&) = delete;
  TLongRun& operator=(const TLongRun&) = delete;

 private:
  TPageHost& host_;
  bool started_;
};

// The boundary of every command: runs `command`; an exception becomes the standard error message and
// goes no further (no exception may cross the event loop). Cursor guards inside have been undone by then.
void ReportCommandError(TPageHost& host, const char* what);
// Memory ran out: a message in the user's language instead of the library's word.
void ReportOutOfMemory(TPageHost& host);
template <class F>
void RunCommand(TPageHost& host, F&& command) {
  try {
    command();
  } catch (const std::bad_alloc&) {
    ReportOutOfMemory(host);
  } catch (const std::exception& e) {
    ReportCommandError(host, e.what());
  } catch (...) {
    ReportCommandError(host, "unknown error");
  }
}
