#include "platform/qt/PictureFile.h"

#include "platform/qt/RunDeflate.h"
#include "platform/qt/TargetFile.h"
#include "platform/WorkerThreads.h"

#include <QFile>
#include <QPainter>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <thread>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <jpeglib.h>
#include <jerror.h>
#include <zlib.h>

namespace platform {

namespace {

constexpr int kRowsPerBand = 1024;

QImage NewBand(int w, int h) {
  QImage band(w, h, QImage::Format_RGB32);
  if (!band.isNull()) band.fill(0xFFFFFFFFu);
  return band;
}

void PutLe16(std::vector<unsigned char>& b, unsigned v) {
  b.push_back(v & 0xFF);
  b.push_back((v >> 8) & 0xFF);
}
void PutLe32(std::vector<unsigned char>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}
void PutBe32(std::vector<unsigned char>& b, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back((v >> (8 * i)) & 0xFF);
}

// The temporary file of a save written with a buffer of its own; the first failure's errno is kept, so
// the message gives the system's reason.
class TFileOut {
 public:
  explicit TFileOut(TTargetFile& target) : target_(target) { buffer_.reserve(kBuffer); }
  TFileOut(const TFileOut&) = delete;
  TFileOut& operator=(const TFileOut&) = delete;
  // n, or -1 on a failure (Error() says why).
  qint64 write(const char* data, qint64 n) {
    if (err_ != 0) return -1;
    if (buffer_.size() + size_t(n) > kBuffer && !Drain()) return -1;
    if (size_t(n) >= kBuffer) return Put(data, size_t(n)) ? n : -1;
    buffer_.insert(buffer_.end(), data, data + n);
    return n;
  }
  // Writes what is buffered and closes the file; false on a failure (Error() says why).
  bool close() { return Drain(); }
  int Error() const { return err_; }

 private:
  static constexpr size_t kBuffer = size_t(1) << 20;
  bool Drain() {
    if (err_ != 0) return false;
    const bool ok = Put(buffer_.data(), buffer_.size());
    buffer_.clear();
    return ok;
  }
  bool Put(const char* p, size_t n) {
    if (err_ == 0 && n > 0) err_ = target_.Write(p, qint64(n));
    return err_ == 0;
  }
  TTargetFile& target_;
  int err_ = 0;
  std::vector<char> buffer_;
};

QString CannotWrite(const QString& fileName, const TFileOut& f, TSaveError* why) {
  return SaveFailure(why, fileName, TSaveError::System(f.Error() != 0 ? f.Error() : EIO));
}

QString WriteBmp(TTargetFile& target, const QString& fileName, const TBandSource& src, TSaveError* why) {
  const int w = src.Width();
  const int h = src.Height();
  const std::uint64_t stride = (std::uint64_t(w) * 3 + 3) & ~std::uint64_t(3);
  const std::uint64_t dataSize = stride * std::uint64_t(h);
  if (dataSize + 54 > 0xFFFFFFFFull) return SaveFailure(why, fileName, TSaveError::TooLarge(w, h, QStringLiteral("BMP")));
  TFileOut f(target);
  std::vector<unsigned char> head;
  head.push_back('B');
  head.push_back('M');
  PutLe32(head, std::uint32_t(dataSize + 54));
  PutLe32(head, 0);
  PutLe32(head, 54);
  PutLe32(head, 40);
  PutLe32(head, std::uint32_t(w));
  PutLe32(head, std::uint32_t(h));  // positive: rows bottom-up
  PutLe16(head, 1);
  PutLe16(head, 24);
  PutLe32(head, 0);
  PutLe32(head, std::uint32_t(dataSize));
  PutLe32(head, 3780);
  PutLe32(head, 3780);
  PutLe32(head, 0);
  PutLe32(head, 0);
  if (f.write(reinterpret_cast<const char*>(head.data()), qint64(head.size())) != qint64(head.size()))
    return CannotWrite(fileName, f, why);
  std::vector<unsigned char> row(size_t(stride), 0);
  // Bands from the bottom up, rows of each band from its last.
  for (int bandEnd = h; bandEnd > 0;) {
    const int y0 = std::max(0, bandEnd - kRowsPerBand);
    QImage band = NewBand(w, bandEnd - y0);
    src.PaintBand(band, y0);
    for (int y = band.height() - 1; y >= 0; --y) {
      const QRgb* line = reinterpret_cast<const QRgb*>(band.constScanLine(y));
      for (int x = 0; x < w; ++x) {
        row[size_t(x) * 3] = qBlue(line[x]);
        row[size_t(x) * 3 + 1] = qGreen(line[x]);
        row[size_t(x) * 3 + 2] = qRed(line[x]);
      }
      if (f.write(reinterpret_cast<const char*>(row.data()), qint64(stride)) != qint64(stride))
        return CannotWrite(fileName, f, why);
    }
    bandEnd = y0;
  }
  if (!f.close()) return CannotWrite(fileName, f, why);
  return {};
}

class PngChunkWriter {
 public:
  explicit PngChunkWriter(TFileOut& f) : f_(f) {}
  bool Chunk(const char type[4], const unsigned char* data, size_t n) {
    std::vector<unsigned char> head;
    PutBe32(head, std::uint32_t(n));
    head.insert(head.end(), type, type + 4);
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(type), 4);
    if (n > 0) crc = crc32(crc, data, uInt(n));
    std::vector<unsigned char> tail;
    PutBe32(tail, std::uint32_t(crc));
    return f_.write(reinterpret_cast<const char*>(head.data()), 8) == 8 &&
           (n == 0 || f_.write(reinterpret_cast<const char*>(data), qint64(n)) == qint64(n)) &&
           f_.write(reinterpret_cast<const char*>(tail.data()), 4) == 4;
  }

 private:
  TFileOut& f_;
};

// One strip of rows, compressed on its own as raw deflate ending on a byte boundary (a sync flush, or the
// final block for the last strip), so strips written one after another form one deflate stream; the
// Adler-32 of the strip's filtered bytes is combined into the zlib trailer. The strip's first row is
// written unfiltered, so no strip needs the rows of another: strips are painted and compressed on any
// thread in any order, and the file is the same whatever the number of threads.
struct PngStrip {
  int y0 = 0;
  int rows = 0;
  bool last = false;
  std::vector<unsigned char> out;
  uLong adler = 1;
  std::size_t length = 0;
  bool ok = true;
};

// Paints (or, for a ready image, reads) the strip's rows and compresses them into strip.out. `band` is
// the calling thread's own band image, reused from strip to strip.
void CompressStrip(const TBandSource& src, const QImage* image, QImage& band, PngStrip& strip) {
  const int width = src.Width();
  if (!image) {
    if (band.isNull() || band.height() < strip.rows) band = NewBand(width, strip.rows);
    else band.fill(0xFFFFFFFFu);
    if (band.isNull()) {
      strip.ok = false;
      return;
    }
    src.PaintBand(band, strip.y0);
  }
  // Tree pictures are mostly white: the "Up" filter turns repeated rows into runs of zeros, which the
  // run encoder packs at memory speed.
  const std::size_t n = std::size_t(width) * 3;
  std::vector<unsigned char> row(n + 1);
  const auto scanLine = [&](int k) {
    return reinterpret_cast<const QRgb*>(image ? image->constScanLine(strip.y0 + k) : band.constScanLine(k));
  };
  strip.out.reserve(std::size_t(64) << 10);
  TRunDeflater deflater(strip.out);
  for (int k = 0; k < strip.rows; ++k) {
    const QRgb* line = scanLine(k);
    unsigned char* to = row.data() + 1;
    if (k == 0) {
      row[0] = 0;  // None: the row as it is
      for (int x = 0; x < width; ++x, to += 3) {
        to[0] = static_cast<unsigned char>(qRed(line[x]));
        to[1] = static_cast<unsigned char>(qGreen(line[x]));
        to[2] = static_cast<unsigned char>(qBlue(line[x]));
      }
    } else {
      row[0] = 2;  // Up: each byte minus the byte above
      const QRgb* above = scanLine(k - 1);
      for (int x = 0; x < width; ++x, to += 3) {
        to[0] = static_cast<unsigned char>(qRed(line[x]) - qRed(above[x]));
        to[1] = static_cast<unsigned char>(qGreen(line[x]) - qGreen(above[x]));
        to[2] = static_cast<unsigned char>(qBlue(line[x]) - qBlue(above[x]));
      }
    }
    strip.adler = adler32(strip.adler, row.data(), uInt(row.size()));
    strip.length += row.size();
    deflater.Add(row.data(), row.size());
  }
  deflater.Finish(strip.last);
  strip.out.shrink_to_fit();
}

// Strips painted and compressed by worker threads while the calling thread writes finished ones in
// order. At most `window` strips are held at once, so memory stays bounded for a picture of any height.
// A worker's failure (no memory, a painting that throws) stops the others and is thrown by Take on the
// calling thread, which would otherwise wait for that worker's strip for ever; with no thread to be had,
// Take makes each strip itself.
class PngStripPipeline {
 public:
  PngStripPipeline(const TBandSource& src, int stripRows, int threads)
      : src_(src), stripRows_(stripRows), count_((src.Height() + stripRows - 1) / stripRows),
        window_(std::max(2, 2 * threads)), slots_(std::size_t(window_)), workers_("png.strips", [this] { Fail(); }) {
    if (const auto* ready = dynamic_cast<const TImageBandSource*>(&src)) image_ = &ready->Rgb32();
    for (int t = 0; t < std::min(threads, count_); ++t)
      if (!workers_.Start([this] { Work(); })) break;
    here_ = workers_.Running() == 0;
  }
  ~PngStripPipeline() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    workers_.Join();
  }
  PngStripPipeline(const PngStripPipeline&) = delete;
  PngStripPipeline& operator=(const PngStripPipeline&) = delete;

  int Count() const { return count_; }
  // Waits for strip i (taken in order 0, 1, ...); it stays valid until Release(i).
  const PngStrip& Take(int i) {
    Slot& s = slots_[std::size_t(i % window_)];
    if (here_) {
      s.strip = Make(i, band_);
      return s.strip;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return failed_ || (s.ready && s.index == i); });
    if (failed_) {
      lock.unlock();
      workers_.JoinAndRethrow();
    }
    return s.strip;
  }
  void Release(int i) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Slot& s = slots_[std::size_t(i % window_)];
      s.ready = false;
      s.strip = PngStrip();
      released_ = i + 1;
    }
    changed_.notify_all();
  }

 private:
  struct Slot {
    int index = -1;
    bool ready = false;
    PngStrip strip;
  };

  PngStrip Make(int i, QImage& band) const {
    PngStrip strip;
    strip.y0 = i * stripRows_;
    strip.rows = std::min(stripRows_, src_.Height() - strip.y0);
    strip.last = i == count_ - 1;
    CompressStrip(src_, image_, band, strip);
    return strip;
  }

  void Fail() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      failed_ = stop_ = true;
    }
    changed_.notify_all();
  }

  void Work() {
    QImage band;
    for (;;) {
      int i = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || next_ >= count_ || next_ < released_ + window_; });
        if (stop_ || next_ >= count_) return;
        i = next_++;
      }
      platform::WorkerSeam("png.strips");  // a strip taken, and not yet made
      PngStrip strip = Make(i, band);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        Slot& s = slots_[std::size_t(i % window_)];
        s.index = i;
        s.strip = std::move(strip);
        s.ready = true;
      }
      changed_.notify_all();
    }
  }

  const TBandSource& src_;
  const QImage* image_ = nullptr;
  const int stripRows_;
  const int count_;
  const int window_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Slot> slots_;
  int next_ = 0;      // the next strip a worker takes
  int released_ = 0;  // strips before this one are written and given back
  bool stop_ = false;
  bool failed_ = false;  // a worker failed: Take throws its failure
  bool here_ = false;    // no worker: Take makes each strip
  QImage band_;          // the calling thread's band when it makes the strips
  platform::TWorkerThreads workers_;
};

QString WritePngStrips(TTargetFile& target, const QString& fileName, const TBandSource& src, int threads,
                       TSaveError* why) {
  const int w = src.Width();
  const int h = src.Height();
  TFileOut f(target);
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (f.write(reinterpret_cast<const char*>(kSignature), 8) != 8) return CannotWrite(fileName, f, why);
  PngChunkWriter chunks(f);
  std::vector<unsigned char> ihdr;
  PutBe32(ihdr, std::uint32_t(w));
  PutBe32(ihdr, std::uint32_t(h));
  ihdr.push_back(8);  // bit depth
  ihdr.push_back(2);  // truecolour
  ihdr.push_back(0);
  ihdr.push_back(0);
  ihdr.push_back(0);
  if (!chunks.Chunk("IHDR", ihdr.data(), ihdr.size())) return CannotWrite(fileName, f, why);

  // The zlib stream: a header for the fastest level, the strips' deflate data, the combined Adler-32.
  static const unsigned char kZlibHeader[2] = {0x78, 0x01};
  if (!chunks.Chunk("IDAT", kZlibHeader, 2)) return CannotWrite(fileName, f, why);
  if (threads <= 0) threads = std::max(1, std::min(16, int(std::thread::hardware_concurrency())));
  const std::size_t rowBytes = std::size_t(w) * 3 + 1;
  // Strips of about 4 MB of filtered rows keep every core busy without holding much at once.
  const int stripRows = int(std::clamp<std::size_t>((std::size_t(4) << 20) / rowBytes, 16, std::size_t(kRowsPerBand)));
  uLong adler = 1;
  try {
    PngStripPipeline pipeline(src, stripRows, threads);
    for (int i = 0; i < pipeline.Count(); ++i) {
      const PngStrip& strip = pipeline.Take(i);
      if (!strip.ok) return SaveFailure(why, fileName, TSaveError::System(ENOMEM));
      adler = adler32_combine(adler, strip.adler, z_off_t(strip.length));
      for (std::size_t at = 0; at < strip.out.size(); at += std::size_t(1) << 20) {
        const std::size_t len = std::min(strip.out.size() - at, std::size_t(1) << 20);
        if (!chunks.Chunk("IDAT", strip.out.data() + at, len)) return CannotWrite(fileName, f, why);
      }
      pipeline.Release(i);
    }
  } catch (const std::bad_alloc&) {
    return SaveFailure(why, fileName, TSaveError::System(ENOMEM));  // as for a band the memory did not give
  }
  std::vector<unsigned char> trailer;
  PutBe32(trailer, std::uint32_t(adler));
  if (!chunks.Chunk("IDAT", trailer.data(), trailer.size())) return CannotWrite(fileName, f, why);
  if (!chunks.Chunk("IEND", nullptr, 0)) return CannotWrite(fileName, f, why);
  if (!f.close()) return CannotWrite(fileName, f, why);
  return {};
}

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  int systemError;  // errno of a failed write of the library's file output, else 0
};

void JpegErrorExit(j_common_ptr cinfo) {
  JpegError* err = reinterpret_cast<JpegError*>(cinfo->err);
  err->systemError = cinfo->err->msg_code == JERR_FILE_WRITE ? errno : 0;
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

void JpegSilence(j_common_ptr) {}

// Plain C state only between setjmp and longjmp: nothing with a destructor lives in this frame.
bool JpegCompress(std::FILE* file, const TBandSource& src, unsigned char* row, QImage* band, JpegError* err) {
  jpeg_compress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&err->mgr);
  err->mgr.error_exit = JpegErrorExit;
  err->mgr.output_message = JpegSilence;
  if (setjmp(err->jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = JDIMENSION(src.Width());
  cinfo.image_height = JDIMENSION(src.Height());
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, kJpegQuality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const int w = src.Width();
  for (int y0 = 0; y0 < src.Height(); y0 += band->height()) {
    band->fill(0xFFFFFFFFu);
    src.PaintBand(*band, y0);
    const int rows = std::min(band->height(), src.Height() - y0);
    for (int y = 0; y < rows; ++y) {
      const QRgb* line = reinterpret_cast<const QRgb*>(band->constScanLine(y));
      for (int x = 0; x < w; ++x) {
        row[size_t(x) * 3] = qRed(line[x]);
        row[size_t(x) * 3 + 1] = qGreen(line[x]);
        row[size_t(x) * 3 + 2] = qBlue(line[x]);
      }
      JSAMPROW rows1[1] = {row};
      jpeg_write_scanlines(&cinfo, rows1, 1);
    }
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

QString WriteJpeg(TTargetFile& target, const QString& fileName, const TBandSource& src, TSaveError* why) {
  const int w = src.Width();
  const int h = src.Height();
  if (w > kJpegMaxSide || h > kJpegMaxSide) return SaveFailure(why, fileName, TSaveError::TooLarge(w, h, QStringLiteral("JPEG")));
  std::FILE* file = target.OpenStream();
  if (!file) return SaveFailure(why, fileName, TSaveError::System(errno));
  std::vector<unsigned char> row(size_t(w) * 3);
  QImage band = NewBand(w, std::min(kRowsPerBand, h));
  auto err = std::make_unique<JpegError>();
  err->systemError = 0;
  const bool ok = JpegCompress(file, src, row.data(), &band, err.get());
  // The library's output is buffered by stdio: a failure may first show at the flush or the close.
  int ioError = 0;
  if (std::fflush(file) != 0 || std::ferror(file) != 0) ioError = errno != 0 ? errno : EIO;
  if (std::fclose(file) != 0 && ioError == 0) ioError = errno;
  if (!ok && err->systemError != 0) return SaveFailure(why, fileName, TSaveError::System(err->systemError));
  if (!ok) return SaveFailure(why, fileName, TSaveError::Encoder(QString::fromLocal8Bit(err->message)));
  if (ioError != 0) return SaveFailure(why, fileName, TSaveError::System(ioError));
  return {};
}

}  // namespace

TImageBandSource::TImageBandSource(const QImage& image)
    : image_(image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32
                 ? image
                 : image.convertToFormat(QImage::Format_RGB32)) {}

void TImageBandSource::PaintBand(QImage& band, int y0) const {
  // Row copies: a painter's source rectangle would be clipped in images taller than 32767 px.
  const QImage& rgb = image_;
  const int rows = std::min(band.height(), rgb.height() - y0);
  const size_t bytes = size_t(std::min(band.width(), rgb.width())) * 4;
  for (int y = 0; y < rows; ++y) std::memcpy(band.scanLine(y), rgb.constScanLine(y0 + y), bytes);
}

namespace {

// Runs `write` on a temporary file that replaces `fileName` only when it succeeded; the writer's messages
// name the user's file, not the temporary one.
template <class Write>
QString WriteWhole(const QString& fileName, TSaveError* why, Write write) {
  TTargetFile target(fileName);
  QString error = target.Open(why);
  if (error.isEmpty()) error = write(target);
  if (!error.isEmpty()) return error;
  return target.Commit(why);
}

}  // namespace

QString WritePicture(const QString& fileName, TPictureFormat format, const TBandSource& source, TSaveError* why) {
  const int w = source.Width();
  const int h = source.Height();
  if (w <= 0 || h <= 0) return QStringLiteral("The picture is empty");
  switch (format) {
    case TPictureFormat::Bmp: {
      const std::uint64_t stride = (std::uint64_t(w) * 3 + 3) & ~std::uint64_t(3);
      if (stride * std::uint64_t(h) + 54 > 0xFFFFFFFFull)
        return SaveFailure(why, fileName, TSaveError::TooLarge(w, h, QStringLiteral("BMP")));
      return WriteWhole(fileName, why, [&](TTargetFile& t) { return WriteBmp(t, fileName, source, why); });
    }
    case TPictureFormat::Jpeg:
      if (w > kJpegMaxSide || h > kJpegMaxSide)
        return SaveFailure(why, fileName, TSaveError::TooLarge(w, h, QStringLiteral("JPEG")));
      return WriteWhole(fileName, why, [&](TTargetFile& t) { return WriteJpeg(t, fileName, source, why); });
    case TPictureFormat::Png: return WritePng(fileName, source, 0, why);
  }
  return QStringLiteral("Unknown picture format");
}

QString WritePng(const QString& fileName, const TBandSource& source, int threads, TSaveError* why) {
  if (source.Width() <= 0 || source.Height() <= 0) return QStringLiteral("The picture is empty");
  return WriteWhole(fileName, why, [&](TTargetFile& t) { return WritePngStrips(t, fileName, source, threads, why); });
}

QString WritePicture(const QString& fileName, TPictureFormat format, const QImage& image, TSaveError* why) {
  const TImageBandSource source(image);
  return WritePicture(fileName, format, source, why);
}

bool PictureOpensInCommonReaders(int width, int height) {
  return width > 0 && height > 0 && width <= kPictureMaxSide && height <= kPictureMaxSide &&
         std::int64_t(width) * height <= kPictureMaxPixels;
}

}  // namespace platform
