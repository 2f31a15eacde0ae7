// SPDX-License-Identifier: GPL-2.0-or-later
// Drawing a picture scaled into a rectangle of a surface that the window layer owns.
#include <QPainter>
#include <QRect>
#include <QRectF>
#include <cmath>

#include "imaging/imaging.h"
#include "imaging/picture.h"

using imaging::Status;
using imaging::StatusCode;
using namespace imaging::detail;

namespace {

Status DrawOnto(QImage& surface, Picture& picture, int x, int y, int width, int height) {
  const qreal ratio = surface.devicePixelRatio();
  const QRect target(
      static_cast<int>(std::floor(x * ratio)), static_cast<int>(std::floor(y * ratio)),
      static_cast<int>(std::ceil(width * ratio)), static_cast<int>(std::ceil(height * ratio)));
  if (width <= 0 || height <= 0 || !target.intersects(surface.rect())) {
    return Status::Ok();  // nothing of it lies on the surface
  }

  const int orientation = picture.DrawnOrientation();
  const bool swap = SwapsSides(orientation);
  // Device pixels wanted, in the stored orientation.
  const QSize wanted = swap ? target.size().transposed() : target.size();
  QImage pixels;
  if (Status decoded = picture.DecodeCovering(wanted, pixels); !decoded.ok()) {
    return decoded;
  }
  // Area-averaging down to the target where the source is larger; where it is smaller the painter
  // interpolates, and only over the part that lies on the surface.
  const QSize reduced(std::min(wanted.width(), pixels.width()),
                      std::min(wanted.height(), pixels.height()));
  if (reduced != pixels.size()) {
    pixels = pixels.scaled(reduced, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  pixels = Upright(pixels, orientation);
  pixels.setDevicePixelRatio(1);

  QPainter painter(&surface);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRectF(x, y, width, height), pixels);
  return Status::Ok();
}

}  // namespace

TGPGraphics::TGPGraphics(QImage& surface) : surface_(surface) {}
TGPGraphics::~TGPGraphics() = default;

Status TGPGraphics::DrawImage(TGPImage& image, int x, int y, int width, int height) {
  Picture* picture = image.picture_.get();
  if (!picture) {
    return image.lastStatus_ = NoPictureStatus();
  }
  if (surface_.isNull()) {
    return image.lastStatus_ = {StatusCode::InvalidParameter, "no surface to draw on"};
  }
  return image.lastStatus_ = StatusFromExceptions(StatusCode::Damaged, "drawing", [&]() -> Status {
           return DrawOnto(surface_, *picture, x, y, width, height);
         });
}