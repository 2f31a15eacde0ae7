// SPDX-License-Identifier: GPL-2.0-or-later
// Drawing the preview: upright, smooth, on white, at the surface's full resolution, and only the
// part of the rectangle that lies on the surface.
#include <gtest/gtest.h>

#include "exiv2_exif.h"
#include "in_memory.h"
#include "pictures.h"

namespace {

// The quadrants of support::Pattern as stored.
const QColor kRed(220, 0, 0), kGreen(0, 200, 0), kBlue(0, 0, 220), kYellow(240, 240, 0);

// Compares channel by channel, with the tolerance included, and ignores alpha. Any two of the
// quadrant colours differ by at least 220 in some channel, so the default of 40 absorbs JPEG loss
// without taking one for another.
bool Near(QRgb actual, const QColor& expected, int tolerance = 40) {
  return std::abs(qRed(actual) - expected.red()) <= tolerance &&
         std::abs(qGreen(actual) - expected.green()) <= tolerance &&
         std::abs(qBlue(actual) - expected.blue()) <= tolerance;
}

QString Describe(QRgb pixel) {
  return QColor(pixel).name();
}

// The width and height are in logical units. The image gets the scaled number of pixels, so 47 by
// 33 at ratio 2 is 94 by 66, and the ratio is then set on it so that painting uses logical
// coordinates.
QImage WhiteSurface(int width, int height, qreal ratio = 1) {
  QImage surface(qRound(width * ratio), qRound(height * ratio), QImage::Format_RGB32);
  surface.fill(Qt::white);
  surface.setDevicePixelRatio(ratio);
  return surface;
}

// The colours expected at the corners once the picture is upright, not as stored.
struct Corners {
  int orientation;
  QColor topLeft, topRight, bottomLeft, bottomRight;
};

class AnOrientedPreview : public ::testing::TestWithParam<Corners> {};

TEST_P(AnOrientedPreview, isDrawnUpright) {
  const Corners& c = GetParam();
  auto picture = support::Open(
      support::WithExif(support::Encode(support::Pattern(47, 33), "jpeg", 95),
                        {{"Exif.Image.Orientation", 3, std::to_string(c.orientation)}}));
  // The reported size already has its sides swapped for orientations 5 to 8, so the surface fits
  // the upright picture and the drawing is one to one.
  const int w = static_cast<int>(picture->GetWidth());
  const int h = static_cast<int>(picture->GetHeight());
  QImage surface = WhiteSurface(w, h);
  TGPGraphics graphics(surface);
  ASSERT_TRUE(graphics.DrawImage(*picture, 0, 0, w, h).ok());
  // The probes lie three pixels in from the edges, clear of the border and of the blending where
  // quadrants meet. At a width of 47 the right-hand ones are at 43.
  const struct {
    const char* name;
    QPoint at;
    QColor expected;
  } probes[] = {{"top left", {3, 3}, c.topLeft},
                {"top right", {w - 4, 3}, c.topRight},
                {"bottom left", {3, h - 4}, c.bottomLeft},
                {"bottom right", {w - 4, h - 4}, c.bottomRight}};
  for (const auto& probe : probes) {
    EXPECT_TRUE(Near(surface.pixel(probe.at), probe.expected))
        << probe.name << " is " << Describe(surface.pixel(probe.at)).toStdString() << ", expected "
        << probe.expected.name().toStdString();
  }
}

// Orientation 6 needs a quarter turn clockwise: the stored bottom left, blue, moves to the top
// left, and the stored top left, red, to the top right. The eight rows are the eight ways to turn
// or mirror the square of colours.
INSTANTIATE_TEST_SUITE_P(All, AnOrientedPreview,
                         ::testing::Values(Corners{1, kRed, kGreen, kBlue, kYellow},
                                           Corners{2, kGreen, kRed, kYellow, kBlue},
                                           Corners{3, kYellow, kBlue, kGreen, kRed},
                                           Corners{4, kBlue, kYellow, kRed, kGreen},
                                           Corners{5, kRed, kBlue, kGreen, kYellow},
                                           Corners{6, kBlue, kRed, kYellow, kGreen},
                                           Corners{7, kYellow, kGreen, kBlue, kRed},
                                           Corners{8, kGreen, kYellow, kRed, kBlue}),
                         [](const auto& info) {
                           return "Orientation" + std::to_string(info.param.orientation);
                         });

TEST(ATransparentPicture, showsTheWhiteSurfaceThrough) {
  QImage image(47, 33, QImage::Format_ARGB32);
  // Qt::transparent is black with zero alpha, so a drawing that dropped the alpha would paint this
  // half black.
  image.fill(Qt::transparent);
  for (int y = 0; y < 33; ++y) {
    for (int x = 24; x < 47; ++x) {
      image.setPixelColor(x, y, kBlue);
    }
  }
  auto picture = support::Open(support::Encode(image, "png"));
  QImage surface = WhiteSurface(94, 66);
  TGPGraphics graphics(surface);
  ASSERT_TRUE(graphics.DrawImage(*picture, 0, 0, 94, 66).ok());
  // Drawn at twice its size, the blue starts at 48. The probe at 10 must be exactly white, since a
  // fully transparent pixel changes nothing.
  EXPECT_EQ(surface.pixel(10, 30), QColor(Qt::white).rgb());
  EXPECT_TRUE(Near(surface.pixel(80, 30), kBlue, 5));
}

TEST(APreview, onAHighDensitySurfaceFillsEveryDevicePixel) {
  auto picture = support::Open(support::Encode(support::Pattern(470, 330), "png"));
  QImage surface = WhiteSurface(47, 33, 2);
  TGPGraphics graphics(surface);
  ASSERT_TRUE(graphics.DrawImage(*picture, 0, 0, 47, 33).ok());
  // pixel() counts device pixels, so 93, 65 is the last one of the 94 by 66. It would still be
  // white if the drawing had covered 47 by 33 of them.
  EXPECT_TRUE(Near(surface.pixel(93, 65), kYellow, 10))
      << Describe(surface.pixel(93, 65)).toStdString();
  EXPECT_TRUE(Near(surface.pixel(0, 0), kRed, 10));
  // The quadrant edge falls on device pixels 46/47: drawn at full resolution, not doubled.
  EXPECT_TRUE(Near(surface.pixel(45, 10), kRed, 10));
  // The source edge at 235 is scaled down by 5 and lands at 47, so 48 is already green.
  EXPECT_TRUE(Near(surface.pixel(48, 10), kGreen, 10));
}

TEST(APreview, ofALargeJpegIsScaledSmoothlyFromAReducedDecode) {
  // libjpeg can decode at an eighth of the size, here 501 by 375, which is still larger than the
  // 289 by 217 to be drawn. Neither side divides by 8, so a rounding slip would show at the last
  // row or column, probed at 288, 216.
  auto picture = support::Open(support::Encode(support::Pattern(4001, 2999), "jpeg", 90));
  QImage surface = WhiteSurface(289, 217);
  TGPGraphics graphics(surface);
  ASSERT_TRUE(graphics.DrawImage(*picture, 0, 0, 289, 217).ok());
  EXPECT_TRUE(Near(surface.pixel(70, 50), kRed, 10));
  EXPECT_TRUE(Near(surface.pixel(220, 50), kGreen, 10));
  EXPECT_TRUE(Near(surface.pixel(70, 160), kBlue, 10));
  EXPECT_TRUE(Near(surface.pixel(220, 160), kYellow, 10));
  EXPECT_TRUE(Near(surface.pixel(288, 216), kYellow, 10))
      << "the picture does not fill its rectangle";
  // Smooth: the quadrant edge blends over at most a pixel or two.
  const QRgb edge = surface.pixel(144, 50);
  // The middle of 289 is 144.5, so this pixel lies on the seam, where a gap would let the white
  // surface through.
  EXPECT_FALSE(Near(edge, QColor(Qt::white), 30));
}

TEST(APreview, farLargerThanTheSurfaceDrawsOnlyWhatLiesOnIt) {
  auto picture = support::Open(support::Encode(support::Pattern(600, 400), "jpeg", 90));
  QImage surface = WhiteSurface(289, 32767);
  TGPGraphics graphics(surface);
  // Scaled in full, this rectangle would need about 334 MB at four bytes a pixel. The surface
  // shows the top 11 percent of it, so row 32000 comes from about source row 44 and is green; a
  // picture squeezed to fit the surface would be yellow there.
  ASSERT_TRUE(graphics.DrawImage(*picture, 0, 0, 289, 289000).ok());
  EXPECT_TRUE(Near(surface.pixel(10, 10), kRed, 10));
  EXPECT_TRUE(Near(surface.pixel(280, 32000), kGreen, 10));
}

TEST(APreview, outsideTheSurfaceDrawsNothing) {
  auto picture = support::Open(support::Encode(support::Pattern(47, 33), "png"));
  QImage surface = WhiteSurface(20, 20);
  TGPGraphics graphics(surface);
  // A rectangle wholly off the surface and an empty one both count as success, with nothing
  // painted.
  EXPECT_TRUE(graphics.DrawImage(*picture, 30, 30, 47, 33).ok());
  EXPECT_TRUE(graphics.DrawImage(*picture, 0, 0, 0, 0).ok());
  EXPECT_EQ(surface.pixel(10, 10), QColor(Qt::white).rgb());
}

}  // namespace
