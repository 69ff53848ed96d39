/*
 * Implements the print sinks. LastError turns a fault into English text. For each job,
 * TPrinterSink::StartJob builds a fresh device: a QPdfWriter writing into a memory buffer when the
 * settings printer targets a PDF file, otherwise a new QPrinter copied from those settings.
 * BeginDoc opens a QPainter on that device, NewPage and StretchDraw paint, and EndDoc ends the
 * painter and lets FinishJob either write the PDF bytes whole or check the printer's state.
 * PrintDocument skips the painter, and TRecordingPageSink records each call as a line of text.
 */
#include "platform/qt/PageSink.h"

#include <QBuffer>
#include <QPdfWriter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTextDocument>

namespace platform {

QString TPageSink::LastError() const {
  const TPrintError e = LastFault();
  switch (e.Fault) {
    case TPrintFault::None: return {};
    case TPrintFault::Start: return QStringLiteral("The printer could not start the job");
    case TPrintFault::NewPage: return QStringLiteral("The printer could not start a new page");
    case TPrintFault::Job: return QStringLiteral("The print job failed");
    // The wording for a file fault comes from SaveFailure, given the PDF path and the stored
    // reason.
    case TPrintFault::File: {
      TSaveError why = e.FileError;
      return SaveFailure(nullptr, e.File, why);
    }
  }
  // Reached only for a fault value outside the enum.
  return {};
}

// The device of one job: a PDF made in memory for a file, or a printer of its own.
struct TPrinterSink::Job {
  QString file;  // the PDF file; empty for a printer
  QByteArray bytes;
  // bytes is declared before buffer, so it exists when buffer is built on it. pdf and printer are
  // declared later, so they are destroyed before the buffer they may write to.
  QBuffer buffer{&bytes};
  std::unique_ptr<QPdfWriter> pdf;
  std::unique_ptr<QPrinter> printer;
  // StartJob sets exactly one of pdf or printer whenever it succeeds.
  QPagedPaintDevice* Device() const {
    return pdf ? static_cast<QPagedPaintDevice*>(pdf.get()) : static_cast<QPagedPaintDevice*>(printer.get());
  }
};

TPrinterSink::TPrinterSink(QPrinter& printer) : printer_(printer) {}

TPrinterSink::~TPrinterSink() {
  // painter_ is declared after job_, so it is destroyed first; ending it here first closes
  // painting on the job's device before that device goes away.
  if (painter_) painter_->end();
}

QSize TPrinterSink::PageSize() const {
  // During a job the size comes from the job's own device; otherwise it comes from the settings
  // printer.
  if (job_) return QSize(job_->Device()->width(), job_->Device()->height());
  return QSize(printer_.width(), printer_.height());
}

bool TPrinterSink::Landscape() const { return printer_.pageLayout().orientation() == QPageLayout::Landscape; }

void TPrinterSink::Fail(TPrintFault fault) {
  // The error is reset first, so no file name or reason from an earlier File fault remains.
  error_ = TPrintError();
  error_.Fault = fault;
}

bool TPrinterSink::StartJob(const QString& title) {
  error_ = TPrintError();
  // Any painter and job from a previous document are discarded before the new device is made.
  painter_.reset();
  job_ = std::make_unique<Job>();
  // The PDF route needs both the PDF format and a file name; PDF output with no file name goes to
  // a copied QPrinter.
  if (printer_.outputFormat() == QPrinter::PdfFormat && !printer_.outputFileName().isEmpty()) {
    job_->file = printer_.outputFileName();
    // A target that is no regular file is refused before the job is made (a FIFO would block, a device
    // would take a part of the file).
    TSaveError why;
    if (!CheckTargetPath(job_->file, &why).isEmpty()) {
      error_.Fault = TPrintFault::File;
      error_.File = job_->file;
      error_.FileError = why;
      job_.reset();
      return false;
    }
    job_->buffer.open(QIODevice::WriteOnly);
    job_->pdf = std::make_unique<QPdfWriter>(&job_->buffer);
    job_->pdf->setResolution(printer_.resolution());
    job_->pdf->setPageLayout(printer_.pageLayout());
    job_->pdf->setPdfVersion(printer_.pdfVersion());
    job_->pdf->setTitle(title);
    job_->pdf->setCreator(printer_.creator());
    return true;
  }
  auto& p = job_->printer;
  // The new printer is the one named in the settings, at high resolution; each setting is then
  // copied onto it.
  p = std::make_unique<QPrinter>(QPrinterInfo::printerInfo(printer_.printerName()), QPrinter::HighResolution);
  p->setOutputFormat(printer_.outputFormat());
  p->setOutputFileName(printer_.outputFileName());
  p->setResolution(printer_.resolution());
  p->setFullPage(printer_.fullPage());
  p->setPageLayout(printer_.pageLayout());
  p->setCopyCount(printer_.copyCount());
  p->setCollateCopies(printer_.collateCopies());
  p->setDuplex(printer_.duplex());
  p->setColorMode(printer_.colorMode());
  p->setPageOrder(printer_.pageOrder());
  p->setPrintRange(printer_.printRange());
  p->setFromTo(printer_.fromPage(), printer_.toPage());
  p->setCreator(printer_.creator());
  p->setDocName(title);
  return true;
}

bool TPrinterSink::FinishJob() {
  // Moving job_ out releases the job on every return path and leaves job_ null afterwards.
  const std::unique_ptr<Job> job = std::move(job_);
  if (!job) {
    Fail(TPrintFault::Job);
    return false;
  }
  // Output to a printer went straight to the device, so success is judged only by the printer's
  // state.
  if (job->printer) {
    const QPrinter::PrinterState state = job->printer->printerState();
    if (state == QPrinter::Error || state == QPrinter::Aborted) {
      Fail(TPrintFault::Job);
      return false;
    }
    return true;
  }
  job->pdf.reset();  // its engine has written the whole document into the buffer
  job->buffer.close();
  // An empty buffer means the PDF engine produced nothing.
  if (job->bytes.isEmpty()) {
    Fail(TPrintFault::Job);
    return false;
  }
  TSaveError why;
  if (!WriteWholeFile(job->file, job->bytes, &why).isEmpty()) {
    error_.Fault = TPrintFault::File;
    error_.File = job->file;
    error_.FileError = why;
    return false;
  }
  return true;
}

bool TPrinterSink::BeginDoc(const QString& title) {
  printer_.setDocName(title);
  if (!StartJob(title)) return false;
  painter_ = std::make_unique<QPainter>();
  // When the painter cannot start, the job is dropped so that PageSize falls back to the settings
  // printer.
  if (!painter_->begin(job_->Device())) {
    painter_.reset();
    job_.reset();
    Fail(TPrintFault::Start);
    return false;
  }
  return true;
}

bool TPrinterSink::NewPage() {
  // This also fails when no document was begun.
  if (!painter_ || !job_ || !job_->Device()->newPage()) {
    Fail(TPrintFault::NewPage);
    return false;
  }
  return true;
}

void TPrinterSink::StretchDraw(const QRect& dest, const QImage& image) {
  // Without a painter (no document begun, or one already ended) nothing is drawn.
  if (!painter_) return;
  painter_->setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter_->drawImage(dest, image);
}

bool TPrinterSink::EndDoc() {
  if (!painter_) {
    job_.reset();
    // An earlier fault, such as NewPage, is kept; without one the failure is reported as Job.
    if (!error_) Fail(TPrintFault::Job);
    return false;
  }
  const bool ended = painter_->end();
  painter_.reset();
  // FinishJob runs even when end() failed, and its own fault takes precedence. A failed end() is
  // reported only after the job reached its target.
  const bool finished = FinishJob();
  if (!finished) return false;
  if (!ended) {
    Fail(TPrintFault::Job);
    return false;
  }
  return true;
}

bool TPrinterSink::PrintDocument(const QTextDocument& doc, const QString& title) {
  printer_.setDocName(title);
  if (!StartJob(title)) return false;
  // QTextDocument paints onto the device itself, so no QPainter of this class is involved.
  doc.print(job_->Device());
  return FinishJob();
}

bool TRecordingPageSink::BeginDoc(const QString& title) {
  // With failBegin set, nothing is recorded.
  if (failBegin) return false;
  calls << QStringLiteral("BeginDoc %1").arg(title);
  return true;
}

bool TRecordingPageSink::NewPage() {
  calls << QStringLiteral("NewPage");
  return true;
}

void TRecordingPageSink::StretchDraw(const QRect& dest, const QImage& image) {
  // Adding 1 gives exclusive edges: QRect(10, 20, 100, 50) prints "10,20,110,70".
  calls << QStringLiteral("StretchDraw %1,%2,%3,%4 from %5x%6")
               .arg(dest.left()).arg(dest.top()).arg(dest.right() + 1).arg(dest.bottom() + 1)
               .arg(image.width()).arg(image.height());
  // copy() takes a deep copy, so later changes to the caller's image leave the recorded one as it
  // was.
  images.push_back(image.copy());
}

bool TRecordingPageSink::EndDoc() {
  calls << QStringLiteral("EndDoc");
  return true;
}

bool TRecordingPageSink::PrintDocument(const QTextDocument& doc, const QString& title) {
  if (failBegin) return false;
  calls << QStringLiteral("PrintDocument %1: %2").arg(title, doc.toPlainText());
  return true;
}

TPrintError TRecordingPageSink::LastFault() const {
  TPrintError e;
  // Only failBegin produces a fault; every other call reports None.
  if (failBegin) e.Fault = TPrintFault::Start;
  return e;
}

}  // namespace platform
