// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Pictures made for tests, benchmarks and the fuzz corpus.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageWriter>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>

namespace support {

// Camera-like: smooth gradients under sensor-like noise, so that the JPEG is as large as a
// camera's (about 6 to 7 MB at 24 MP, quality 92, 4:2:0).
inline QImage PhotoLike(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  std::minstd_rand noise(42);
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      const int n = static_cast<int>(noise() % 25) - 12;
      const int r = std::clamp(x * 255 / width + n, 0, 255);
      const int g = std::clamp(y * 255 / height + n, 0, 255);
      const int b = std::clamp(128 + (x - y) * 64 / width + n, 0, 255);
      line[x] = qRgb(r, g, b);
    }
  }
  return image;
}

// Four quadrants of distinct colours, so that turns and flips show.
inline QImage Pattern(int width, int height, QImage::Format format = QImage::Format_RGB32) {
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

// The picture in `format` ("jpeg", "png", "bmp") through Qt's writers; throws when it cannot be.
inline QByteArray Encode(const QImage& image, const char* format, int quality = -1,
                         bool progressive = false) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  writer.setQuality(quality);
  writer.setProgressiveScanWrite(progressive);
  if (!writer.write(image)) {
    throw std::runtime_error("cannot encode " + std::string(format) + ": " +
                             writer.errorString().toStdString());
  }
  return bytes;
}

}  // namespace support
