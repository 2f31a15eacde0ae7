// Differential fuzzing of the 1/8-scale preview decoder: the same bytes go to it (one thread,
// and four with tiny speculative chunks) and to Qt's JPEG reader at the same scaled size.
// Wherever the preview decoder answers, its bytes must be the reader's.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QtGlobal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imaging/dc_preview.h"

namespace {

// A fuzzed header may claim a huge picture in a few bytes; the reader's full decode is bounded.
constexpr qint64 kMaxFuzzPixels = 4'000'000;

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
  const QByteArray bytes =
      QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "jpeg");
  reader.setAutoTransform(false);
  const QSize stored = reader.size();
  if (!stored.isValid() || qint64{stored.width()} * stored.height() > kMaxFuzzPixels) {
    // Still let the preview decoder see the bytes: it must refuse or answer without faults.
    imaging::detail::DecodeEighthScale(bytes, QSize(64, 48), 1);
    return 0;
  }
  const QSize scaled(stored.width() / 8, stored.height() / 8);
  if (scaled.isEmpty()) {
    return 0;
  }
  const auto single = imaging::detail::DecodeEighthScale(bytes, scaled, 1);
  const auto speculative = imaging::detail::DecodeEighthScale(bytes, scaled, 4, 16);
  if (single.image.isNull() && speculative.image.isNull()) {
    return 0;
  }
  reader.setScaledSize(scaled);
  const QImage expected = reader.read();
  for (const auto* preview : {&single, &speculative}) {
    if (!preview->image.isNull() && !SameBytes(expected, preview->image)) {
      std::fprintf(stderr, "the preview decoder's bytes differ from the reader's\n");
      std::abort();
    }
  }
  return 0;
}
