/*
 * Builds a JPEG's picture at 1/8 scale straight from its DC coefficients, with a few AC ones for
 * components that yield 2x2 samples a block. DecodeEighthScale settles the defaults and calls
 * Decode, which checks the layout and the scale, decodes the scans into one coefficient grid per
 * component, turns each grid into a plane of samples and joins the planes into an image. A step
 * that cannot go on returns a reason, which Decline stores beside a null image.
 * PreviewDecoderScope separately holds a thread count for the current thread, which callers read
 * and pass in themselves.
 */
#include "imaging/dc_preview.h"

#include <QtMath>
#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <span>
#include <thread>
#include <vector>

#include "imaging/jpeg_dc_scans.h"
#include "imaging/jpeg_entropy.h"
#include "imaging/jpeg_layout.h"

namespace imaging::detail {

namespace {

// libjpeg-turbo's post-IDCT range limit: the sample for a descaled value, wrapping as its table
// does (values are masked to 10 bits).
std::uint8_t IdctSample(int value) {
  // The mask makes negatives large: -1 becomes 1023 and gives 127, just below the mid-grey 128
  // that 0 gives. The two middle ranges clamp, so 200 gives 255 and -200, masked to 824, gives 0.
  const int i = value & 1023;
  if (i < 128) {
    return static_cast<std::uint8_t>(i + 128);
  }
  if (i < 512) {
    return 255;
  }
  if (i < 896) {
    return 0;
  }
  return static_cast<std::uint8_t>(i - 896);
}

// With the DC alone, the block's one sample is an eighth of the dequantised value, rounded, plus
// 128. Coefficient 10 with quant 16 gives 160, then 20, then sample 148.
std::uint8_t Idct1x1(std::int32_t coefficient, std::uint16_t quant) {
  const int dequantised = static_cast<std::int16_t>(coefficient) * static_cast<int>(quant);
  return IdctSample((dequantised + 4) >> 3);
}

bool FitsInt32(std::int64_t v) {
  return v >= INT32_MIN && v <= INT32_MAX;
}
bool FitsInt16(std::int64_t v) {
  return v >= INT16_MIN && v <= INT16_MAX;
}

// Divides by 2^n and rounds to nearest, halves upward: with n = 3, 12 gives 2 and -12 gives -1. n
// must be at least 1.
std::int64_t Descale(std::int64_t v, int n) {
  return (v + (std::int64_t{1} << (n - 1))) >> n;
}

// libjpeg-turbo's 2x2 reduced IDCT as its C code computes it. The SSE2 version that x86-64
// builds run instead keeps dequantised values and the row pass's odd inputs in 16 bits and its
// sums in 32; where a block's values would not fit those, the results may differ and the block
// is refused, as is a final value whose two range limits (wrapping and saturating) disagree.
bool Idct2x2(std::int32_t dc, const std::int16_t* kept, const std::array<std::uint16_t, 64>& quant,
             std::array<std::uint8_t, 4>& out) {
  // Each constant is the decimal in its name times 2^13, rounded: 0.720959822 * 8192 gives 5906.
  constexpr std::int64_t k0720959822 = 5906;
  constexpr std::int64_t k0850430095 = 6967;
  constexpr std::int64_t k1272758580 = 10426;
  constexpr std::int64_t k3624509785 = 29692;
  std::array<std::int64_t, 64> z{};
  // Products are taken in 64 bits, so the range tests below see the true value, not a wrapped one.
  z[0] = std::int64_t{static_cast<std::int16_t>(dc)} * quant[0];
  for (int s = 0; s < kKeptCoefficients; ++s) {
    const std::uint8_t n = kKeptNatural[static_cast<std::size_t>(s)];
    z[n] = std::int64_t{kept[s]} * quant[n];
  }
  for (std::int64_t v : z) {
    if (!FitsInt16(v)) {
      return false;
    }
  }
  // Columns 2, 4 and 6 add nothing to a two-sample row, and the row pass below does not read them.
  constexpr std::array<int, 5> kUsed{0, 1, 3, 5, 7};
  std::array<std::array<std::int64_t, 8>, 2> work{};
  for (int c : kUsed) {
    // The scale leaves extra fraction bits for the row pass. A dequantised DC of 80 alone becomes
    // 320 after the shift by 13, and 10 after the later shift by 20, the same eighth that Idct1x1
    // takes.
    const std::int64_t even = z[static_cast<std::size_t>(c)] * (1 << 15);
    const std::int64_t odd = z[static_cast<std::size_t>(56 + c)] * -k0720959822 +
                             z[static_cast<std::size_t>(40 + c)] * k0850430095 +
                             z[static_cast<std::size_t>(24 + c)] * -k1272758580 +
                             z[static_cast<std::size_t>(8 + c)] * k3624509785;
    if (!FitsInt32(even + odd) || !FitsInt32(even - odd)) {
      return false;
    }
    work[0][static_cast<std::size_t>(c)] = Descale(even + odd, 13);
    work[1][static_cast<std::size_t>(c)] = Descale(even - odd, 13);
  }
  for (std::size_t r = 0; r < 2; ++r) {
    const auto& w = work[r];
    if (!FitsInt16(w[1]) || !FitsInt16(w[3]) || !FitsInt16(w[5]) || !FitsInt16(w[7]) ||
        !FitsInt32(w[0] * (1 << 15))) {
      return false;
    }
    const std::int64_t even = w[0] * (1 << 15);
    const std::int64_t odd =
        w[7] * -k0720959822 + w[5] * k0850430095 + w[3] * -k1272758580 + w[1] * k3624509785;
    if (!FitsInt32(even + odd) || !FitsInt32(even - odd)) {
      return false;
    }
    const std::int64_t left = Descale(even + odd, 20);
    const std::int64_t right = Descale(even - odd, 20);
    // Inside this range the 10-bit mask changes no result. Outside it, 600 would wrap to sample 0
    // where a saturating limit gives 255.
    if (left < -512 || left > 511 || right < -512 || right > 511) {
      return false;
    }
    // The samples lie in the order top left, top right, bottom left, bottom right, which MakePlane
    // relies on.
    out[r * 2] = IdctSample(static_cast<int>(left));
    out[r * 2 + 1] = IdctSample(static_cast<int>(right));
  }
  return true;
}

// libjpeg-turbo's fixed-point YCbCr to RGB tables (16 fraction bits).
struct ColourTables {
  std::array<int, 256> crToR{};
  std::array<int, 256> cbToB{};
  std::array<std::int32_t, 256> crToG{};
  std::array<std::int32_t, 256> cbToG{};
  ColourTables() {
    const auto fix = [](double x) { return static_cast<std::int32_t>(x * 65536.0 + 0.5); };
    constexpr std::int32_t half = 1 << 15;
    for (int i = 0; i < 256; ++i) {
      const std::int32_t x = i - 128;
      crToR[static_cast<std::size_t>(i)] = (fix(1.40200) * x + half) >> 16;
      cbToB[static_cast<std::size_t>(i)] = (fix(1.77200) * x + half) >> 16;
      // Both green tables keep their 16 fraction bits, and the shift comes after they are added,
      // so the rounding half is put into only one of them.
      crToG[static_cast<std::size_t>(i)] = -fix(0.71414) * x;
      cbToG[static_cast<std::size_t>(i)] = -fix(0.34414) * x + half;
    }
  }
};

std::uint32_t Clamp255(int v) {
  return static_cast<std::uint32_t>(std::clamp(v, 0, 255));
}

// One component at the 1/8 scale: one sample per block, or four for a 2x2 IDCT.
struct Plane {
  // Sizes count samples in whole blocks, so they can exceed what the output needs; wide is also
  // the row stride of samples.
  int wide = 0;
  int high = 0;
  int repeatX = 1;  // output pixels per sample, by the box upsampling used at this scale
  int repeatY = 1;
  std::vector<std::uint8_t> samples;
};

// Fills the plane and returns null, or returns why the picture must be declined.
const char* MakePlane(const JpegLayout& layout, std::size_t c, const CoefficientGrid& grid,
                      int outWide, int outHigh, Plane& plane) {
  const JpegComponent& component = layout.components[c];
  const auto& quant = layout.quant[static_cast<std::size_t>(component.quantTable)];
  const int size = component.idctSize;
  // With hMax 2, a component of h 1 repeats each sample twice at idctSize 1, and not at all at
  // idctSize 2.
  plane.repeatX = layout.hMax / (component.h * size);
  plane.repeatY = layout.vMax / (component.v * size);
  // Rounds up twice, to samples and then to blocks. An output 101 wide with repeatX 1 and size 2
  // needs 51 blocks, which makes the plane 102 wide.
  const int blocksWide = ((outWide + plane.repeatX - 1) / plane.repeatX + size - 1) / size;
  const int blocksHigh = ((outHigh + plane.repeatY - 1) / plane.repeatY + size - 1) / size;
  if (blocksWide > grid.wide || blocksHigh > grid.high) {
    return "a component has fewer blocks than the picture needs";
  }
  plane.wide = blocksWide * size;
  plane.high = blocksHigh * size;
  plane.samples.resize(static_cast<std::size_t>(plane.wide) * static_cast<std::size_t>(plane.high));
  for (int by = 0; by < blocksHigh; ++by) {
    for (int bx = 0; bx < blocksWide; ++bx) {
      // The grid can be wider than the blocks used here, so its own width is the stride.
      const std::size_t at = static_cast<std::size_t>(by) * static_cast<std::size_t>(grid.wide) +
                             static_cast<std::size_t>(bx);
      if (size == 1) {
        plane.samples[static_cast<std::size_t>(by) * static_cast<std::size_t>(plane.wide) +
                      static_cast<std::size_t>(bx)] = Idct1x1(grid.dc[at], quant[0]);
        continue;
      }
      std::array<std::uint8_t, 4> four{};
      // One refused block declines the whole picture, since its samples might differ from the
      // library's.
      if (!Idct2x2(grid.dc[at], grid.kept.data() + at * kKeptCoefficients, quant, four)) {
        return "a chroma block's values are beyond what the SIMD IDCT computes alike";
      }
      const std::size_t top =
          static_cast<std::size_t>(by * 2) * static_cast<std::size_t>(plane.wide) +
          static_cast<std::size_t>(bx * 2);
      plane.samples[top] = four[0];
      plane.samples[top + 1] = four[1];
      plane.samples[top + static_cast<std::size_t>(plane.wide)] = four[2];
      plane.samples[top + static_cast<std::size_t>(plane.wide) + 1] = four[3];
    }
  }
  return nullptr;
}

// Integer division repeats samples: with repeatX 2, x 4 and 5 both read sample 2. Coordinates
// within the output stay inside the plane because MakePlane rounds its size up.
std::uint8_t SampleAt(const Plane& plane, int x, int y) {
  return plane
      .samples[static_cast<std::size_t>(y / plane.repeatY) * static_cast<std::size_t>(plane.wide) +
               static_cast<std::size_t>(x / plane.repeatX)];
}

const char* Decline(EighthScalePreview& result, const char* why) {
  result.declined = why;
  // Any image is dropped, so a declined result does not carry a picture too.
  result.image = QImage();
  return why;
}

void Decode(std::span<const std::uint8_t> file, QSize scaledSize, int threads,
            std::size_t minChunkBytes, EighthScalePreview& result) {
  JpegLayout layout;
  if (const char* why = ReadJpegLayout(file, layout)) {
    Decline(result, why);
    return;
  }
  if (!scaledSize.isValid() || scaledSize.isEmpty()) {
    Decline(result, "no scaled size");
    return;
  }
  // The DCT scale Qt's reader asks libjpeg-turbo for, computed as it does.
  const double factor =
      qMin(double(layout.width) / scaledSize.width(), double(layout.height) / scaledSize.height());
  // The side reduced least decides. 4000x3000 to 500x375 has factor 8 and passes; to 501x375 the
  // factor is about 7.98, the ceiling becomes 2 and the picture is declined.
  if (qBound(1, qCeil(8 / factor), 8) != 1) {
    Decline(result, "the scaled size is not at the 1/8 scale");
    return;
  }
  for (const JpegComponent& c : layout.components) {
    if (layout.progressive && c.idctSize != 1) {
      Decline(result, "progressive with chroma that a 2x2 IDCT reads, AC included");
      return;
    }
  }
  std::vector<CoefficientGrid> grids;
  if (const char* why = DecodeScans(file, layout, threads, minChunkBytes, grids)) {
    Decline(result, why);
    return;
  }

  // Partial blocks at the right and bottom edges count, so a width of 4001 gives 501.
  const int outWide = (layout.width + 7) / 8;
  const int outHigh = (layout.height + 7) / 8;
  std::vector<Plane> planes(layout.components.size());
  for (std::size_t c = 0; c < planes.size(); ++c) {
    if (const char* why = MakePlane(layout, c, grids[c], outWide, outHigh, planes[c])) {
      Decline(result, why);
      return;
    }
  }
  // The planes no longer need the coefficients, so their memory is freed before the image is
  // allocated.
  grids.clear();

  QImage image;
  if (planes.size() == 1) {
    image = QImage(outWide, outHigh, QImage::Format_Grayscale8);
    if (image.isNull()) {
      Decline(result, "out of memory");
      return;
    }
    // Copied row by row because the plane may be wider than the output, and QImage pads its scan
    // lines.
    for (int y = 0; y < outHigh; ++y) {
      std::copy_n(planes[0].samples.data() +
                      static_cast<std::size_t>(y) * static_cast<std::size_t>(planes[0].wide),
                  outWide, image.scanLine(y));
    }
  } else {
    // Built on first use and constant afterwards; C++ makes that initialisation safe between
    // threads.
    static const ColourTables tables;
    image = QImage(outWide, outHigh, QImage::Format_RGB32);
    if (image.isNull()) {
      Decline(result, "out of memory");
      return;
    }
    for (int y = 0; y < outHigh; ++y) {
      auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < outWide; ++x) {
        const int luma = SampleAt(planes[0], x, y);
        const std::size_t cb = SampleAt(planes[1], x, y);
        const std::size_t cr = SampleAt(planes[2], x, y);
        const std::uint32_t r = Clamp255(luma + tables.crToR[cr]);
        // The sum can be negative, and the shift then rounds down, as the half already added in
        // cbToG expects.
        const std::uint32_t g = Clamp255(luma + ((tables.cbToG[cb] + tables.crToG[cr]) >> 16));
        const std::uint32_t b = Clamp255(luma + tables.cbToB[cb]);
        // Format_RGB32 expects the top byte to be 0xff.
        line[x] = 0xff000000u | r << 16 | g << 8 | b;
      }
    }
  }
  // As Qt's reader does: the JFIF density, then its smooth scaling to the size asked for.
  if (layout.densityUnit == 1) {
    // Dots per inch become dots per metre, cut to a whole number: 72 gives 2834. Unit 2 counts per
    // centimetre, and any other unit leaves the image's default.
    image.setDotsPerMeterX(int(100. * layout.xDensity / 2.54));
    image.setDotsPerMeterY(int(100. * layout.yDensity / 2.54));
  } else if (layout.densityUnit == 2) {
    image.setDotsPerMeterX(int(100. * layout.xDensity));
    image.setDotsPerMeterY(int(100. * layout.yDensity));
  }
  // The sizes can differ by the rounding above: a picture 4001 wide decodes to 501, while 500 may
  // have been asked for.
  if (image.size() != scaledSize) {
    image = image.scaled(scaledSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  result.image = std::move(image);
  result.declined = nullptr;
}

// One value per thread, so a scope opened on one thread does not affect decodes on another.
thread_local int scopedThreads = 0;

}  // namespace

// Saves the value in force, so nested scopes work if they end in reverse order on the thread that
// opened them.
PreviewDecoderScope::PreviewDecoderScope(int threads) : previous_(scopedThreads) {
  scopedThreads = threads;
}

PreviewDecoderScope::~PreviewDecoderScope() {
  scopedThreads = previous_;
}

// Gives 0 on a thread where no scope is open.
int PreviewDecoderScope::Threads() {
  return scopedThreads;
}

EighthScalePreview DecodeEighthScale(QByteArrayView jpeg, QSize scaledSize, int threads,
                                     std::size_t minChunkBytes) {
  EighthScalePreview result;
  if (threads <= 0) {
    // hardware_concurrency may return 0 when the count is unknown, so at least one thread is used.
    threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  }
  try {
    // A minChunkBytes of 0 stands for the default of 65536.
    Decode(std::span(reinterpret_cast<const std::uint8_t*>(jpeg.data()),
                     static_cast<std::size_t>(jpeg.size())),
           scaledSize, threads, minChunkBytes == 0 ? 64 * 1024 : minChunkBytes, result);
  } catch (const std::bad_alloc&) {
    // Vectors report a failed allocation by throwing, QImage by being null; both end as the same
    // decline.
    Decline(result, "out of memory");
  }
  return result;
}

}  // namespace imaging::detail
