#include "fixtures.h"

#include <gtest/gtest.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QProcess>
#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace fixtures {

QImage Pattern(int width, int height, QImage::Format format) {
  QImage image(width, height, QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool right = x >= width / 2;
      const bool bottom = y >= height / 2;
      const QColor quadrant = !bottom ? (right ? QColor(0, 200, 0) : QColor(220, 0, 0))
                                      : (right ? QColor(240, 240, 0) : QColor(0, 0, 220));
      image.setPixelColor(x, y, quadrant);
    }
  }
  return image.convertToFormat(format);
}

namespace {
std::unique_ptr<Exiv2::Image> OpenExiv2(const QByteArray& bytes) {
  Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(
      reinterpret_cast<const Exiv2::byte*>(bytes.constData()), static_cast<long>(bytes.size()));
  return std::unique_ptr<Exiv2::Image>(image.release());
}
}  // namespace

QByteArray WithExif(const QByteArray& jpeg, const std::vector<ExifEntry>& entries, bool bigEndian) {
  auto image = OpenExiv2(jpeg);
  image->readMetadata();
  Exiv2::ExifData exif = image->exifData();
  for (const ExifEntry& entry : entries) {
    Exiv2::Value::AutoPtr value = Exiv2::Value::create(static_cast<Exiv2::TypeId>(entry.type));
    value->read(entry.text);
    exif.add(Exiv2::ExifKey(entry.key), value.get());
  }
  image->setByteOrder(bigEndian ? Exiv2::bigEndian : Exiv2::littleEndian);
  image->setExifData(exif);
  image->writeMetadata();
  Exiv2::BasicIo& io = image->io();
  io.open();
  Exiv2::DataBuf buf = io.read(io.size());
  io.close();
  return QByteArray(reinterpret_cast<const char*>(buf.pData_), buf.size_);
}

std::vector<ReadBack> ExifOf(const QByteArray& encoded) {
  auto image = OpenExiv2(encoded);
  image->readMetadata();
  std::vector<ReadBack> entries;
  for (const Exiv2::Exifdatum& datum : image->exifData()) {
    entries.push_back({datum.key(), static_cast<int>(datum.typeId()), datum.toString()});
  }
  return entries;
}

std::optional<ReadBack> ExifEntryOf(const QByteArray& encoded, const std::string& key) {
  for (ReadBack& entry : ExifOf(encoded)) {
    if (entry.key == key) {
      return entry;
    }
  }
  return std::nullopt;
}

std::uint32_t Crc32(const QByteArray& bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    for (int k = 0; k < 8; ++k) {
      crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
  }
  return ~crc;
}

void AppendBigEndian(QByteArray& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.append(static_cast<char>((value >> shift) & 0xff));
  }
}

QByteArray WithExifSegment(const QByteArray& jpeg, const QByteArray& tiff) {
  const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
  QByteArray segment("\xff\xe1", 2);
  segment.append(static_cast<char>((payload.size() + 2) >> 8));
  segment.append(static_cast<char>((payload.size() + 2) & 0xff));
  segment.append(payload);
  return QByteArray(jpeg).insert(2, segment);
}

QByteArray WithChunkBeforeIdat(const QByteArray& png, const char* type, const QByteArray& data) {
  const QByteArray body = QByteArray(type, 4) + data;
  QByteArray chunk;
  AppendBigEndian(chunk, static_cast<std::uint32_t>(data.size()));
  chunk.append(body);
  AppendBigEndian(chunk, Crc32(body));
  return QByteArray(png).insert(png.indexOf("IDAT") - 4, chunk);
}

QByteArray UnreadableTiff() {
  return QByteArray("MM\0\x2a\xff\xff\xff\xf0", 8);
}

std::unique_ptr<TGPBitmap> Open(const QByteArray& bytes) {
  MemoryStream stream(bytes);
  return std::make_unique<TGPBitmap>(stream);
}

imaging::Status SaveToBytes(TGPImage& picture, QByteArray& out) {
  MemoryStream stream;
  imaging::Status status = picture.Save(stream, JpegClsid());
  out = stream.bytes();
  return status;
}

void WriteFile(const QString& path, const QByteArray& bytes) {
  ASSERT_TRUE(support::WriteFile(path, bytes)) << path.toStdString();
}

QString Sample(const char* name) {
  return QStringLiteral(PP_TEST_DATA "/samples/") + QString::fromUtf8(name);
}

bool HaveExiftool() {
  QProcess process;
  process.start("exiftool", {"-ver"});
  return process.waitForFinished(20000) && process.exitCode() == 0;
}

QJsonObject Exiftool(const QString& path) {
  QProcess process;
  process.start("exiftool", {"-j", "-n", path});
  if (!process.waitForFinished(30000)) {
    return {};
  }
  const QJsonArray all = QJsonDocument::fromJson(process.readAllStandardOutput()).array();
  return all.isEmpty() ? QJsonObject() : all.first().toObject();
}

}  // namespace fixtures

#pragma GCC diagnostic pop
