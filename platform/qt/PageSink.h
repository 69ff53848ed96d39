// A print job: pages of a known size in device pixels, pictures stretched onto them, or a whole
// rich-text document. TPrinterSink prints through a QPrinter (a real printer or a PDF file);
// TRecordingPageSink is the test double that writes one text line per call.
// Every call that can fail says so; nothing is reported printed after a failure, and LastFault() says why
// in a form the caller words in the user's language (LastError() is the English text of the same).
#pragma once

#include <QImage>
#include <QPainter>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>

#include "platform/qt/TargetFile.h"

class QPagedPaintDevice;
class QPrinter;
class QTextDocument;

namespace platform {

enum class TPrintFault {
  None,
  Start,    // the printer did not start the job
  NewPage,  // the printer did not start a new page
  Job,      // the printer ended the job with an error
  File      // the PDF file was not written: File() and FileError() say which and why
};

struct TPrintError {
  TPrintFault Fault = TPrintFault::None;
  QString File;           // the PDF file, for TPrintFault::File
  TSaveError FileError;   // why it was not written
  explicit operator bool() const { return Fault != TPrintFault::None; }
};

class TPageSink {
 public:
  virtual ~TPageSink() = default;
  // The printable area of one page in device pixels.
  virtual QSize PageSize() const = 0;
  virtual bool Landscape() const = 0;
  virtual bool BeginDoc(const QString& title) = 0;
  virtual bool NewPage() = 0;
  // REQUIRES: a job begun with BeginDoc.
  virtual void StretchDraw(const QRect& dest, const QImage& image) = 0;
  virtual bool EndDoc() = 0;
  // Prints a document as its own job.
  virtual bool PrintDocument(const QTextDocument& doc, const QString& title) = 0;
  // Why the last call failed; empty after a call that succeeded.
  virtual TPrintError LastFault() const = 0;
  QString LastError() const;
};

// The QPrinter given is the job's settings (what the print dialog shows and changes); each job is printed
// on a device of its own made from them, so that a job that failed leaves nothing behind for the next.
// A job for a PDF file is made in memory and written whole through TTargetFile (WriteWholeFile): the file
// is complete or not there, and a full disk, a file size limit or a target that is no regular file is
// reported with the system's reason. A job for a printer goes to a fresh QPrinter with the same settings.
class TPrinterSink : public TPageSink {
 public:
  explicit TPrinterSink(QPrinter& printer);
  ~TPrinterSink() override;
  QSize PageSize() const override;
  bool Landscape() const override;
  bool BeginDoc(const QString& title) override;
  bool NewPage() override;
  void StretchDraw(const QRect& dest, const QImage& image) override;
  bool EndDoc() override;
  bool PrintDocument(const QTextDocument& doc, const QString& title) override;
  TPrintError LastFault() const override { return error_; }
  QPrinter& Printer() { return printer_; }

 private:
  struct Job;
  // Makes the device of a new job; false (error_ set) when it cannot be made.
  bool StartJob(const QString& title);
  // Ends the job's device and writes its file; false (error_ set) when the job did not reach its target.
  bool FinishJob();
  void Fail(TPrintFault fault);

  QPrinter& printer_;
  std::unique_ptr<Job> job_;
  std::unique_ptr<QPainter> painter_;
  TPrintError error_;
};

class TRecordingPageSink : public TPageSink {
 public:
  QSize PageSize() const override { return page; }
  bool Landscape() const override { return landscape; }
  bool BeginDoc(const QString& title) override;
  bool NewPage() override;
  void StretchDraw(const QRect& dest, const QImage& image) override;
  bool EndDoc() override;
  bool PrintDocument(const QTextDocument& doc, const QString& title) override;
  TPrintError LastFault() const override;

  QSize page{2480, 3508};
  bool landscape = false;
  bool failBegin = false;  // makes BeginDoc and PrintDocument fail
  QStringList calls;
  std::vector<QImage> images;  // copies of what StretchDraw received
};

}  // namespace platform
