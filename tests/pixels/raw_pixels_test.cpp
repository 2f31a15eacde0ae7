// SPDX-License-Identifier: GPL-2.0-or-later
// DecodeRawHalfSize on a DNG made here, which LibRaw develops, against LibRaw's own half-size
// output and turned upright by the raw's Orientation; and what it refuses, the shipped iPhone DNG
// (cut short) among them.
#include <gtest/gtest.h>

#include <libraw/libraw.h>

#include <QElapsedTimer>
#include <functional>
#include <memory>
#include <string>

#include "files.h"
#include "imaging/pixels/raw_pixels.h"
#include "tiff_builder.h"

using imaging::Problem;
using imaging::StatusCode;
using imaging::pixels::DecodeRawHalfSize;
using namespace support;

namespace {

// LibRaw's own half-size development, with the settings DecodeRawHalfSize makes.
QImage LibRawsOwn(const QByteArray& file) {
  // Owned through the pointer, so LibRaw's buffers are released on the early returns below as
  // well.
  const auto raw = std::make_unique<LibRaw>();
  raw->imgdata.params.half_size = 1;
  raw->imgdata.params.use_camera_wb = 1;
  raw->imgdata.params.output_bps = 8;
  // open_buffer takes a non-const pointer and LibRaw goes on reading from the caller's bytes, so
  // file has to outlive raw. Each call returns nonzero on failure, and the || chain keeps the
  // required order: open, unpack, then process, stopping at the first that fails.
  if (raw->open_buffer(const_cast<char*>(file.constData()),
                       static_cast<std::size_t>(file.size())) ||
      raw->unpack() || raw->dcraw_process()) {
    // A null image cannot equal a developed one, so a failure here shows up as a failed comparison
    // in the test.
    return {};
  }
  int code = 0;
  libraw_processed_image_t* developed = raw->dcraw_make_mem_image(&code);
  if (!developed) {
    return {};
  }
  QImage image(developed->width, developed->height, QImage::Format_RGB32);
  // With output_bps at 8 the data is packed RGB, three bytes a pixel with no padding between rows.
  // That is why from runs on through both loops and is not reset for each row.
  const std::uint8_t* from = developed->data;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x, from += 3) {
      image.setPixel(x, y, qRgb(from[0], from[1], from[2]));
    }
  }
  // The processed image is a separate allocation that belongs to the caller; raw's destructor does
  // not free it.
  LibRaw::dcraw_clear_mem(developed);
  return image;
}

struct OrientationRow {
  const char* name;
  std::uint16_t orientation;
  QSize size;  // upright, at half size
};

void PrintTo(const OrientationRow& row, std::ostream* os) {
  *os << row.name;
}

// Where a point of the stored half-size picture (32 x 24) is shown once turned upright.
QPoint Shown(QPoint stored, std::uint16_t orientation) {
  // These are the stored sides, before turning. Orientations 6 and 8 swap them, so there the
  // result lies in a picture h wide and w high.
  const int w = kSmallDngWidth / 2;
  const int h = kSmallDngHeight / 2;
  switch (orientation) {
    case 3:
      // With w = 32 and h = 24, the stored point (6, 5) is shown at (25, 18).
      return {w - 1 - stored.x(), h - 1 - stored.y()};
    case 6:
      // A quarter turn clockwise: the stored top row becomes the right-hand column, so (6, 5) is
      // shown at (18, 6).
      return {h - 1 - stored.y(), stored.x()};
    case 8:
      // A quarter turn counterclockwise: the stored top row becomes the left-hand column, so (6,
      // 5) is shown at (5, 25).
      return {stored.y(), w - 1 - stored.x()};
    default:
      return stored;
  }
}

class ASmallDng : public testing::TestWithParam<OrientationRow> {};

TEST_P(ASmallDng, isLibRawsHalfSizeTurnedUpright) {
  const OrientationRow& row = GetParam();
  const QByteArray dng = SmallDng(row.orientation);
  QImage image;
  const imaging::Status status = DecodeRawHalfSize(AsBytes(dng), image);
  // Stops the test on failure, since the pixel reads further down need a developed image.
  ASSERT_TRUE(status.ok()) << status.detail;
  EXPECT_EQ(image.size(), row.size);
  EXPECT_EQ(image, LibRawsOwn(dng));

  // Each quarter's colour where the Orientation shows it.
  const QRgb red = image.pixel(Shown({6, 5}, row.orientation));
  const QRgb green = image.pixel(Shown({26, 5}, row.orientation));
  const QRgb blue = image.pixel(Shown({16, 19}, row.orientation));
  // The margin of 64 asks only which channel dominates, so white balance and colour conversion may
  // shift the exact values. Unlike the comparison with LibRaw, this ties the turn to positions
  // worked out by Shown.
  EXPECT_GT(qRed(red), qGreen(red) + 64);
  EXPECT_GT(qRed(red), qBlue(red) + 64);
  EXPECT_GT(qGreen(green), qRed(green) + 64);
  EXPECT_GT(qGreen(green), qBlue(green) + 64);
  EXPECT_GT(qBlue(blue), qRed(blue) + 64);
  EXPECT_GT(qBlue(blue), qGreen(blue) + 64);
}

INSTANTIATE_TEST_SUITE_P(Rows, ASmallDng,
                         testing::Values(OrientationRow{"upright", 1, QSize(32, 24)},
                                         OrientationRow{"turned180", 3, QSize(32, 24)},
                                         OrientationRow{"turned90Clockwise", 6, QSize(24, 32)},
                                         OrientationRow{"turned90CounterClockwise", 8,
                                                        QSize(24, 32)}),
                         [](const testing::TestParamInfo<OrientationRow>& info) {
                           // The name becomes part of the test's name, so it must be unique among
                           // the rows and hold only letters and digits.
                           return std::string(info.param.name);
                         });

struct RefusalRow {
  const char* name;
  // A function rather than the bytes, so a file is read or built when its test runs, not when the
  // rows are registered.
  std::function<QByteArray()> make;
  StatusCode code;
  std::string detail;  // part of the status's detail
  // Rows that leave this out expect Problem::None, which the test checks too.
  Problem problem = Problem::None;
};

void PrintTo(const RefusalRow& row, std::ostream* os) {
  *os << row.name;
}

class ARefusedRaw : public testing::TestWithParam<RefusalRow> {};

TEST_P(ARefusedRaw, saysWhyInBoundedTime) {
  const RefusalRow& row = GetParam();
  const QByteArray file = row.make();
  QElapsedTimer timer;
  // Started after the file is made, so only the decoding counts towards the limit.
  timer.start();
  QImage image;
  const imaging::Status status = DecodeRawHalfSize(AsBytes(file), image);
  EXPECT_LT(timer.elapsed(), 2000);
  EXPECT_EQ(status.code, row.code) << status.detail;
  EXPECT_EQ(status.problem, row.problem);
  EXPECT_NE(status.detail.find(row.detail), std::string::npos) << status.detail;
  // A refusal must leave the caller's image null, with no partly developed picture in it.
  EXPECT_TRUE(image.isNull());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ARefusedRaw,
    testing::Values(
        // Its sensor data's tiles lie past its end; LibRaw 0.20 would give a black picture.
        RefusalRow{"iphoneDngCutShort",
                   [] { return support::ReadFile(support::Sample("formats/IMG_1361.dng")); },
                   StatusCode::Damaged, "past the end of the file"},
        RefusalRow{"plainTiff",
                   [] { return support::ReadFile(support::Sample("formats/Reagan.tiff")); },
                   StatusCode::InvalidParameter, "no sensor data"},
        RefusalRow{"sensorDataCut",
                   [] {
                     return SmallDng(
                         1, kSmallDngWidth, kSmallDngHeight, [](const TiffLayout& l, auto entries) {
                           // The strip claims two bytes more than the size of the first blob in
                           // the layout, which is known only once the file is laid out; hence a
                           // callback and not a fixed entry.
                           return Replaced(entries,
                                           Long(tag::kStripByteCounts, {l.blobSizes[0] + 2}));
                         });
                   },
                   StatusCode::Damaged, "IFD0's strip 0"},
        RefusalRow{"absurdSize", [] { return SmallDng(1, 60000, 40000); }, StatusCode::TooLarge,
                   "60000 x 40000 pixels need", Problem::DecodeBomb},
        // LibRaw 0.20 aborts the program on a Hasselblad model a file shapes (found by fuzzing).
        RefusalRow{"hasselbladModel",
                   [] {
                     return SmallDng(
                         1, kSmallDngWidth, kSmallDngHeight, [](const TiffLayout&, auto entries) {
                           // The closing 0 is the NUL that ends a TIFF ASCII value.
                           return Replaced(entries, Bytes(tag::kMake, {'H', 'a', 's', 's', 'e', 'l',
                                                                       'b', 'l', 'a', 'd', 0}));
                         });
                   },
                   StatusCode::Damaged, "a Hasselblad raw is not developed"},
        // LibRaw takes no raw narrower or lower than 22 pixels.
        RefusalRow{"tooSmallForLibRaw", [] { return SmallDng(1, 16, 16); }, StatusCode::Damaged,
                   "LibRaw cannot open the raw"}),
    [](const testing::TestParamInfo<RefusalRow>& info) { return std::string(info.param.name); });

}  // namespace
