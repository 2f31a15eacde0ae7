// SPDX-License-Identifier: GPL-2.0-or-later
// Writes the fuzzer's seed corpus: small pictures of each format, JPEGs with the four properties in
// both byte orders, and the sample camera files.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>

#include <cstdio>
#include "hostile_files.h"
#include "jpeg_variants.h"
#include "pictures.h"
#include "raw_fixtures.h"

namespace {

using support::Encode;

QByteArray WithFourProperties(const QByteArray& jpeg, Exiv2::ByteOrder order) {
  Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(
      reinterpret_cast<const Exiv2::byte*>(jpeg.constData()), static_cast<long>(jpeg.size()));
  Exiv2::ExifData exif;
  exif["Exif.Image.Make"] = "Maker";
  exif["Exif.Image.Model"] = "Model";
  exif["Exif.Image.Orientation"] = uint16_t(6);
  exif["Exif.Photo.DateTimeOriginal"] = "2020:01:02 03:04:05";
  exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 60);
  image->setByteOrder(order);
  image->setExifData(exif);
  image->writeMetadata();
  image->io().open();
  Exiv2::DataBuf data = image->io().read(static_cast<long>(image->io().size()));
  return QByteArray(reinterpret_cast<const char*>(data.pData_), data.size_);
}

bool Write(const QDir& dir, const QString& name, const QByteArray& bytes) {
  QFile file(dir.filePath(name));
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SEED_FOLDER [SAMPLES_FOLDER]\n", argv[0]);
    return 2;
  }
  Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
  QDir dir(QString::fromLocal8Bit(argv[1]));
  if (!dir.mkpath(".")) {
    return 1;
  }
  QImage image(23, 17, QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      image.setPixel(x, y, qRgba(x * 11, y * 15, 128, x < 5 ? 0 : 255));
    }
  }
  const QByteArray jpeg = Encode(image.convertToFormat(QImage::Format_RGB32), "jpeg");
  bool ok =
      Write(dir, "alpha.png", Encode(image, "png")) &&
      Write(dir, "palette.png", Encode(image.convertToFormat(QImage::Format_Indexed8), "png")) &&
      Write(dir, "plain.jpg", jpeg) &&
      Write(dir, "progressive.jpg",
            Encode(image.convertToFormat(QImage::Format_RGB32), "jpeg", -1, true)) &&
      Write(dir, "grey.jpg", Encode(image.convertToFormat(QImage::Format_Grayscale8), "jpeg")) &&
      // Codings the preview decoder takes: sampling, restart intervals, progressive scripts.
      Write(dir, "444-restarts.jpg",
            support::EncodeJpeg(image, {.lumaH = 1, .lumaV = 1, .restartMcus = 2})) &&
      Write(dir, "422.jpg", support::EncodeJpeg(image, {.lumaH = 2, .lumaV = 1})) &&
      Write(dir, "444-progressive.jpg",
            support::EncodeJpeg(
                image, {.lumaH = 1, .lumaV = 1, .progression = support::Progression::Simple})) &&
      Write(dir, "grey-progressive-restarts.jpg",
            support::EncodeJpeg(image, {.grey = true,
                                        .restartMcus = 3,
                                        .progression = support::Progression::SeparateDc})) &&
      Write(dir, "four-le.jpg", WithFourProperties(jpeg, Exiv2::littleEndian)) &&
      Write(dir, "four-be.jpg", WithFourProperties(jpeg, Exiv2::bigEndian)) &&
      Write(dir, "rgb.bmp", Encode(image.convertToFormat(QImage::Format_RGB32), "bmp")) &&
      Write(dir, "mono.bmp", Encode(image.convertToFormat(QImage::Format_Mono), "bmp")) &&
      Write(dir, "tiny.gif",
            QByteArray("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00"
                       "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b",
                       35));
  // The hostile files of the reliability tests: each one a path into the layer's error handling.
  for (const support::NamedFile& file : support::SmallHostileFiles()) {
    ok = Write(dir, QString::fromStdString("hostile-" + file.name), file.bytes) && ok;
  }
  // The edges of the open's limits: floods just over and under their bounds, claims of memory,
  // pixels cut short. Kept out of the list above, whose JPEGs the preview decoder's tests decode.
  const std::pair<const char*, QByteArray> limits[] = {
      {"jpeg-progressive-16x16-1001-scans.jpg", support::ProgressiveScanBomb(16, 16, 1001)},
      {"jpeg-progressive-16x16-999-scans.jpg", support::ProgressiveScanBomb(16, 16, 999)},
      {"jpeg-progressive-headers-only-16384x16384.jpg",
       support::ProgressiveJpegHeadersOnly(16384, 16384)},
      {"jpeg-dht-flood.jpg", support::JpegWithDhtFlood(200)},
      {"jpeg-restart-flood.jpg", support::JpegWithRestartFlood(500)},
      {"jpeg-scan-out-of-frame-order.jpg", support::JpegWithScanOutOfFrameOrder()},
      {"png-16-bit-64x48.png", support::Png16Bit(64, 48)},
      {"png-xmp-6000-properties.png", support::PngWithXmpPacket(6000)},
      {"bmp-cut-mid-pixels.bmp", support::PictureCutMidPixels("bmp")},
      {"png-cut-mid-pixels.png", support::PictureCutMidPixels("png")},
      {"gif-cut-mid-pixels.gif", support::PictureCutMidPixels("gif")},
  };
  for (const auto& [name, bytes] : limits) {
    ok = Write(dir, QStringLiteral("limit-") + name, bytes) && ok;
  }
  if (argc > 2) {
    const QDir samples(QString::fromLocal8Bit(argv[2]));
    for (const QString& name : samples.entryList({"*.jpg"}, QDir::Files)) {
      QFile::remove(dir.filePath(name));
      ok = QFile::copy(samples.filePath(name), dir.filePath(name)) && ok;
    }
    // The container writer's raws that carry a JPEG, made from the camera samples: a RAF with
    // room for its JPEG to grow, one without, and an RW2 with its JpgFromRaw.
    if (argc > 3) {
      const QDir containers(QString::fromLocal8Bit(argv[3]));
      ok = containers.mkpath(".") && ok;
      const auto sample = [&](const char* name) {
        QFile file(samples.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
      };
      const QByteArray fuji = sample("Fujifilm_FinePix_E500.jpg");
      ok = Write(containers, "made.raf", support::MakeRaf(fuji, 1024)) &&
           Write(containers, "made-without-room.raf", support::MakeRaf(fuji, 0)) &&
           Write(containers, "made.rw2", support::MakeRw2(sample("Panasonic_DMC-FZ30.jpg"))) && ok;
      // Headers that lie: a JPEG length near 4 GB, CFA data laid over the JPEG.
      const QByteArray raf = support::MakeRaf(fuji, 1024);
      ok = Write(containers, "hostile-jpeg-length.raf",
                 support::WithBigEndian32(raf, support::kRafJpegOffset + 4, 0xfffffff0u)) &&
           Write(containers, "hostile-cfa-over-jpeg.raf",
                 support::WithBigEndian32(raf, support::kRafJpegOffset + 16,
                                          support::kRafHeaderSize + 16)) &&
           ok;
    }
  }
  return ok ? 0 : 1;
}

#pragma GCC diagnostic pop
