// SPDX-License-Identifier: GPL-2.0-or-later
// Bytes in as a HEIF, HEIC or AVIF file: its size read and its pixels decoded for the preview and
// then whole, so that libheif decodes only what the box checks let through. A decode that works
// gives what the size promised, and every pixel of it is read.
#include <QImage>
#include <QSize>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "imaging/pixels/heif_pixels.h"

// libheif 1.15's AV1 decoder leaves 40 bytes of dav1d's behind on a stream dav1d refuses; they are
// the system's, not ours. LeakSanitizer asks the program for this list.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdav1d.so\n";
}

namespace {

// The preview's box, 289 pixels wide.
constexpr QSize kPreview(289, 289);
// A primary image larger than this is decoded for the preview only, to keep runs quick.
constexpr std::int64_t kMaxWholePixels = std::int64_t{2048} * 2048;

unsigned Touch(const QImage& image) {
  unsigned sum = 0;
  for (int y = 0; y < image.height(); ++y) {
    const uchar* line = image.constScanLine(y);
    for (qsizetype x = 0; x < image.bytesPerLine(); ++x) {
      sum += line[x];
    }
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  QSize shown;
  const bool read = imaging::pixels::ReadHeifSize(file, shown).ok();
  QImage preview;
  const bool decoded = imaging::pixels::DecodeHeif(file, kPreview, preview).ok();
  // The decode refuses whatever the size refuses.
  if (decoded && (!read || preview.isNull())) {
    std::abort();
  }
  if (!decoded) {
    return 0;
  }
  volatile unsigned sink = Touch(preview);
  if (std::int64_t{shown.width()} * shown.height() <= kMaxWholePixels) {
    QImage whole;
    if (imaging::pixels::DecodeHeif(file, shown, whole).ok()) {
      if (whole.size() != shown) {
        std::abort();
      }
      sink = sink + Touch(whole);
    }
  }
  (void)sink;
  return 0;
}
