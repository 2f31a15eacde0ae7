#include "fault_fixtures.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageWriter>

#include <gtest/gtest.h>

#include <random>

#include "imaging/imaging.h"
#include "memory_stream.h"

namespace faults {
namespace {

using ByteStream = support::MemoryStream;

}  // namespace

QByteArray PhotoLikeJpeg(int width, int height, const std::string& make) {
  QImage image(width, height, QImage::Format_RGB32);
  std::minstd_rand noise(7);
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      const int grain = static_cast<int>(noise() % 24);
      line[x] = qRgb((x * 200 / width + grain) & 0xFF, (y * 200 / height + grain) & 0xFF,
                     ((x + y) * 100 / (width + height) + grain) & 0xFF);
    }
  }
  QByteArray plain;
  QBuffer buffer(&plain);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(92);
  EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();

  ByteStream source(plain);
  TGPBitmap picture(source);
  std::string value = make;
  value.push_back('\0');
  PropertyItem item{271, static_cast<std::uint32_t>(value.size()), PropertyTagTypeASCII,
                    value.data()};
  EXPECT_TRUE(picture.SetPropertyItem(item).ok());
  CLSID jpeg;
  EXPECT_GE(FindEncoderByMimeType(u"image/jpeg", jpeg), 0);
  ByteStream out;
  EXPECT_TRUE(picture.Save(out, jpeg).ok());
  return out.bytes();
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

std::string MakeOf(const QByteArray& jpeg) {
  ByteStream source(jpeg);
  TGPBitmap picture(source);
  const std::uint32_t size = picture.GetPropertyItemSize(271);
  if (size == 0)
    return {};
  std::vector<std::uint8_t> buffer(size);
  auto* item = reinterpret_cast<PropertyItem*>(buffer.data());
  if (!picture.GetPropertyItem(271, size, item).ok())
    return {};
  const char* text = static_cast<const char*>(item->value);
  return std::string(text, strnlen(text, item->length));
}

}  // namespace faults
