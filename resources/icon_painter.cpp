// SPDX-License-Identifier: GPL-2.0-or-later
// Paints the application icon, a camera in front of a property card, at each size given on the
// command line, into OUTDIR/photo-properties-SIZE.png. The drawing is made for 256 px and scaled;
// below 32 px the card's text lines are left out, as they would only blur.

#include <cstdio>
#include <cstdlib>

#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QString>

namespace {

QImage Paint(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 256.0, size / 256.0);

  // The property card, tilted behind the camera.
  p.save();
  p.translate(150, 118);
  p.rotate(8);
  p.setPen(QPen(QColor(0x5a, 0x6b, 0x7d), 6));
  p.setBrush(QColor(0xfb, 0xfb, 0xf4));
  p.drawRoundedRect(QRectF(-78, -104, 168, 208), 14, 14);
  if (size >= 32) {
    p.setPen(QPen(QColor(0x8a, 0x9b, 0xad), 10, Qt::SolidLine, Qt::RoundCap));
    for (int row = 0; row < 4; ++row) {
      const qreal y = -70 + row * 30;
      p.drawLine(QPointF(-50, y), QPointF(row % 2 == 0 ? 62 : 40, y));
    }
  }
  p.restore();

  // The camera body with its viewfinder bump.
  QPainterPath body;
  body.addRoundedRect(QRectF(14, 104, 196, 132), 22, 22);
  body.addRoundedRect(QRectF(54, 82, 70, 36), 10, 10);
  QLinearGradient shade(0, 82, 0, 236);
  shade.setColorAt(0, QColor(0x4b, 0x55, 0x63));
  shade.setColorAt(1, QColor(0x23, 0x29, 0x31));
  p.setPen(QPen(QColor(0x15, 0x19, 0x1e), 5));
  p.setBrush(shade);
  p.drawPath(body.simplified());

  // The lens: a ring, the glass, a highlight.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xc9, 0xd1, 0xdb));
  p.drawEllipse(QPointF(112, 170), 54, 54);
  QLinearGradient glass(70, 128, 154, 212);
  glass.setColorAt(0, QColor(0x3f, 0x8e, 0xd8));
  glass.setColorAt(1, QColor(0x0d, 0x2f, 0x5c));
  p.setBrush(glass);
  p.drawEllipse(QPointF(112, 170), 40, 40);
  p.setBrush(QColor(255, 255, 255, 170));
  p.drawEllipse(QPointF(98, 154), 12, 12);

  // The flash.
  p.setBrush(QColor(0xff, 0xd3, 0x4d));
  p.drawRoundedRect(QRectF(170, 120, 26, 16), 4, 4);
  p.end();
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUTDIR SIZE...\n", argv[0]);
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    const QString path = QStringLiteral("%1/photo-properties-%2.png").arg(argv[1]).arg(size);
    if (size <= 0 || !Paint(size).save(path, "PNG")) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      return 1;
    }
  }
  return 0;
}
