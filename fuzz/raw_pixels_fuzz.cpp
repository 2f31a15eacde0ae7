// SPDX-License-Identifier: GPL-2.0-or-later
// Bytes in as a TIFF-based file or a WebP: the IFD walk and the preview it finds, then, at a
// bounded size, libtiff's decode of a TIFF's main image, LibRaw's of a raw, and libwebp's scaled
// and whole decodes of a WebP; each success must keep its promises.
#include <QFile>
#include <QImage>
#include <QtGlobal>
#include <cstdint>
#include <cstdlib>

#include "imaging/pixels/raw_pixels.h"
#include "imaging/pixels/tiff_picture.h"
#include "imaging/pixels/tiff_pixels.h"
#include "imaging/pixels/webp_pixels.h"
#include "tiff_builder.h"

namespace {

using namespace imaging::pixels;

// A fuzzed header may claim any size the budget lets through in a few bytes; the pixel work is
// bounded here so that libFuzzer's memory limit and timeout stay findings.
constexpr std::uint64_t kMaxFuzzPixels = 4'000'000;

std::uint64_t Pixels(QSize size) {
  return std::uint64_t(size.width()) * std::uint64_t(size.height());
}

void Check(bool promise) {
  if (!promise) {
    std::abort();
  }
}

void Tiff(std::span<const std::uint8_t> file) {
  TiffPicture picture;
  if (!ReadTiffPicture(file, picture).ok()) {
    return;
  }
  Check(!picture.size.isEmpty());
  if (picture.preview) {
    const EmbeddedJpeg& jpeg = *picture.preview;
    Check(jpeg.offset < file.size() && jpeg.length <= file.size() - jpeg.offset);
    Check(file[jpeg.offset] == 0xff && file[jpeg.offset + 1] == 0xd8 && !jpeg.size.isEmpty());
  }
  if (Pixels(picture.size) > kMaxFuzzPixels) {
    return;
  }
  QImage image;
  if (picture.raw) {
    if (DecodeRawHalfSize(file, image).ok()) {
      Check(!image.isNull());
    }
  } else if (DecodeTiffImage(file, image).ok()) {
    Check(image.size() == picture.size);  // as stored
  }
}

void Webp(std::span<const std::uint8_t> file) {
  QSize size;
  if (!ReadWebpSize(file, size).ok() || Pixels(size) > kMaxFuzzPixels) {
    return;
  }
  const QSize needed(64, 48);
  QImage image;
  if (DecodeWebp(file, needed, image).ok()) {
    Check(image.width() >= std::min(needed.width(), size.width()) &&
          image.height() >= std::min(needed.height(), size.height()) &&
          image.width() <= size.width() && image.height() <= size.height());
  }
  if (DecodeWebp(file, QSize(), image).ok()) {
    Check(image.size() == size);
  }
}

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

// No sample raw reaches LibRaw's development (the shipped DNG is cut short), so the target writes
// a small DNG that does to the seed folder it was built with, before libFuzzer reads it.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qInstallMessageHandler(Quiet);
  QFile seed(QStringLiteral(PP_RAW_FUZZ_SEEDS "/small.dng"));
  if (!seed.exists() && seed.open(QIODevice::WriteOnly)) {
    const QByteArray dng = support::SmallDng(6, 32, 24);
    Check(seed.write(dng) == dng.size());
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  Tiff(file);
  Webp(file);
  return 0;
}
