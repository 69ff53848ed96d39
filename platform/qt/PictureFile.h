// Writes pictures as BMP (24-bit), JPEG (quality 90) or PNG, a band of rows at a time: a picture
// source paints bands into a small image, so a tree picture a million pixels tall never needs one
// image of its full size. Every failure (file not created, disk full, a JPEG side above 65500 px,
// a BMP above 4 GB) comes back as a message with the system's reason, and as a TSaveError for a message in
// the user's language; nothing half-written is reported as written. The file is
// written whole or not at all (platform/qt/TargetFile.h): a failure keeps the old file, and a target that
// is no regular file (a FIFO, a device, a folder) is refused.
#pragma once

#include <QImage>
#include <QString>

#include <cstdint>

#include "platform/qt/TargetFile.h"

namespace platform {

class TBandSource {
 public:
  virtual ~TBandSource() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // Paints the picture's rows y0 .. y0 + band.height() - 1 into `band` (32-bit, Width() wide,
  // white when it arrives). The PNG writer calls it from several threads at once, each with its own
  // band: it must not change the source.
  virtual void PaintBand(QImage& band, int y0) const = 0;
};

// A ready image as a band source.
// The image is taken in a 32-bit format once (a shallow copy when it already is one).
class TImageBandSource : public TBandSource {
 public:
  explicit TImageBandSource(const QImage& image);
  int Width() const override { return image_.width(); }
  int Height() const override { return image_.height(); }
  void PaintBand(QImage& band, int y0) const override;
  const QImage& Rgb32() const { return image_; }

 private:
  QImage image_;
};

enum class TPictureFormat { Bmp, Jpeg, Png };

inline constexpr int kJpegMaxSide = 65500;
inline constexpr int kJpegQuality = 90;

// The largest picture the common readers open with their default limits: libpng reads at most 1,000,000
// pixels a side, and Qt's image reader allocates at most 128 MB for one picture (4 bytes a pixel). A
// writer of pictures that grow with their data (a tree of any size) keeps within this before it paints.
inline constexpr int kPictureMaxSide = 1000000;
inline constexpr std::int64_t kPictureMaxPixels = (std::int64_t(128) << 20) / 4;
bool PictureOpensInCommonReaders(int width, int height);

// Writes `source` to `fileName`. Returns an empty string on success, else the reason it failed (English);
// `why`, when given, gets the same as a TSaveError (an empty picture sets none).
QString WritePicture(const QString& fileName, TPictureFormat format, const TBandSource& source,
                     TSaveError* why = nullptr);
QString WritePicture(const QString& fileName, TPictureFormat format, const QImage& image, TSaveError* why = nullptr);
// PNG whose strips of rows are painted and compressed on `threads` threads (0: one per core, at most
// 16) while this thread writes them in order; the file's bytes do not depend on the number of threads.
QString WritePng(const QString& fileName, const TBandSource& source, int threads = 0, TSaveError* why = nullptr);

}  // namespace platform
