// SPDX-License-Identifier: GPL-2.0-or-later
#include "batch_fixtures.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "exiftool.h"
#include "files.h"
#include "pictures.h"

namespace support {

// Starts at offset 2, behind the two-byte SOI marker, and hops from segment to segment until it
// meets ff da. Entropy-coded data is thus never searched, and an ff da inside a metadata segment,
// such as an embedded thumbnail's, is not taken for the photo's own.
QByteArray CompressedData(const QByteArray& jpeg) {
  const auto at = [&](qsizetype i) { return static_cast<unsigned char>(jpeg[i]); };
  qsizetype pos = 2;
  while (pos + 4 <= jpeg.size() && at(pos) == 0xff) {
    if (at(pos + 1) == 0xda) {
      return jpeg.mid(pos);
    }
    // The length is big-endian and counts its own two bytes but not the marker's: a length of 00
    // 10 moves on 2 + 16 = 18 bytes.
    pos += 2 + (at(pos + 2) << 8 | at(pos + 3));
  }
  return {};
}

QByteArray DatedJpeg(const QString& scratchFolder) {
  const QString path = QDir(scratchFolder).filePath("dated-fixture.jpg");
  WriteFile(path, Encode(PhotoLike(160, 120), "jpeg", 90));
  const bool written = ExifToolWrite(
      path, {"-Make=Maker", "-Model=Model One", "-DateTimeOriginal=2024:02:28 23:30:00",
             "-CreateDate=2024:02:28 23:30:05", "-ModifyDate=2024:03:01 10:00:00",
             "-XMP-exif:DateTimeOriginal=2024:02:28 23:30:00+09:00",
             "-XMP-exif:DateTimeDigitized=2024:02:28 23:30:05",
             "-XMP-xmp:CreateDate=2024:02:28 23:30:05+09:00",
             "-XMP-xmp:ModifyDate=2024:03:01 10:00:00Z", "-XMP-tiff:DateTime=2024:03:01 10:00:00",
             "-XMP-photoshop:DateCreated=2024:02:28", "-IPTC:DateCreated=2024:02:28",
             "-IPTC:TimeCreated=23:30:00+09:00", "-IPTC:DigitalCreationDate=2024:02:28",
             "-IPTC:DigitalCreationTime=23:30:05+09:00", "-XMP-dc:Title=kept"});
  EXPECT_TRUE(written);
  const QByteArray bytes = ReadFile(path);
  // Removed so that a batch run over the same folder does not find a second photo.
  QFile::remove(path);
  return bytes;
}

}  // namespace support
