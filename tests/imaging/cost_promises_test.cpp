// SPDX-License-Identifier: GPL-2.0-or-later
// The promises of a quick preview and a cheap save, which only a benchmark would otherwise see
// break: the DCT scale of a JPEG preview, its smooth shrink, and a save that hands Exiv2 the head
// segments alone.

#include <gtest/gtest.h>

#include <QImageReader>
#include <QPainter>

#include <chrono>
#include <future>
#include <mutex>

#include "exiv2_exif.h"
#include "imaging/metadata/exif_internal.h"
#include "imaging/metadata/exif_store.h"
#include "imaging/metadata/jpeg/first_scan.h"
#include "imaging/picture.h"
#include "in_memory.h"
#include "pictures.h"
#include "property_items.h"

namespace {

using imaging::detail::FirstScan;
using imaging::detail::JpegScaleEighths;

TEST(TheDctScaleOfAPreview, isTheSmallestThatCoversTheWantedSize) {
  const struct {
    QSize stored;
    QSize wanted;
    int eighths;
  } rows[] = {
      {{6000, 4000}, {289, 193}, 1},  // a 24 MP photo
      {{2312, 1544}, {289, 193}, 1},  // exactly 289 x 193 at 1/8
      {{2311, 1544}, {289, 193}, 2},  // 288 at 1/8 falls short
      {{1600, 1200}, {289, 217}, 2},  //
      {{800, 600}, {289, 217}, 4},    //
      {{400, 300}, {289, 217}, 8},    // only the full size covers it
      {{4000, 6000}, {193, 289}, 1},  // portrait, as stored
      {{6000, 400}, {289, 19}, 1},    // a panorama: both sides count
      {{6000, 100}, {289, 19}, 2},    //
      {{100, 100}, {289, 289}, 8},    // a small picture is never enlarged by the decoder
      {{7, 7}, {1, 1}, 2},            // 1/8 of 7 rounds down to nothing
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.stored.width() << "x" << row.stored.height() << " for "
                                    << row.wanted.width() << "x" << row.wanted.height());
    EXPECT_EQ(JpegScaleEighths(row.stored, row.wanted), row.eighths);
  }
}

QByteArray Bytes(std::initializer_list<int> values) {
  QByteArray bytes;
  for (int value : values) {
    bytes.append(static_cast<char>(value));
  }
  return bytes;
}

TEST(TheFirstScan, isFoundOnlyBehindWellFormedSegments) {
  const QByteArray soi = Bytes({0xff, 0xd8});
  const QByteArray app0 = Bytes({0xff, 0xe0, 0x00, 0x04, 'J', 'F'});
  const QByteArray dqt = Bytes({0xff, 0xdb, 0x00, 0x03, 0x00});
  const QByteArray sos = Bytes({0xff, 0xda, 0x00, 0x02, 0x12, 0x34, 0xff, 0xd9});
  const struct {
    const char* name;
    QByteArray jpeg;
    std::optional<qsizetype> scan;
  } rows[] = {
      {"segments, then the scan", soi + app0 + dqt + sos, 13},
      {"fill bytes before a marker", soi + app0 + Bytes({0xff, 0xff}) + dqt + sos, 15},
      {"the scan right after SOI", soi + sos, 2},
      {"no SOI", app0 + dqt + sos, std::nullopt},
      {"a stray byte between segments", soi + app0 + Bytes({0x00}) + dqt + sos, std::nullopt},
      {"a restart marker before the scan", soi + Bytes({0xff, 0xd0}) + sos, std::nullopt},
      {"EOI before the scan", soi + Bytes({0xff, 0xd9}) + sos, std::nullopt},
      {"a length below 2", soi + Bytes({0xff, 0xe1, 0x00, 0x01}) + sos, std::nullopt},
      {"a segment running past the end", soi + Bytes({0xff, 0xe1, 0x40, 0x00, 0x00}), std::nullopt},
      {"a marker cut after its 0xFF", soi + Bytes({0xff}), std::nullopt},
      {"nothing", QByteArray(), std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(FirstScan(row.jpeg), row.scan);
  }
}

// Restores the session's allocation limit however the test ends.
class AllocationLimit {
 public:
  explicit AllocationLimit(int megabytes) : previous_(QImageReader::allocationLimit()) {
    QImageReader::setAllocationLimit(megabytes);
  }
  ~AllocationLimit() { QImageReader::setAllocationLimit(previous_); }
  AllocationLimit(const AllocationLimit&) = delete;
  AllocationLimit& operator=(const AllocationLimit&) = delete;

 private:
  int previous_;
};

QImage Drawn(TGPImage& picture, QSize size) {
  QImage surface(size, QImage::Format_RGB32);
  surface.fill(Qt::white);
  TGPGraphics graphics(surface);
  const imaging::Status drawn = graphics.DrawImage(picture, 0, 0, size.width(), size.height());
  EXPECT_TRUE(drawn.ok()) << drawn.detail;
  return surface;
}

// Decoded whole, a 1600 x 1200 JPEG needs 7.5 MB; at the 1/4 scale that a 289 px preview needs,
// under half a megabyte. With Qt allowed 4 MB only the scaled decode can draw it.
TEST(APreviewOfALargeJpeg, isDecodedAtTheReducedSize) {
  auto picture = support::Open(support::Encode(support::Pattern(1600, 1200), "jpeg", 90));
  const AllocationLimit limit(4);
  const QImage preview = Drawn(*picture, {289, 217});
  EXPECT_GT(qRed(preview.pixel(20, 20)), 100);  // the pattern's red quadrant, not the white
}

// One-pixel black and white stripes: a smooth shrink averages them to grey, a nearest-pixel one
// copies one side. A PNG, since a JPEG's reduced DCT would average them already.
TEST(APreview, isASmoothBlendOfThePixelsItShrinks) {
  QImage stripes(1000, 800, QImage::Format_RGB32);
  for (int y = 0; y < stripes.height(); ++y) {
    for (int x = 0; x < stripes.width(); ++x) {
      stripes.setPixel(x, y, (x + y) % 2 == 0 ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    }
  }
  auto picture = support::Open(support::Encode(stripes, "png"));
  const QImage preview = Drawn(*picture, {289, 231});
  int copies = 0;
  for (int y = 0; y < preview.height(); ++y) {
    for (int x = 0; x < preview.width(); ++x) {
      const int grey = qGray(preview.pixel(x, y));
      copies += grey < 64 || grey > 192 ? 1 : 0;
    }
  }
  EXPECT_EQ(copies, 0);
}

// The writer and its check see the segments before the first scan (and a few kilobytes after):
// the compressed data of the result is the source's own bytes, shared, not a copy.
TEST(ASaveOfAJpeg, sharesTheCompressedDataOfItsSource) {
  const QByteArray jpeg = support::WithExif(
      support::Encode(support::Pattern(1600, 1200), "jpeg", 95), {{"Exif.Image.Make", 2, "Maker"}});
  ASSERT_GT(jpeg.size(), 16 * 1024);
  imaging::detail::ExifStore store;
  ASSERT_TRUE(imaging::detail::ExifStore::Read(jpeg, store).ok());
  ASSERT_TRUE(store.Set(support::AsciiItem(tags::kModel, "Edited").item()).ok());
  imaging::detail::Encoded out;
  const imaging::Status written = store.WriteInto(jpeg, imaging::detail::ExifOrigin::Source, out);
  ASSERT_TRUE(written.ok()) << written.detail;
  EXPECT_EQ(out.source.constData(), jpeg.constData());
  EXPECT_EQ(out.tailFrom, FirstScan(jpeg));
  EXPECT_LT(out.head.size(), jpeg.size() / 4);
}

// Only XMP takes turns at Exiv2: a camera file without it is read while another thread holds the
// XMP turn, so a batch on many threads reads most photos at once. (The wait only runs out if the
// read is made to wait.)
TEST(AJpegWithoutXmp, isReadWhileAnotherThreadHoldsTheXmpTurn) {
  const QByteArray jpeg = support::WithExif(support::Encode(support::Pattern(47, 33), "jpeg"),
                                            {{"Exif.Image.Make", 2, "Maker"}});
  std::unique_lock held(imaging::detail::Exiv2Lock());
  auto read = std::async(std::launch::async, [&] {
    return imaging::detail::ReadMetadata(jpeg, std::nullopt).exif.count();
  });
  const bool readMeanwhile = read.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  held.unlock();
  EXPECT_TRUE(readMeanwhile);
  EXPECT_EQ(read.get(), 1);
}

}  // namespace
