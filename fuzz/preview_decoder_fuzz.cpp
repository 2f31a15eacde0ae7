// SPDX-License-Identifier: GPL-2.0-or-later
// Differential fuzzing of the 1/8-scale preview decoder: the same bytes go to it (one thread,
// and four with tiny speculative chunks) and to Qt's JPEG reader at the same scaled size.
// Wherever the preview decoder answers, its bytes must be the reader's, whatever the frame's size.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QtGlobal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "imaging/formats/jpeg_marker_census.h"
#include "imaging/preview/preview_decoder.h"
#include "imaging/preview/segment_walk.h"

namespace {

// The preview's output is at most 1/64 of the frame's pixels, which the decoder caps, so whole
// images are compared. What bounds the reader is libjpeg-turbo's own work: a pass over each
// scan's blocks, and for a progressive frame every coefficient held at once. A few bytes of EOB
// runs can make either huge; beyond these (a few seconds, a quarter of the memory limit) the
// reader is not asked.
constexpr std::int64_t kMaxBlockVisits = 300'000'000;
constexpr std::int64_t kMaxCoefficientBytes = std::int64_t{768} << 20;

bool ReaderAffords(std::span<const std::uint8_t> file) {
  imaging::detail::JpegLayout layout;
  if (imaging::detail::ReadJpegLayout(file, layout) != nullptr) {
    return true;  // declined by the decoder too; the reader is never asked
  }
  std::int64_t frameBlocks = 0;
  for (const auto& c : layout.components) {
    // libjpeg-turbo pads each component to whole MCUs.
    const std::int64_t wide = std::int64_t{layout.mcusWide} * c.h;
    const std::int64_t high = std::int64_t{layout.mcusHigh} * c.v;
    frameBlocks += wide * high;
  }
  std::int64_t visits = frameBlocks;  // the output pass
  for (const auto& scan : layout.scans) {
    for (int index : scan.components) {
      const auto& c = layout.components[static_cast<std::size_t>(index)];
      visits += std::int64_t{c.blocksWide} * c.blocksHigh;
    }
  }
  const std::int64_t coefficients = layout.progressive ? frameBlocks * 64 * 2 : 0;
  return visits <= kMaxBlockVisits && coefficients <= kMaxCoefficientBytes;
}

bool SameBytes(const QImage& a, const QImage& b) {
  if (a.format() != b.format() || a.size() != b.size()) {
    return false;
  }
  const auto rowBytes = static_cast<std::size_t>(a.width() * a.depth() / 8);
  for (int y = 0; y < a.height(); ++y) {
    if (std::memcmp(a.constScanLine(y), b.constScanLine(y), rowBytes) != 0) {
      return false;
    }
  }
  return true;
}

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = (qInstallMessageHandler(Quiet), true);
  (void)quiet;
  const std::span<const std::uint8_t> file(data, size);
  // The census's verdict is not compared (the reader has no such limits); it must only not fault.
  (void)imaging::detail::CountJpegMarkers(file).ok();
  const QByteArray bytes =
      QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "jpeg");
  reader.setAutoTransform(false);
  const QSize stored = reader.size();
  if (!stored.isValid()) {
    // Still let the preview decoder see the bytes: it must refuse or answer without faults.
    imaging::detail::DecodePreview(bytes, QSize(64, 48), 1);
    return 0;
  }
  const QSize scaled(stored.width() / 8, stored.height() / 8);
  if (scaled.isEmpty()) {
    return 0;
  }
  const auto single = imaging::detail::DecodePreview(bytes, scaled, 1);
  const auto speculative = imaging::detail::DecodePreview(bytes, scaled, 4, 16);
  if ((single.image.isNull() && speculative.image.isNull()) || !ReaderAffords(file)) {
    return 0;
  }
  reader.setScaledSize(scaled);
  const QImage expected = reader.read();
  for (const auto* preview : {&single, &speculative}) {
    if (!preview->image.isNull() && !SameBytes(expected, preview->image)) {
      std::fprintf(stderr, "the preview decoder's bytes differ from the reader's (%dx%d)\n",
                   stored.width(), stored.height());
      std::abort();
    }
  }
  return 0;
}
