// SPDX-License-Identifier: GPL-2.0-or-later
// The window's preview of files kept in their own format, drawn as the window draws it, against
// the format's own library decoding the whole picture at full size (libheif for HEIF and AVIF,
// Qt's TIFF and WebP readers), turned as it is to be seen and scaled down to the same size.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QTransform>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>

#include <libheif/heif.h>

#include "files.h"
#include "imaging/imaging.h"
#include "memory_stream.h"
#include "preview_geometry.h"

namespace {

// libheif's own decode of the primary image, its transformations applied.
QImage LibheifDecode(const QByteArray& file) {
  std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(),
                                                                      heif_context_free);
  if (heif_context_read_from_memory_without_copy(context.get(), file.constData(),
                                                 static_cast<std::size_t>(file.size()), nullptr)
          .code != heif_error_Ok) {
    return {};
  }
  heif_image_handle* handle = nullptr;
  if (heif_context_get_primary_image_handle(context.get(), &handle).code != heif_error_Ok) {
    return {};
  }
  heif_image* image = nullptr;
  const heif_error decoded =
      heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr);
  heif_image_handle_release(handle);
  if (decoded.code != heif_error_Ok) {
    return {};
  }
  int stride = 0;
  const std::uint8_t* plane =
      heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
  const QImage copy =
      QImage(plane, heif_image_get_width(image, heif_channel_interleaved),
             heif_image_get_height(image, heif_channel_interleaved), stride, QImage::Format_RGB888)
          .copy();
  heif_image_release(image);
  return copy;
}

QImage QtDecode(const QByteArray& file, const char* format) {
  QBuffer buffer;
  buffer.setData(file);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, format);
  reader.setAutoTransform(false);
  return reader.read();
}

// The mean difference per channel, 0 to 255; a large number where the sizes differ.
double MeanDifference(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) {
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

struct PreviewRow {
  const char* name;
  std::function<QByteArray()> file;
  // The whole picture as its library decodes it, turned as it is to be seen.
  std::function<QImage(const QByteArray&)> reference;
  int pixelRatio;  // the screen's: device pixels a logical one
  double tolerance;
};

QByteArray FormatSample(const char* name) {
  return support::ReadFile(support::Sample(QStringLiteral("formats/") + name));
}

QImage QtTiff(const QByteArray& file) {
  return QtDecode(file, "tiff");
}
QImage QtWebp(const QByteArray& file) {
  return QtDecode(file, "webp");
}

// At a pixel ratio of 1 the two HEIC samples' 320-pixel thumbnails cover the 289-pixel preview;
// at 2 the primary image is decoded. A thumbnail is an encoding of its own, a little further from
// the primary image scaled down.
const PreviewRow kPreviewRows[] = {
    {"heicWithExif", [] { return FormatSample("Stonehenge.heic"); }, LibheifDecode, 1, 3},
    {"iphoneGridByItsThumbnail", [] { return FormatSample("IMG_3578.heic"); }, LibheifDecode, 1, 8},
    {"iphoneGridAtTwiceTheRatio", [] { return FormatSample("IMG_3578.heic"); }, LibheifDecode, 2,
     3},
    {"heicByItsThumbnail", [] { return FormatSample("heic.heic"); }, LibheifDecode, 1, 8},
    {"heicAtTwiceTheRatio", [] { return FormatSample("heic.heic"); }, LibheifDecode, 2, 3},
    {"avif", [] { return FormatSample("avif_exif_xmp.avif"); }, LibheifDecode, 1, 3},
    {"tiff", [] { return FormatSample("Reagan.tiff"); }, QtTiff, 1, 3},
    {"webp", [] { return FormatSample("exiv2-bug1199.webp"); }, QtWebp, 1, 3},
    {"webpAtTwiceTheRatio", [] { return FormatSample("exiv2-bug1199.webp"); }, QtWebp, 2, 3},
};

class AnOwnFormatPreview : public testing::TestWithParam<PreviewRow> {};

TEST_P(AnOwnFormatPreview, showsWhatTheFormatsOwnLibraryDecodes) {
  const PreviewRow& row = GetParam();
  const QByteArray file = row.file();
  ASSERT_FALSE(file.isEmpty());
  support::MemoryStream stream(file);
  imaging::PhotoFile picture(stream);
  ASSERT_TRUE(picture.GetLastStatus().ok()) << picture.GetLastStatus().detail;
  ASSERT_TRUE(picture.KeepsOwnFormat());

  const QImage reference = row.reference(file);
  ASSERT_FALSE(reference.isNull());
  EXPECT_EQ(QSize(int(picture.GetWidth()), int(picture.GetHeight())), reference.size());

  constexpr int kWidth = 289;
  const std::optional<std::int64_t> height =
      PreviewHeight(kWidth, picture.GetWidth(), picture.GetHeight());
  ASSERT_TRUE(height);
  QImage surface(kWidth * row.pixelRatio, int(*height) * row.pixelRatio, QImage::Format_RGB32);
  surface.setDevicePixelRatio(row.pixelRatio);
  surface.fill(Qt::white);
  const imaging::Status drawn = TGPGraphics(surface).DrawImage(picture, 0, 0, kWidth, int(*height));
  ASSERT_TRUE(drawn.ok()) << drawn.detail;
  const QImage expected =
      reference.scaled(surface.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  EXPECT_LE(MeanDifference(surface, expected), row.tolerance);
}

INSTANTIATE_TEST_SUITE_P(Formats, AnOwnFormatPreview, testing::ValuesIn(kPreviewRows),
                         [](const testing::TestParamInfo<PreviewRow>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
