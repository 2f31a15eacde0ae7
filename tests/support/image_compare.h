// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Pictures compared pixel for pixel, premultiplied, with the first difference told; or, for
// decoders that may round otherwise, by their mean difference.

#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace support {

// Empty when both have the same size and pixels; else what differs first.
inline std::string FirstDifference(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) {
    return "sizes " + std::to_string(a.width()) + " x " + std::to_string(a.height()) + " and " +
           std::to_string(b.width()) + " x " + std::to_string(b.height());
  }
  const QImage x = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QImage y = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  for (int row = 0; row < x.height(); ++row) {
    for (int column = 0; column < x.width(); ++column) {
      const QRgb p = x.pixel(column, row);
      const QRgb q = y.pixel(column, row);
      if (p != q) {
        char text[96];
        std::snprintf(text, sizeof text, "at (%d, %d): #%08x and #%08x", column, row, p, q);
        return text;
      }
    }
  }
  return {};
}

// The mean difference per colour channel, 0 to 255; a large number where the sizes differ.
inline double MeanDifference(const QImage& a, const QImage& b) {
  if (a.size() != b.size() || a.isNull()) {
    return 1e9;
  }
  const QImage x = a.convertToFormat(QImage::Format_RGB32);
  const QImage y = b.convertToFormat(QImage::Format_RGB32);
  double sum = 0;
  for (int row = 0; row < x.height(); ++row) {
    for (int column = 0; column < x.width(); ++column) {
      const QRgb p = x.pixel(column, row);
      const QRgb q = y.pixel(column, row);
      sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
             std::abs(qBlue(p) - qBlue(q));
    }
  }
  return sum / (3.0 * x.width() * x.height());
}

}  // namespace support
