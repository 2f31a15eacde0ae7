// SPDX-License-Identifier: GPL-2.0-or-later
// A 200-megapixel PNG: it must decode in full and save, since pictures that size exist.

#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

#include "hostile_files.h"
#include "reliability_support.h"

namespace {

constexpr std::uint32_t kWidth = 20000;
constexpr std::uint32_t kHeight = 10000;
constexpr std::uint32_t kNoiseRows = 1024;  // within the first band's first nine tenths
constexpr QRgb kBands[] = {qRgb(200, 30, 30),  qRgb(30, 200, 30), qRgb(30, 30, 200),
                           qRgb(230, 230, 40), qRgb(20, 20, 20),  qRgb(250, 250, 250),
                           qRgb(120, 60, 180), qRgb(40, 180, 180)};

TEST(APictureOf200Megapixels, opensAndSavesWithItsEditsAndItsColours) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString source = dir.filePath("banded-20000x10000.png");
  {
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 1,024 rows of noise make the PNG and its JPEG compress no better than 1:64, as real pictures
    // of its size do; flatter ones would be taken for decompression bombs.
    ASSERT_TRUE(support::WriteBandedPng(file, kWidth, kHeight, kBands, kNoiseRows));
  }
  const long residentBefore = support::PeakResidentKiB();

  QElapsedTimer timer;
  timer.start();
  TGPBitmap picture(source.toStdU16String());
  ASSERT_TRUE(support::IsOk(picture.GetLastStatus()));
  const qint64 openMs = timer.elapsed();
  EXPECT_EQ(picture.GetWidth(), kWidth);
  EXPECT_EQ(picture.GetHeight(), kHeight);
  ASSERT_TRUE(support::IsOk(support::SetEditedProperties(picture)));

  const QString target = dir.filePath("saved.jpg");
  timer.restart();
  ASSERT_TRUE(support::IsOk(picture.Save(target.toStdU16String(), support::JpegEncoder())));
  const qint64 saveMs = timer.elapsed();
  const long peakMiB = support::PeakResidentKiB() / 1024;

  QFile saved(target);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  const QByteArray written = saved.readAll();
  EXPECT_TRUE(support::IsCompleteJpegWithEdits(written, kWidth, kHeight));

  // A row near each band's end at 1/8 scale, past the noise, against its colour: a blank or
  // shifted encode shows.
  QImageReader reader(target);
  reader.setScaledSize(QSize(kWidth / 8, kHeight / 8));
  const QImage small = reader.read();
  ASSERT_FALSE(small.isNull()) << reader.errorString().toStdString();
  const int bandHeight = small.height() / static_cast<int>(std::size(kBands));
  for (std::size_t band = 0; band < std::size(kBands); ++band) {
    const QRgb pixel =
        small.pixel(small.width() / 2, bandHeight * static_cast<int>(band) + bandHeight * 9 / 10);
    SCOPED_TRACE(band);
    EXPECT_LE(std::abs(qRed(pixel) - qRed(kBands[band])), 8);
    EXPECT_LE(std::abs(qGreen(pixel) - qGreen(kBands[band])), 8);
    EXPECT_LE(std::abs(qBlue(pixel) - qBlue(kBands[band])), 8);
  }

  std::printf(
      "200 MP PNG (%lld bytes): open %lld ms, save %lld ms (%lld bytes), peak resident "
      "%ld MiB (%ld MiB before the open)\n",
      static_cast<long long>(QFile(source).size()), static_cast<long long>(openMs),
      static_cast<long long>(saveMs), static_cast<long long>(written.size()), peakMiB,
      residentBefore / 1024);
  RecordProperty("open_ms", static_cast<int>(openMs));
  RecordProperty("save_ms", static_cast<int>(saveMs));
  RecordProperty("peak_resident_mib", static_cast<int>(peakMiB));
}

}  // namespace
