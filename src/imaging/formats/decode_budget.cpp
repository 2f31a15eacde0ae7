// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/formats/decode_budget.h"
#include "imaging/jpeg_markers.h"

#include <algorithm>
#include <string>

#include "imaging/limits.h"

namespace imaging::detail {
namespace {

// Estimates how many bytes a decode will need from header fields alone, then judges that figure.
// The format functions each multiply a pixel count by the bytes a pixel takes in the buffers the
// decode holds, and JudgeDecodeNeed compares the need with the file's size and then with a fixed
// budget. JPEG is the involved case, because libjpeg may also hold coefficients for the whole
// picture. Nothing is kept between calls, so a caller only has to work out the need before asking
// for the verdict.
constexpr std::uint64_t kRgb32 = 4;
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// Needs a divisor above zero, and a sum `a + b - 1` that fits 64 bits: CeilDiv(100, 16) is 115 /
// 16 = 7.
std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) {
  return (a + b - 1) / b;
}

std::string SizeText(QSize size) {
  return std::to_string(size.width()) + " x " + std::to_string(size.height());
}

}  // namespace

// `head` must describe the same bytes as `jpeg`, since its offsets index straight into them.
std::uint64_t JpegDecodeBytes(std::uint64_t width, std::uint64_t height,
                              std::span<const std::uint8_t> jpeg,
                              const std::optional<metadata::JpegHead>& head) {
  const std::uint64_t pixels = width * height;
  if (!head) {
    // Ten bytes a pixel: four of output and three components of 2-byte coefficients.
    return pixels * (kRgb32 + 3 * 2);
  }
  const metadata::JpegSegment* frame = nullptr;
  for (const metadata::JpegSegment& segment : head->segments) {
    if (markers::IsStartOfFrame(segment.marker)) {
      frame = &segment;
      break;
    }
  }
  // Six bytes are the fixed part of a frame header: precision, height, width and, last, the
  // component count read below.
  if (!frame || frame->PayloadSize() < 6) {
    return pixels * (kRgb32 + 3 * 2);
  }
  const std::size_t at = frame->PayloadFrom();
  const std::size_t components = jpeg[at + 5];
  // Each component takes three bytes (id, sampling, table), so this check keeps the sampling reads
  // below inside the segment.
  if (frame->PayloadSize() < 6 + 3 * components || components == 0) {
    return pixels * (kRgb32 + 3 * 2);
  }
  const std::uint64_t output = pixels * (components == 1 ? 1 : kRgb32);

  // A first scan with fewer components than the frame means more scans follow. Either way
  // libjpeg keeps the whole picture's coefficients.
  const bool progressive = markers::IsProgressiveFrame(frame->marker);
  const std::size_t scan = head->scanFrom;
  // The scan's component count follows two marker bytes and two length bytes. Where the data stops
  // before it, the scan counts as complete.
  const bool scansApart = components > 1 && scan + 4 < jpeg.size() && jpeg[scan + 4] < components;
  if (!progressive && !scansApart) {
    return output;
  }
  // Starting at 1 keeps the divisors below above zero even when a sampling nibble is 0.
  int hMax = 1;
  int vMax = 1;
  for (std::size_t c = 0; c < components; ++c) {
    const std::uint8_t sampling = jpeg[at + 6 + 3 * c + 1];
    hMax = std::max(hMax, sampling >> 4);
    vMax = std::max(vMax, sampling & 15);
  }
  // For 100 x 100 with 2x2 luma and 1x1 chroma, luma has CeilDiv(200, 16) = 13 blocks, rounded to
  // 14 a side, and each chroma 7. That is (196 + 49 + 49) * 128 = 37632 bytes beside 40000 of
  // output.
  std::uint64_t coefficients = 0;
  for (std::size_t c = 0; c < components; ++c) {
    const std::uint8_t sampling = jpeg[at + 6 + 3 * c + 1];
    const std::uint64_t h = std::max(1, sampling >> 4);
    const std::uint64_t v = std::max(1, sampling & 15);
    // Blocks of the component's samples, rounded up to whole MCU rows and columns as libjpeg does.
    const std::uint64_t blocksWide = CeilDiv(CeilDiv(width * h, hMax * 8ull), h) * h;
    const std::uint64_t blocksHigh = CeilDiv(CeilDiv(height * v, vMax * 8ull), v) * v;
    coefficients += blocksWide * blocksHigh * 64 * 2;
  }
  return output + coefficients;
}

std::uint64_t PngDecodeBytes(const PngHead& head) {
  const std::uint64_t pixels = std::uint64_t{head.width} * head.height;
  // Qt keeps greys and palettes at a byte a pixel; the 16-bit decode gives RGB32 or ARGB32.
  const bool byteAPixel = (head.colourType == 0 || head.colourType == 3) && head.bitDepth <= 8;
  const bool rgb32 =
      !head.HasAlpha() && (head.colourType == 2 || (head.colourType == 0 && head.bitDepth == 16));
  // An 8-bit grey or palette takes 1 + 4 = 5 bytes a pixel, opaque RGB 4 with no second copy, and
  // RGB with alpha 4 + 4 = 8.
  return pixels * ((byteAPixel ? 1 : kRgb32) + (rgb32 ? 0 : kRgb32));
}

std::uint64_t BmpDecodeBytes(const BmpHeader& header) {
  const std::uint64_t pixels =
      static_cast<std::uint64_t>(header.width) * static_cast<std::uint64_t>(header.Rows());
  if (header.bitCount <= 8) {
    return pixels * (1 + kRgb32);  // indexed, then flattened
  }
  // A nonzero alpha mask means the image is not plain RGB32, so the flattened copy is added: 8
  // bytes a pixel instead of 4.
  return pixels * (kRgb32 + (header.alphaMask != 0 ? kRgb32 : 0));
}

std::uint64_t GifDecodeBytes(const GifHead& head) {
  // Qt paints the first frame onto an image of the whole screen.
  const std::uint64_t screen = std::uint64_t{std::max(head.screenWidth, head.frameWidth)} *
                               std::max(head.screenHeight, head.frameHeight);
  const std::uint64_t frame = std::uint64_t{head.frameWidth} * head.frameHeight;
  // A 100 x 100 screen with a 50 x 50 frame and both flags set needs 10000 * 8 + 2500 * 4 = 90000
  // bytes.
  return screen * (kRgb32 + (head.transparent ? kRgb32 : 0)) +
         (head.restoresBackground ? frame * kRgb32 : 0);
}

Status JudgeDecodeNeed(QSize size, std::uint64_t need, std::uint64_t fileSize) {
  const std::string subject = SizeText(size);
  if (need > kBombFloorBytes && need > kBombFactor * fileSize) {
    // Rounded to the nearest whole: 1050 bytes from a file of 100 gives 1100 / 100 = 11. The
    // divisor is at least 1 because an empty file can reach this line.
    const std::uint64_t times = (need + fileSize / 2) / std::max<std::uint64_t>(fileSize, 1);
    return Failure(StatusCode::TooLarge, Problem::DecodeBomb, subject, std::to_string(times),
                   subject + " pixels need " + std::to_string(CeilDiv(need, kMiB)) +
                       " MiB to decode, " + std::to_string(times) + " times the file's " +
                       std::to_string(fileSize) + " bytes");
  }
  if (need > kDecodeBudgetBytes) {
    // Rounded up, so a need one byte over 3 MiB is reported as 4.
    const std::uint64_t mib = CeilDiv(need, kMiB);
    return Failure(StatusCode::TooLarge, Problem::OverMemoryBudget, subject, std::to_string(mib),
                   subject + " pixels need " + std::to_string(mib) + " MiB to decode; at most " +
                       std::to_string(kDecodeBudgetBytes / kMiB) + " MiB are given");
  }
  return Status::Ok();
}

}  // namespace imaging::detail
