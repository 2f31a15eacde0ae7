// SPDX-License-Identifier: GPL-2.0-or-later
// An EXIF chunk added to WebP files that have none: a lossy and a lossless (with alpha) file of
// the simple format, which get a VP8X chunk, and the extended sample without its EXIF chunk.
// exiftool reads the new Exif without a new warning, Qt's WebP reader decodes the same pixels,
// and the files a chunk cannot be added to are refused with their reason.

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <functional>
#include <string>
#include <vector>

#include "exiftool.h"
#include "files.h"
#include "format_files.h"
#include "imaging/metadata/webp/webp_exif_add.h"
#include "pictures.h"
#include "tiff_builder.h"
#include "webp_fixtures.h"

namespace {

using imaging::metadata::AddWebpExif;
using imaging::metadata::SameWebpAfterAddingExif;
using Bytes = std::vector<std::uint8_t>;

// IFD0 with Make "Maker", little-endian.
const Bytes kTiff = support::ToBytes(support::Tiff({support::AsciiEntry(0x010f, "Maker")}));

// The argument's type picks the direction: QByteArray for Qt and the support helpers, the byte
// vector for AddWebpExif.
Bytes Of(const QByteArray& b) {
  return Bytes(b.begin(), b.end());
}
// The constructor with pointer and size copies the bytes, NULs included, so the result does not
// depend on b.
QByteArray Of(const Bytes& b) {
  return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()));
}

// The top row's alpha is x * 255 / width: for a width of 33 it climbs from 0 to 247 at x = 32, so
// the encoder has real transparency to keep.
QImage Alpha(int width, int height) {
  QImage image = support::Pattern(width, height, QImage::Format_ARGB32);
  for (int x = 0; x < width; ++x) {
    image.setPixelColor(x, 0, QColor(10, 20, 30, x * 255 / width));
  }
  return image;
}

TEST(AnAddedExifChunk, isReadByExifToolAndLeavesThePixels) {
  if (!support::HaveExifTool()) {
    GTEST_SKIP() << "exiftool is not installed (libimage-exiftool-perl)";
  }
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  const struct {
    const char* name;
    QByteArray file;
    // The container's bits are 0x20 for ICC, 0x10 for alpha, 0x08 for EXIF and 0x04 for XMP. So
    // 0x18 is alpha with EXIF, and 0x2c is ICC, EXIF and XMP.
    std::uint8_t flags;  // VP8X's, after
  } rows[] = {
      {"simple lossy", support::Encode(support::Pattern(64, 48), "webp", 80), 0x08},
      {"simple lossless with alpha", support::Encode(Alpha(33, 17), "webp", 100), 0x18},
      {"extended, ICC and XMP",
       support::WebpWithoutExif(support::ReadFile(support::Sample("formats/exiv2-bug1199.webp"))),
       0x2c},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_FALSE(row.file.isEmpty());
    const Bytes source = Of(row.file);
    Bytes written;
    const auto added = AddWebpExif(source, kTiff, written);
    ASSERT_TRUE(added.ok) << added.reason;
    std::string reason;
    EXPECT_TRUE(SameWebpAfterAddingExif(source, written, reason)) << reason;
    // The first chunk's name follows the 12 bytes of the RIFF header. Its data starts 8 bytes
    // after that name, at byte 20, and in VP8X the flags come first.
    ASSERT_EQ(std::string(written.begin() + 12, written.begin() + 16), "VP8X");
    EXPECT_EQ(written[20], row.flags);

    const QString before = QDir(scratch.path()).filePath("before.webp");
    const QString after = QDir(scratch.path()).filePath("after.webp");
    support::WriteFile(before, row.file);
    support::WriteFile(after, Of(written));
    EXPECT_EQ(support::ExifToolByGroup(after).value("IFD0:Make").toString(), "Maker");
    // A source may bring warnings of its own, so only those that the file before does not have
    // count as failures.
    for (const QString& warning : support::ValidationWarnings(after)) {
      EXPECT_TRUE(support::ValidationWarnings(before).contains(warning))
          << "new: " << warning.toStdString();
    }
    const QImage pixels = QImage::fromData(row.file, "webp");
    ASSERT_FALSE(pixels.isNull());
    // Exact equality can be asked of the lossy row too, since adding a chunk needs no new
    // encoding.
    EXPECT_EQ(QImage::fromData(Of(written), "webp"), pixels);
  }
}

TEST(AnAddedExifChunk, isRefusedWhereTheFileCannotTakeIt) {
  // The broken rows change this file by offset: 4 is the RIFF size, 12 the first chunk's name, 16
  // its size and 20 its first data byte, whose lowest bit is 0 in a VP8 key frame. Sizes are
  // little-endian, so ff ff ff 00 is 16777215.
  const QByteArray lossy = support::Encode(support::Pattern(16, 16), "webp", 80);
  const struct {
    const char* name;
    // Called in the loop; a lambda that starts from lossy changes a copy, so the rows do not
    // affect each other.
    std::function<QByteArray()> file;
    const char* reason;
  } rows[] = {
      {"an EXIF chunk already",
       [] { return support::ReadFile(support::Sample("formats/exiv2-bug1199.webp")); },
       "the file has an EXIF chunk already"},
      {"an unknown first chunk", [&] { return QByteArray(lossy).replace(12, 4, "ALPH"); },
       "the first chunk is 'ALPH', not VP8X, VP8 or VP8L"},
      {"no key frame", [&] { return QByteArray(lossy).replace(20, 1, "\x01"); },
       "the VP8 bitstream does not start with a key frame"},
      {"a RIFF size past the file",
       [&] { return QByteArray(lossy).replace(4, 4, QByteArray("\xff\xff\xff\x00", 4)); },
       "the RIFF size does not fit the file"},
      {"a chunk past the RIFF",
       [&] { return QByteArray(lossy).replace(16, 4, QByteArray("\xff\xff\xff\x7f", 4)); },
       "runs past the RIFF size"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Known content to start from, so that a refusal which clears or partly fills the output
    // shows.
    const Bytes kept = {1, 2, 3};
    Bytes out = kept;
    const auto outcome = AddWebpExif(Of(row.file()), kTiff, out);
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(outcome.reason.find(row.reason), std::string::npos) << outcome.reason;
    EXPECT_EQ(out, kept);
  }
}

}  // namespace
