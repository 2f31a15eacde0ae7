// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/preview/preview_decoder.h"

#include <QtMath>
#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <new>
#include <span>
#include <thread>
#include <vector>

#include "imaging/preview/entropy.h"
#include "imaging/preview/scan_decoders.h"
#include "imaging/preview/segment_walk.h"
#include "imaging/preview/task_pool.h"

namespace imaging::detail {

namespace {

// libjpeg-turbo's fixed-point YCbCr to RGB tables (16 fraction bits).
struct ColourTables {
  // The red and blue entries are whole numbers ready to add to the luma. The two green ones keep
  // their 16 fraction bits, because they are summed before the shift.
  std::array<int, 256> crToR{};
  std::array<int, 256> cbToB{};
  std::array<std::int32_t, 256> crToG{};
  std::array<std::int32_t, 256> cbToG{};
  ColourTables() {
    // Rounds to the nearest for positive factors, the only ones passed: 1.402 becomes 91881. For a
    // Cr of 255, x is 127 and the red entry (91881 * 127 + 32768) >> 16 = 178.
    const auto fix = [](double x) { return static_cast<std::int32_t>(x * 65536.0 + 0.5); };
    constexpr std::int32_t half = 1 << 15;
    for (int i = 0; i < 256; ++i) {
      const std::int32_t x = i - 128;
      crToR[static_cast<std::size_t>(i)] = (fix(1.40200) * x + half) >> 16;
      cbToB[static_cast<std::size_t>(i)] = (fix(1.77200) * x + half) >> 16;
      crToG[static_cast<std::size_t>(i)] = -fix(0.71414) * x;
      // The rounding half sits in this table alone, so that the sum of both green entries is
      // rounded once.
      cbToG[static_cast<std::size_t>(i)] = -fix(0.34414) * x + half;
    }
  }
};

std::uint32_t Clamp255(int v) {
  return static_cast<std::uint32_t>(std::clamp(v, 0, 255));
}

// Drops any image, so that a result never holds both an image and a reason. Only the pointer is
// kept, so `why` must outlive the result, as a string literal does.
const char* Decline(DecodedPreview& result, const char* why) {
  result.declined = why;
  result.image = QImage();
  return why;
}

// Runs the cheap refusals first: the layout, the size and the smoothing rule are settled before
// any plane is decoded. Each way out leaves `result` with either a reason or an image;
// std::bad_alloc is left to DecodePreview.
void Decode(std::span<const std::uint8_t> file, QSize scaledSize, int threads,
            std::size_t minChunkBytes, DecodedPreview& result) {
  TaskPool pool(threads, minChunkBytes);
  JpegLayout layout;
  if (const char* why = ReadJpegLayout(file, layout, &pool)) {
    Decline(result, why);
    return;
  }
  // Must come before the divisions by the width and height below.
  if (!scaledSize.isValid() || scaledSize.isEmpty()) {
    Decline(result, "no scaled size");
    return;
  }
  // The DCT scale Qt's reader asks libjpeg-turbo for, computed as it does.
  const double factor =
      qMin(double(layout.width) / scaledSize.width(), double(layout.height) / scaledSize.height());
  // The side that shrinks least decides. 4000x3000 for 500x375 gives a factor of 8 and scale 1;
  // for 600x450 the factor is about 6.67, 8 / 6.67 rounds up to 2, and the file is refused.
  if (qBound(1, qCeil(8 / factor), 8) != 1) {
    Decline(result, "the scaled size is not at the 1/8 scale");
    return;
  }
  // libjpeg-turbo smooths the blocks of a progressive file whose first AC coefficients (zigzag 1
  // to 9) some component leaves inexact. That reaches the output through a 2x2 IDCT, and through
  // a 1x1 one as well: where those coefficients never arrive, the smoothing moves the DC itself.
  if (layout.progressive) {
    // Entry 0 is the DC and is passed over. Both -1 (never sent) and a positive low bit (not fully
    // refined) count as inexact.
    for (const auto& bits : layout.coefficientBits) {
      if (std::any_of(bits.begin() + 1, bits.begin() + 10, [](int bit) { return bit != 0; })) {
        Decline(result, "progressive with inexact AC coefficients, which libjpeg-turbo smooths");
        return;
      }
    }
  }
  // One output pixel stands for 8x8 picture pixels, a partial block included: a width of 1001
  // gives 126.
  const int outWide = (layout.width + 7) / 8;
  const int outHigh = (layout.height + 7) / 8;
  std::vector<SamplePlane> planes(layout.components.size());
  std::array<int, 3> shiftX{};  // log2 of the output pixels per sample, by the box upsampling
  std::array<int, 3> shiftY{};  // used at this scale
  for (std::size_t c = 0; c < planes.size(); ++c) {
    const JpegComponent& component = layout.components[c];
    // With 2x2 luma, chroma has an IDCT size of 2, so 2 / (1 * 2) = 1 and nothing is repeated.
    // With 2x1 luma its size is 1 and each sample serves two pixels across.
    const int repeatX = layout.hMax / (component.h * component.idctSize);
    const int repeatY = layout.vMax / (component.v * component.idctSize);
    // The sampling factors the layout takes leave a sample for one or two pixels.
    assert((repeatX == 1 || repeatX == 2) && (repeatY == 1 || repeatY == 2));
    // Subtracting 1 gives the log2 only because the repeat is 1 or 2, as asserted above.
    shiftX[c] = repeatX - 1;
    shiftY[c] = repeatY - 1;
    SamplePlane& plane = planes[c];
    plane.size = component.idctSize;
    // Rounds up twice, first from pixels to samples, then from samples to blocks: 126 pixels with
    // no repeat and 2 samples per block need 63 blocks.
    plane.neededWide = ((outWide + repeatX - 1) / repeatX + plane.size - 1) / plane.size;
    plane.neededHigh = ((outHigh + repeatY - 1) / repeatY + plane.size - 1) / plane.size;
  }
  if (const char* why = DecodeScans(file, layout, pool, planes)) {
    Decline(result, why);
    return;
  }

  QImage image;
  if (planes.size() == 1) {
    image = QImage(outWide, outHigh, QImage::Format_Grayscale8);
    if (image.isNull()) {
      Decline(result, "out of memory");
      return;
    }
    // Copied row by row, as the plane's stride and the image's line length need not agree.
    for (int y = 0; y < outHigh; ++y) {
      std::copy_n(planes[0].samples.data() +
                      static_cast<std::size_t>(y) * static_cast<std::size_t>(planes[0].stride()),
                  outWide, image.scanLine(y));
    }
  } else {
    // Built on first use and only read afterwards, so the workers can share it.
    static const ColourTables tables;
    image = QImage(outWide, outHigh, QImage::Format_RGB32);
    if (image.isNull()) {
      Decline(result, "out of memory");
      return;
    }
    constexpr int kRowsPerTask = 16;
    uchar* const pixels = image.bits();  // detached once, before the workers write rows
    const auto bytesPerLine = static_cast<std::size_t>(image.bytesPerLine());
    // The shift makes two output rows read the same sample row where a component is halved
    // vertically.
    const auto row = [&](std::size_t c, int y) {
      return planes[c].samples.data() + static_cast<std::size_t>(y >> shiftY[c]) *
                                            static_cast<std::size_t>(planes[c].stride());
    };
    // The rows neither refuse nor allocate.
    [[maybe_unused]] const char* const refused =
        pool.Run((outHigh + kRowsPerTask - 1) / kRowsPerTask, [&](int task) -> const char* {
          const int last = std::min(outHigh, (task + 1) * kRowsPerTask);
          for (int y = task * kRowsPerTask; y < last; ++y) {
            auto* line =
                reinterpret_cast<QRgb*>(pixels + static_cast<std::size_t>(y) * bytesPerLine);
            const std::uint8_t* lumaRow = row(0, y);
            const std::uint8_t* cbRow = row(1, y);
            const std::uint8_t* crRow = row(2, y);
            for (int x = 0; x < outWide; ++x) {
              const int luma = lumaRow[x >> shiftX[0]];
              const std::size_t cb = cbRow[x >> shiftX[1]];
              const std::size_t cr = crRow[x >> shiftX[2]];
              const std::uint32_t r = Clamp255(luma + tables.crToR[cr]);
              // Cb and Cr go into one sum before the shift; shifting each alone could round
              // differently.
              const std::uint32_t g =
                  Clamp255(luma + ((tables.cbToG[cb] + tables.crToG[cr]) >> 16));
              const std::uint32_t b = Clamp255(luma + tables.cbToB[cb]);
              line[x] = 0xff000000u | r << 16 | g << 8 | b;
            }
          }
          return nullptr;
        });
    assert(refused == nullptr);
  }
  // As Qt's reader does: the JFIF density, then its smooth scaling to the size asked for.
  if (layout.densityUnit == 1) {
    image.setDotsPerMeterX(int(100. * layout.xDensity / 2.54));
    image.setDotsPerMeterY(int(100. * layout.yDensity / 2.54));
  } else if (layout.densityUnit == 2) {
    image.setDotsPerMeterX(int(100. * layout.xDensity));
    image.setDotsPerMeterY(int(100. * layout.yDensity));
  }
  // The 1/8 size is rounded up, so it can miss the request by a pixel: 1001 wide decodes to 126
  // where 125 was asked for.
  if (image.size() != scaledSize) {
    image = image.scaled(scaledSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  result.image = std::move(image);
  result.declined = nullptr;
}

// Kept per thread, so a scope does not affect previews drawn on other threads. 0 means one thread
// per core.
thread_local int scopedThreads = 0;

}  // namespace

// Remembers the value it replaces, so scopes nest; they must end in reverse order and on the
// thread that made them.
PreviewDecoderScope::PreviewDecoderScope(int threads) : previous_(scopedThreads) {
  scopedThreads = threads;
}

PreviewDecoderScope::~PreviewDecoderScope() {
  scopedThreads = previous_;
}

// DecodePreview does not consult this value. The caller has to act on kGeneralDecoder itself,
// since a negative count passed there means one thread per core.
int PreviewDecoderScope::Threads() {
  return scopedThreads;
}

DecodedPreview DecodePreview(QByteArrayView jpeg, QSize scaledSize, int threads,
                             std::size_t minChunkBytes) {
  DecodedPreview result;
  if (threads <= 0) {
    // hardware_concurrency may return 0 when the count is unknown, so at least one thread is asked
    // for.
    threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  }
  try {
    // The span views the caller's bytes without copying them, so they must stay valid until the
    // call returns.
    Decode(std::span(reinterpret_cast<const std::uint8_t*>(jpeg.data()),
                     static_cast<std::size_t>(jpeg.size())),
           scaledSize, threads, minChunkBytes == 0 ? 64 * 1024 : minChunkBytes, result);
  } catch (const std::bad_alloc&) {
    // Running out of memory becomes an ordinary refusal, and the caller can still try the general
    // decoder.
    Decline(result, "out of memory");
  }
  return result;
}

}  // namespace imaging::detail
