// SPDX-License-Identifier: GPL-2.0-or-later
// Writes the fuzzer's seed corpus: small pictures of each format, JPEGs with the four properties in
// both byte orders, and the sample camera files; and beside the format samples, a CR3 made small.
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

// Exiv2 opens the JPEG from a buffer in memory, so the metadata is rewritten there and no file is
// touched. Orientation goes in beside the four values. Both byte orders carry the same values;
// what differs is how the numbers are laid out in the Exif block.
QByteArray WithFourProperties(const QByteArray& jpeg, Exiv2::ByteOrder order) {
  Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(
      reinterpret_cast<const Exiv2::byte*>(jpeg.constData()), static_cast<long>(jpeg.size()));
  Exiv2::ExifData exif;
  exif["Exif.Image.Make"] = "Maker";
  exif["Exif.Image.Model"] = "Model";
  // The cast picks the type of the Exif entry: a 16-bit unsigned value is stored as a Short, the
  // type TIFF gives this tag, while a plain 6 would go in as a signed 32-bit value.
  exif["Exif.Image.Orientation"] = uint16_t(6);
  exif["Exif.Photo.DateTimeOriginal"] = "2020:01:02 03:04:05";
  exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 60);
  // The order is used when writeMetadata encodes the Exif block, so it has to be set before that
  // call.
  image->setByteOrder(order);
  image->setExifData(exif);
  image->writeMetadata();
  // Opening the stream again puts its position at the start, so that the read takes the whole
  // rewritten file from byte 0.
  image->io().open();
  Exiv2::DataBuf data = image->io().read(static_cast<long>(image->io().size()));
  // The constructor copies the bytes, as it must: the DataBuf frees its memory when this function
  // returns.
  return QByteArray(reinterpret_cast<const char*>(data.pData_), data.size_);
}

// An existing file of that name is emptied first, so a second run renews it. A short write counts
// as a failure, just like an open that fails.
bool Write(const QDir& dir, const QString& name, const QByteArray& bytes) {
  QFile file(dir.filePath(name));
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

quint64 BigEndian(const QByteArray& bytes, qsizetype at, int width) {
  quint64 value = 0;
  for (int i = 0; i < width; ++i) {
    value = value << 8 | quint8(bytes[at + i]);
  }
  return value;
}

void Put(QByteArray& bytes, qsizetype at, quint64 value, int width) {
  for (int i = 0; i < width; ++i) {
    bytes[at + i] = char(value >> (8 * (width - 1 - i)));
  }
}

// The R6 sample with its thumbnail standing in for its 389 KB preview, so that the whole file fits
// the fuzzer's input size: the preview's boxes, the four chunk offsets and the CTBO entries after
// it told of the new size.
QByteArray SmallCr3(const QByteArray& cr3) {
  const qsizetype prvw = cr3.indexOf("PRVW") - 4;
  const qsizetype uuid = prvw - 32;
  const qsizetype thumbnail = cr3.indexOf("THMB") + 4;
  const qsizetype ctbo = cr3.indexOf("CTBO") - 4;
  if (prvw < 32 || thumbnail < 4 || ctbo < 0) {
    return {};
  }
  const QByteArray jpeg = cr3.mid(thumbnail + 16, qsizetype(BigEndian(cr3, thumbnail + 8, 4)));
  const qsizetype oldEnd = uuid + qsizetype(BigEndian(cr3, uuid, 4));
  QByteArray preview = cr3.mid(uuid, 56) + jpeg;
  Put(preview, 0, quint64(preview.size()), 4);
  Put(preview, 32, quint64(preview.size() - 32), 4);
  Put(preview, 40 + 6, 160, 2);
  Put(preview, 40 + 8, 120, 2);
  Put(preview, 40 + 12, quint64(jpeg.size()), 4);
  const qint64 delta = preview.size() - (oldEnd - uuid);
  QByteArray small = cr3.left(uuid) + preview + cr3.mid(oldEnd);
  for (qsizetype at = small.indexOf("co64"); at >= 0; at = small.indexOf("co64", at + 1)) {
    Put(small, at + 12, BigEndian(small, at + 12, 8) + quint64(delta), 8);
  }
  const qsizetype entries = ctbo + 12;
  for (quint64 i = 0; i < BigEndian(small, ctbo + 8, 4); ++i) {
    const qsizetype entry = entries + qsizetype(i) * 20;
    const quint64 offset = BigEndian(small, entry + 4, 8);
    if (offset == quint64(uuid)) {
      Put(small, entry + 12, quint64(preview.size()), 8);
    } else if (offset > quint64(uuid)) {
      Put(small, entry + 4, offset + quint64(delta), 8);
    }
  }
  return small;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SEED_FOLDER [SAMPLES_FOLDER [CONTAINER_SEED_FOLDER]]\n",
                 argv[0]);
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
  // The own-format writer's seeds beyond the format samples: those too large for the fuzzer's
  // input, made small.
  if (argc > 3) {
    QDir containers(QString::fromLocal8Bit(argv[3]));
    QFile cr3(QDir(QString::fromLocal8Bit(argv[2])).filePath("formats/Canon-R6-pruned.CR3"));
    const QByteArray small = cr3.open(QIODevice::ReadOnly) ? SmallCr3(cr3.readAll()) : QByteArray();
    ok = containers.mkpath(".") && !small.isEmpty() && Write(containers, "small.cr3", small) && ok;
  }
  return ok ? 0 : 1;
}

#pragma GCC diagnostic pop
