// SPDX-License-Identifier: GPL-2.0-or-later
// DecodeTiffImage against Qt's own TIFF reader and against the pictures written: the main image
// as stored, whatever its Orientation; and what it refuses before libtiff decodes anything.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QImageReader>
#include <QImageWriter>
#include <functional>
#include <string>

#include "files.h"
#include "image_compare.h"
#include "imaging/formats/decode_budget.h"
#include "imaging/pixels/tiff_pixels.h"
#include "pictures.h"
#include "tiff_builder.h"

using imaging::Problem;
using imaging::StatusCode;
using imaging::pixels::DecodeTiffImage;
using namespace support;

namespace {

// What Qt's TIFF reader gives, as stored.
QImage ReadByQt(const QByteArray& tiff, QImageIOHandler::Transformations* transformation) {
  QBuffer buffer;
  buffer.setData(tiff);
  // The reader opens the closed buffer for reading itself. Naming the format keeps it from
  // guessing by content.
  QImageReader reader(&buffer, "tiff");
  // The Orientation is then reported but not applied, which gives the pixels in the order
  // DecodeTiffImage has to return them.
  reader.setAutoTransform(false);
  QImage image = reader.read();
  // A caller that does not need the Orientation passes null.
  if (transformation) {
    *transformation = reader.transformation();
  }
  return image;
}

TEST(ATiffsMainImage, isWhatQtsTiffReaderGivesPixelForPixel) {
  const QByteArray tiff = support::ReadFile(support::Sample("formats/Reagan.tiff"));
  QImage image;
  const imaging::Status status = DecodeTiffImage(AsBytes(tiff), image);
  ASSERT_TRUE(status.ok()) << status.detail;
  const QImage qt = ReadByQt(tiff, nullptr);
  // Two null images could pass for equal, so the reference has to exist before it is compared.
  ASSERT_FALSE(qt.isNull());
  EXPECT_EQ(image.format(), QImage::Format_RGBA8888_Premultiplied);  // it has associated alpha
  EXPECT_EQ(FirstDifference(image, qt), "");
}

// Pictures written by Qt's TIFF writer, with an Orientation where the row says.
struct WrittenRow {
  const char* name;
  QImage picture;
  QImageIOHandler::Transformations transformation = QImageIOHandler::TransformationNone;
  // Handed to QImageWriter unchanged.
  int compression = 0;   // Qt's: 0 none, 1 LZW
  bool lossless = true;  // false where the writer changes the pixels (alpha premultiplied)
};

void PrintTo(const WrittenRow& row, std::ostream* os) {
  *os << row.name;
}

QImage WithAlpha(int width, int height) {
  QImage image = support::Pattern(width, height, QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      QColor colour = image.pixelColor(x, y);
      // Alpha rises from 0 in the first column to 255 in the last, with whole-number division: at
      // width 61, column 30 gets 255 * 30 / 60 = 127. The width has to be at least 2, or this
      // divides by zero.
      colour.setAlpha(255 * x / (width - 1));
      image.setPixelColor(x, y, colour);
    }
  }
  return image;
}

class AWrittenTiff : public testing::TestWithParam<WrittenRow> {};

// Each picture is written once and read twice, by Qt and by DecodeTiffImage. The first comparison
// holds for all rows. The second, with the picture as it was before writing, would also show a
// mistake that both readers share.
TEST_P(AWrittenTiff, decodesAsStored) {
  const WrittenRow& row = GetParam();
  QByteArray tiff;
  QBuffer buffer(&tiff);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "tiff");
  // The transformation goes into the file as its Orientation, and the pixels keep their order. It
  // has to be set before the write.
  writer.setTransformation(row.transformation);
  writer.setCompression(row.compression);
  ASSERT_TRUE(writer.write(row.picture)) << writer.errorString().toStdString();

  QImageIOHandler::Transformations written;
  const QImage qt = ReadByQt(tiff, &written);
  // Without this check a writer that dropped the Orientation would turn the rotated and mirrored
  // rows into copies of the plain one, and they would pass while testing nothing.
  ASSERT_EQ(written, row.transformation) << "the file carries no such Orientation";
  QImage image;
  const imaging::Status status = DecodeTiffImage(AsBytes(tiff), image);
  ASSERT_TRUE(status.ok()) << status.detail;
  EXPECT_EQ(FirstDifference(image, qt), "");
  if (row.lossless) {
    // For rgbTurned90 this demands 61 x 37 pixels in their first order, not a turned 37 x 61
    // picture.
    EXPECT_EQ(FirstDifference(image, row.picture), "");
  }
}

// Width and height differ, so an Orientation applied by mistake would swap the sides in the
// quarter turns. The alpha row is compared with Qt's reading alone, since premultiplying rounds
// the colours.
INSTANTIATE_TEST_SUITE_P(
    Rows, AWrittenTiff,
    testing::Values(
        WrittenRow{"rgb", support::Pattern(61, 37)},
        WrittenRow{"rgbTurned180", support::Pattern(61, 37),
                   QImageIOHandler::TransformationRotate180},
        WrittenRow{"rgbTurned90", support::Pattern(61, 37),
                   QImageIOHandler::TransformationRotate90},
        WrittenRow{"rgbTurned270", support::Pattern(61, 37),
                   QImageIOHandler::TransformationRotate270},
        WrittenRow{"rgbMirrored", support::Pattern(61, 37), QImageIOHandler::TransformationMirror},
        WrittenRow{"rgbFlipped", support::Pattern(61, 37), QImageIOHandler::TransformationFlip},
        WrittenRow{"rgbLzw", support::Pattern(61, 37), QImageIOHandler::TransformationNone, 1},
        WrittenRow{"grey", support::Pattern(61, 37, QImage::Format_Grayscale8)},
        WrittenRow{"palette", support::Pattern(61, 37, QImage::Format_Indexed8)},
        WrittenRow{"alpha", WithAlpha(61, 37), QImageIOHandler::TransformationNone, 0, false}),
    [](const testing::TestParamInfo<WrittenRow>& info) { return std::string(info.param.name); });

// IFD0 a thumbnail of dark grey, IFD1 the main image in light grey.
TEST(ATiffsMainImage, isTheFullResolutionOneWhereIfd0IsAThumbnail) {
  // The thumbnail comes first and is marked as a reduced image, so a decoder that simply takes the
  // first IFD would return 4 x 4 dark pixels.
  const BuiltTiff built =
      BuildTiff({{[](const TiffLayout& l) { return StripImage(l, 0, 4, 4, 1, 1, 1); }, 1},
                 {[](const TiffLayout& l) { return StripImage(l, 1, 8, 6, 1, 2, 0); }}},
                {QByteArray(4 * 4, '\x10'), QByteArray(8 * 6 * 3, '\x80')});
  QImage image;
  const imaging::Status status = DecodeTiffImage(AsBytes(built.bytes), image);
  ASSERT_TRUE(status.ok()) << status.detail;
  ASSERT_EQ(image.size(), QSize(8, 6));
  // The last pixel of the 8 x 6 image. It lies outside the thumbnail's 4 x 4, and it is right only
  // if the strip was read to its end.
  EXPECT_EQ(image.pixel(7, 5), qRgb(0x80, 0x80, 0x80));
}

struct RefusalRow {
  const char* name;
  std::function<QByteArray()> make;
  StatusCode code;
  std::string detail;  // part of the status's detail
};

void PrintTo(const RefusalRow& row, std::ostream* os) {
  *os << row.name;
}

QByteArray GreyTiff(std::function<std::vector<IfdEntry>(const TiffLayout&)> entries) {
  // The one blob holds 256 bytes, one for each pixel of a 16 x 16 grey image. The callers describe
  // it with entries that fit it or, in the refusals, do not.
  return BuildTiff({{std::move(entries)}}, {QByteArray(16 * 16, '\x40')}).bytes;
}

class ARefusedTiff : public testing::TestWithParam<RefusalRow> {};

TEST_P(ARefusedTiff, saysWhy) {
  const RefusalRow& row = GetParam();
  QImage image;
  const imaging::Status status = DecodeTiffImage(AsBytes(row.make()), image);
  EXPECT_EQ(status.code, row.code) << status.detail;
  EXPECT_NE(status.detail.find(row.detail), std::string::npos) << status.detail;
  // A refusal must leave no picture behind that a caller could take for a result.
  EXPECT_TRUE(image.isNull());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ARefusedTiff,
    testing::Values(RefusalRow{"sensorData",
                               [] {
                                 return GreyTiff([](const TiffLayout& l) {
                                   // The file is well formed, so the code is InvalidParameter and
                                   // not Damaged: its main image is simply not one for this
                                   // function.
                                   return StripImage(l, 0, 8, 16, 1, 32803, 0);
                                 });
                               },
                               StatusCode::InvalidParameter, "sensor data"},
                    RefusalRow{
                        "stripCut",
                        [] {
                          return GreyTiff([](const TiffLayout& l) {
                            // The strip starts after the 8-byte header, the 2-byte count, 11
                            // entries of 12 bytes and the 4-byte next offset: 8 + 2 + 132 + 4 =
                            // 146. It holds 256 bytes and claims 257, so it crosses the end by
                            // one.
                            return Replaced(StripImage(l, 0, 16, 16, 1, 1, 0),
                                            Long(tag::kStripByteCounts, {l.blobSizes[0] + 1}));
                          });
                        },
                        StatusCode::Damaged,
                        "IFD0's strip 0 (offset 146, 257 bytes) runs past the end of the file"},
                    RefusalRow{"compressionLibtiffLacks",
                               [] {
                                 return GreyTiff([](const TiffLayout& l) {
                                   // Size and strip are in order here, so the file gets as far as
                                   // libtiff, and its refusal has to come back as a status that
                                   // names it.
                                   return StripImage(l, 0, 16, 16, 12345, 1, 0);
                                 });
                               },
                               StatusCode::Damaged, "libtiff"},
                    RefusalRow{"bitsPerSampleLibtiffRefuses",
                               [] {
                                 return GreyTiff([](const TiffLayout& l) {
                                   return Replaced(StripImage(l, 0, 16, 16, 1, 1, 0),
                                                   Short(tag::kBitsPerSample, {3}));
                                 });
                               },
                               StatusCode::Damaged, "libtiff"}),
    [](const testing::TestParamInfo<RefusalRow>& info) { return std::string(info.param.name); });

// 40000 x 30000 pixels in a file of a few hundred bytes: the budget's own verdict, before
// libtiff allocates anything.
TEST(ATiffClaimingAnAbsurdSize, isRefusedByTheBudgetBeforeAnyDecode) {
  const QByteArray tiff =
      GreyTiff([](const TiffLayout& l) { return StripImage(l, 0, 40000, 30000, 1, 1, 0); });
  QElapsedTimer timer;
  timer.start();
  QImage image;
  const imaging::Status status = DecodeTiffImage(AsBytes(tiff), image);
  EXPECT_LT(timer.elapsed(), 1000);
  // The expected verdict is computed and not written out, so the test follows the budget's limits
  // when they change. Four bytes a pixel make 4,800,000,000, more than 32 bits hold, so the
  // product starts from a 64-bit number.
  const imaging::Status expected =
      imaging::detail::JudgeDecodeNeed(QSize(40000, 30000), std::uint64_t{40000} * 30000 * 4,
                                       static_cast<std::uint64_t>(tiff.size()));
  EXPECT_EQ(status.code, StatusCode::TooLarge);
  EXPECT_EQ(status.problem, Problem::DecodeBomb);
  EXPECT_EQ(status.detail, expected.detail);
  EXPECT_EQ(status.figure, expected.figure);
}

}  // namespace
