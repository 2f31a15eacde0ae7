// SPDX-License-Identifier: GPL-2.0-or-later
// DecodeWebp against libwebp's own whole decode: the same pixels at full size, and within a small
// difference of that decode scaled by Qt where libwebp scales; an animation's first frame on its
// canvas; the sizes a scaled decode picks; what it refuses.
#include <gtest/gtest.h>

#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QImageReader>
#include <cstdlib>
#include <functional>
#include <string>

#include "files.h"
#include "image_compare.h"
#include "imaging/formats/decode_budget.h"
#include "imaging/pixels/webp_pixels.h"
#include "pictures.h"
#include "tiff_builder.h"

using imaging::Problem;
using imaging::StatusCode;
using imaging::pixels::DecodeWebp;
using imaging::pixels::ReadWebpSize;
using imaging::pixels::WebpDecodeSize;
using support::AsBytes;
using support::FirstDifference;

namespace {

// libwebp's decode of the whole picture, premultiplied by libwebp.
QImage WholeByLibwebp(const QByteArray& webp) {
  // Gives a null image when libwebp refuses the data or its config cannot be set up, so a
  // comparison against the result fails instead of reading bad memory.
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) {
    return {};
  }
  // MODE_rgbA is libwebp's premultiplied byte order, the same layout as
  // Format_RGBA8888_Premultiplied below, so the pixels need no conversion that could round them.
  config.output.colorspace = MODE_rgbA;
  if (WebPDecode(reinterpret_cast<const std::uint8_t*>(webp.constData()),
                 static_cast<std::size_t>(webp.size()), &config) != VP8_STATUS_OK) {
    return {};
  }
  const WebPRGBABuffer& rgba = config.output.u.RGBA;
  // This QImage constructor only borrows libwebp's buffer. copy() gives the result its own pixels,
  // which must happen before WebPFreeDecBuffer releases that buffer.
  QImage image = QImage(rgba.rgba, config.output.width, config.output.height, rgba.stride,
                        QImage::Format_RGBA8888_Premultiplied)
                     .copy();
  WebPFreeDecBuffer(&config.output);
  return image;
}

// Brings a picture into one 32-bit layout, so that Compare can walk two pictures byte by byte and
// meet the same channel of the same pixel at each index.
QImage Comparable(const QImage& image) {
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The mean and the largest difference of any channel between two pictures of one size.
struct Difference {
  double mean = 0;
  int largest = 0;
};

// Both pictures must have the same size and at least one pixel: the loops take their bounds from a
// alone, and the mean divides by the pixel count.
Difference Compare(const QImage& a, const QImage& b) {
  const QImage x = Comparable(a);
  const QImage y = Comparable(b);
  Difference difference;
  std::uint64_t sum = 0;
  for (int row = 0; row < x.height(); ++row) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(x.constScanLine(row));
    const auto* q = reinterpret_cast<const std::uint8_t*>(y.constScanLine(row));
    // Walks channels rather than pixels, four bytes to a pixel, so a difference in alpha weighs as
    // much as one in a colour.
    for (int i = 0; i < x.width() * 4; ++i) {
      const int d = std::abs(p[i] - q[i]);
      sum += static_cast<std::uint64_t>(d);
      difference.largest = std::max(difference.largest, d);
    }
  }
  // The mean is over channel values. A 100 x 50 picture has 20000 of them, so a sum of 40000 gives
  // a mean of 2.0.
  difference.mean = static_cast<double>(sum) / (4.0 * x.width() * x.height());
  return difference;
}

// Takes over a buffer allocated by a libwebp encoder: the bytes are copied, then the buffer is
// freed, so the caller must not use data afterwards. An encode that failed leaves null and size 0,
// which gives an empty array.
QByteArray Encoded(std::uint8_t* data, std::size_t size) {
  QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  WebPFree(data);
  return bytes;
}

// The RGBA8888 format keeps colour and alpha separate and in the byte order the two encoders below
// read. With alpha the height must be at least 2, because the ramp divides by height - 1.
QImage Gradient(int width, int height, bool alpha) {
  QImage image = support::PhotoLike(width, height).convertToFormat(QImage::Format_RGBA8888);
  if (alpha) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        QColor colour = image.pixelColor(x, y);
        // Alpha runs from 0 in the top row to 255 in the bottom row, by integer division. With a
        // height of 200, row 100 gets 255 * 100 / 199 = 128.
        colour.setAlpha(255 * y / (height - 1));
        image.setPixelColor(x, y, colour);
      }
    }
  }
  return image;
}

// Encodes at quality 90. The raw bits are handed over as they lie, so rgba must be in RGBA8888.
// The row stride goes with them because a row may be longer than its pixels.
QByteArray LossyWebp(const QImage& rgba) {
  std::uint8_t* out = nullptr;
  const std::size_t size = WebPEncodeRGBA(rgba.constBits(), rgba.width(), rgba.height(),
                                          static_cast<int>(rgba.bytesPerLine()), 90, &out);
  return Encoded(out, size);
}

// The same contract as LossyWebp, but opaque pixels come back exactly as they went in. The
// animation test relies on this when it compares its frame pixel for pixel.
QByteArray LosslessWebp(const QImage& rgba) {
  std::uint8_t* out = nullptr;
  const std::size_t size = WebPEncodeLosslessRGBA(rgba.constBits(), rgba.width(), rgba.height(),
                                                  static_cast<int>(rgba.bytesPerLine()), &out);
  return Encoded(out, size);
}

// One picture for both AWebp tests. The size is the full size that must be read from the header,
// and the two limits apply to the scaled decode only, in steps of the 0 to 255 channel range.
struct PictureRow {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores and must
  // be unique among the rows.
  const char* name;
  // A function rather than the bytes themselves, so files are read and pictures encoded when a
  // test runs, not while the tests are being registered.
  std::function<QByteArray()> make;
  QSize size;
  QSize needed;  // for the scaled decode
  double meanAllowed;
  int largestAllowed;
};

// GoogleTest finds this overload through the argument's type. Without it a failing row would be
// printed as the raw bytes of the struct.
void PrintTo(const PictureRow& row, std::ostream* os) {
  *os << row.name;
}

class AWebp : public testing::TestWithParam<PictureRow> {};

TEST_P(AWebp, decodesWholeAsLibwebpDoes) {
  const PictureRow& row = GetParam();
  const QByteArray webp = row.make();
  QSize size;
  ASSERT_TRUE(ReadWebpSize(AsBytes(webp), size).ok());
  EXPECT_EQ(size, row.size);
  QImage image;
  // Asking for twice the picture's size must not enlarge it. The decode stays at full size, where
  // it can be compared with libwebp's own without a tolerance.
  const imaging::Status status = DecodeWebp(AsBytes(webp), row.size * 2, image);
  ASSERT_TRUE(status.ok()) << status.detail;
  EXPECT_EQ(FirstDifference(image, WholeByLibwebp(webp)), "");
}

TEST_P(AWebp, scalesAsQtScalesLibwebpsWholeDecode) {
  const PictureRow& row = GetParam();
  const QByteArray webp = row.make();
  QImage image;
  const imaging::Status status = DecodeWebp(AsBytes(webp), row.needed, image);
  ASSERT_TRUE(status.ok()) << status.detail;
  // The needed box is a minimum, not the result. For 300 x 200 and a box of 100 x 50 the width
  // decides, and 66.67 rounds up to a decode of 100 x 67.
  EXPECT_EQ(image.size(), WebpDecodeSize(row.size, row.needed));
  // Makes sure the row really leads to a scaled decode. At full size the comparison below would
  // pass without testing any scaling.
  ASSERT_LT(image.width(), row.size.width());
  // The reference is decoded whole and scaled afterwards, while DecodeWebp scales by libwebp. The
  // two filters differ slightly, which is why the row allows a mean and a largest difference
  // instead of demanding equality.
  const QImage reference =
      WholeByLibwebp(webp).scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  const Difference difference = Compare(image, reference);
  EXPECT_LE(difference.mean, row.meanAllowed);
  EXPECT_LE(difference.largest, row.largestAllowed);
}

// The sample covers a real file, and the two generated rows cover alpha in both of WebP's codings.
// With the alpha ramp, scaling colours that are not premultiplied would show up as a difference
// from the reference.
INSTANTIATE_TEST_SUITE_P(
    Rows, AWebp,
    testing::Values(
        PictureRow{"sample",
                   [] { return support::ReadFile(support::Sample("formats/exiv2-bug1199.webp")); },
                   QSize(1200, 800), QSize(289, 193), 2.0, 40},
        PictureRow{"lossyWithAlpha", [] { return LossyWebp(Gradient(300, 200, true)); },
                   QSize(300, 200), QSize(100, 50), 2.0, 40},
        PictureRow{"losslessWithAlpha", [] { return LosslessWebp(Gradient(300, 200, true)); },
                   QSize(300, 200), QSize(100, 50), 2.0, 40}),
    [](const testing::TestParamInfo<PictureRow>& info) { return std::string(info.param.name); });

// Qt's reader agrees on the sample's size.
TEST(AWebpsSize, isQtsReaders) {
  const QString path = support::Sample("formats/exiv2-bug1199.webp");
  QSize size;
  ASSERT_TRUE(ReadWebpSize(AsBytes(support::ReadFile(path)), size).ok());
  EXPECT_EQ(size, QImageReader(path).size());
}

// The rows test the size arithmetic alone, without a picture: full is the picture, needed the box
// to be covered, and decoded the expected result.
struct SizeRow {
  const char* name;
  QSize full;
  QSize needed;
  QSize decoded;
};

void PrintTo(const SizeRow& row, std::ostream* os) {
  *os << row.name;
}

class AScaledWebpDecode : public testing::TestWithParam<SizeRow> {};

TEST_P(AScaledWebpDecode, coversWhatIsNeededAtThePicturesShape) {
  const SizeRow& row = GetParam();
  EXPECT_EQ(WebpDecodeSize(row.full, row.needed), row.decoded);
}

// The side that needs the larger scale decides. For 1200 x 800 and a box of 100 x 100 that is the
// height, 100 / 800 against 100 / 1200, so the decode is 150 x 100. If either side would need
// enlarging, or nothing is needed, the full size comes back.
INSTANTIATE_TEST_SUITE_P(
    Rows, AScaledWebpDecode,
    testing::Values(SizeRow{"boxOfTheSameShape", {1200, 800}, {300, 200}, {300, 200}},
                    // 289 x 192.67: the height rounds up, so that no side falls short.
                    SizeRow{"heightRoundedUp", {1200, 800}, {289, 150}, {289, 193}},
                    SizeRow{"tallerBoxSetsTheHeight", {1200, 800}, {100, 100}, {150, 100}},
                    SizeRow{"widerBoxSetsTheWidth", {800, 1200}, {100, 100}, {100, 150}},
                    SizeRow{"noLargerThanThePicture", {120, 80}, {289, 193}, {120, 80}},
                    SizeRow{"oneSideLargerThanThePicture", {120, 80}, {200, 10}, {120, 80}},
                    SizeRow{"nothingNeeded", {120, 80}, {0, 0}, {120, 80}}),
    [](const testing::TestParamInfo<SizeRow>& info) { return std::string(info.param.name); });

// Two frames on a 40 x 30 canvas, the first 20 x 10 at (4, 6): the first frame is painted where
// it lies, the rest of the canvas left transparent.
TEST(AnAnimatedWebp, givesItsFirstFrameOnItsCanvas) {
  const QImage first = Gradient(20, 10, false);
  WebPMux* mux = WebPMuxNew();
  ASSERT_NE(mux, nullptr);
  // The second frame covers the whole canvas, so a decode that went on past the first frame would
  // paint over the transparent border and fail the last comparison.
  const QByteArray frames[] = {LosslessWebp(first), LosslessWebp(Gradient(40, 30, false))};
  // WebP stores frame offsets halved, so only even ones can be kept exactly. An odd offset would
  // move the frame and break the comparison.
  const QPoint offsets[] = {{4, 6}, {0, 0}};
  for (int i = 0; i < 2; ++i) {
    WebPMuxFrameInfo frame{};
    // The bitstream only points into frames[i]. The 1 passed to WebPMuxPushFrame makes the mux
    // keep its own copy.
    frame.bitstream = {reinterpret_cast<const std::uint8_t*>(frames[i].constData()),
                       static_cast<std::size_t>(frames[i].size())};
    frame.x_offset = offsets[i].x();
    frame.y_offset = offsets[i].y();
    frame.duration = 100;
    frame.id = WEBP_CHUNK_ANMF;
    frame.dispose_method = WEBP_MUX_DISPOSE_NONE;
    frame.blend_method = WEBP_MUX_NO_BLEND;
    ASSERT_EQ(WebPMuxPushFrame(mux, &frame, 1), WEBP_MUX_OK);
  }
  ASSERT_EQ(WebPMuxSetCanvasSize(mux, 40, 30), WEBP_MUX_OK);
  // A background colour of 0 and a loop count of 0, which in WebP means endless repetition.
  const WebPMuxAnimParams animation{0, 0};
  ASSERT_EQ(WebPMuxSetAnimationParams(mux, &animation), WEBP_MUX_OK);
  WebPData assembled{};
  ASSERT_EQ(WebPMuxAssemble(mux, &assembled), WEBP_MUX_OK);
  WebPMuxDelete(mux);
  // The assembled data belongs to the caller and not to the mux, so it outlives WebPMuxDelete. It
  // is copied here before WebPDataClear frees it.
  const QByteArray webp(reinterpret_cast<const char*>(assembled.bytes),
                        static_cast<qsizetype>(assembled.size));
  WebPDataClear(&assembled);

  QSize size;
  ASSERT_TRUE(ReadWebpSize(AsBytes(webp), size).ok());
  EXPECT_EQ(size, QSize(40, 30));
  QImage image;
  // The box is smaller than the canvas, yet the expected picture is 40 x 30: an animation's first
  // frame is given at full size and not scaled.
  const imaging::Status status = DecodeWebp(AsBytes(webp), QSize(10, 10), image);
  ASSERT_TRUE(status.ok()) << status.detail;
  QImage expected(40, 30, QImage::Format_RGBA8888_Premultiplied);
  expected.fill(Qt::transparent);
  for (int y = 0; y < first.height(); ++y) {
    for (int x = 0; x < first.width(); ++x) {
      // Shifts the frame by its offset: its corner (0, 0) lands on (4, 6) and its last pixel (19,
      // 9) on (23, 15). The other pixels stay transparent.
      expected.setPixel(x + 4, y + 6, first.pixel(x, y));
    }
  }
  EXPECT_EQ(FirstDifference(image, expected), "");
}

// A lossless WebP header claiming 16383 x 16383, and no picture data: libwebp would hold the whole
// picture however small the decode.
QByteArray LosslessHeaderClaiming(std::uint32_t width, std::uint32_t height) {
  // A lossless header stores each side less one in 14 bits, the height above the width, so both
  // must lie between 1 and 16384. For 100 x 100 this gives 99 | 99 << 14 = 0x18C063. The alpha and
  // version bits above them stay 0.
  const std::uint32_t bits = (width - 1) | (height - 1) << 14;
  QByteArray chunk("VP8L", 4);
  // The chunk length is 5: the signature byte and four bytes of sizes. The padding byte added
  // later is not counted. The explicit 4 is needed because the literal contains zero bytes, which
  // would otherwise end it.
  chunk.append("\x05\x00\x00\x00", 4);
  chunk.append('\x2f');
  for (int i = 0; i < 4; ++i) {
    chunk.append(static_cast<char>((bits >> (8 * i)) & 0xff));
  }
  chunk.append('\0');  // pad to an even size
  QByteArray webp("RIFF", 4);
  // The RIFF length counts what follows it: 4 bytes of "WEBP" and the 14 of the chunk, so 18 in a
  // file of 26 bytes.
  const auto riffSize = static_cast<std::uint32_t>(4 + chunk.size());
  // RIFF numbers are little-endian, so the lowest byte is written first, whatever the byte order
  // of the machine.
  for (int i = 0; i < 4; ++i) {
    webp.append(static_cast<char>((riffSize >> (8 * i)) & 0xff));
  }
  return webp + "WEBP" + chunk;
}

TEST(AWebpClaimingAnAbsurdSize, isRefusedByTheBudgetBeforeAnyDecode) {
  const QByteArray webp = LosslessHeaderClaiming(16383, 16383);
  QSize size;
  // The header itself is valid and its size can be read, so the refusal below can only come from
  // judging that size, not from a parse error.
  ASSERT_TRUE(ReadWebpSize(AsBytes(webp), size).ok());
  ASSERT_EQ(size, QSize(16383, 16383));
  QElapsedTimer timer;
  timer.start();
  QImage image;
  const imaging::Status status = DecodeWebp(AsBytes(webp), QSize(289, 289), image);
  EXPECT_LT(timer.elapsed(), 1000);
  const std::uint64_t pixels = std::uint64_t{16383} * 16383;
  // The expected need is four bytes a pixel for the whole picture plus the scaled one: 1073610756
  // + 334084 bytes. An equal detail text shows that DecodeWebp reported the same judgement for the
  // same need.
  const imaging::Status expected = imaging::detail::JudgeDecodeNeed(
      size, pixels * 4 + std::uint64_t{289} * 289 * 4, static_cast<std::uint64_t>(webp.size()));
  EXPECT_EQ(status.code, StatusCode::TooLarge);
  EXPECT_EQ(status.problem, Problem::DecodeBomb);
  EXPECT_EQ(status.detail, expected.detail);
}

struct RefusalRow {
  const char* name;
  std::function<QByteArray()> make;
  // A part of the expected detail, not all of it, so the message may carry more around it.
  std::string detail;
};

void PrintTo(const RefusalRow& row, std::ostream* os) {
  *os << row.name;
}

class ARefusedWebp : public testing::TestWithParam<RefusalRow> {};

TEST_P(ARefusedWebp, isDamagedWithLibwebpsReason) {
  const RefusalRow& row = GetParam();
  const QByteArray webp = row.make();
  QImage image;
  const imaging::Status status = DecodeWebp(AsBytes(webp), QSize(100, 100), image);
  EXPECT_EQ(status.code, StatusCode::Damaged);
  EXPECT_NE(status.detail.find(row.detail), std::string::npos) << status.detail;
  // After a refusal the caller's image must still be null, so a partly decoded picture cannot be
  // mistaken for a result.
  EXPECT_TRUE(image.isNull());
}

QByteArray Sample() {
  return support::ReadFile(support::Sample("formats/exiv2-bug1199.webp"));
}

// Twenty bytes hold the RIFF header and one chunk header but nothing of the picture's own header,
// so the size cannot be read. Half the file still has that header and fails only while decoding.
// So does the bare 100 x 100 header, which is small enough to get past the budget.
INSTANTIATE_TEST_SUITE_P(
    Rows, ARefusedWebp,
    testing::Values(RefusalRow{"noWebp", [] { return support::PlainJpeg(); },
                               "libwebp cannot read the header"},
                    RefusalRow{"cutInItsHeader", [] { return Sample().left(20); },
                               "libwebp cannot read the header"},
                    RefusalRow{"cutInItsPicture", [] { return Sample().left(Sample().size() / 2); },
                               "libwebp cannot decode the picture"},
                    RefusalRow{"noPictureData", [] { return LosslessHeaderClaiming(100, 100); },
                               "libwebp cannot decode the picture"}),
    [](const testing::TestParamInfo<RefusalRow>& info) { return std::string(info.param.name); });

}  // namespace
