// SPDX-License-Identifier: GPL-2.0-or-later
// The window's preview of files kept in their own format, drawn as the window draws it, against
// the format's own library decoding the whole picture (libheif for HEIF and AVIF, Qt's TIFF,
// WebP and JPEG readers, LibRaw's half size for a raw without a preview, a CR3's JPEG as exiftool
// extracts it), turned as it is to be seen and scaled down to the same size.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <QTransform>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>

#include <libheif/heif.h>
#include <libraw/libraw.h>

#include "exiftool.h"
#include "files.h"
#include "image_compare.h"
#include "imaging/imaging.h"
#include "memory_stream.h"
#include "pictures.h"
#include "preview_geometry.h"
#include "raw_fixtures.h"
#include "tiff_builder.h"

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

QByteArray FormatSample(const char* name) {
  return support::ReadFile(support::Sample(QStringLiteral("formats/") + name));
}

QImage QtTiff(const QByteArray& file) {
  return QtDecode(file, "tiff");
}
QImage QtWebp(const QByteArray& file) {
  return QtDecode(file, "webp");
}

// A sample turned 90 degrees clockwise by the Orientation exiftool writes into it; empty where
// exiftool is missing.
QByteArray TurnedByOrientation(const char* name) {
  QTemporaryDir scratch;
  const QString path = QDir(scratch.path()).filePath(name);
  support::CopySample(QStringLiteral("formats/") + name, path);
  if (!support::HaveExifTool() || !support::ExifToolWrite(path, {"-n", "-IFD0:Orientation=6"})) {
    return {};
  }
  return support::ReadFile(path);
}
QImage TurnedQtTiff(const QByteArray& file) {
  return QtDecode(file, "tiff").transformed(QTransform().rotate(90));
}
QImage TurnedQtWebp(const QByteArray& file) {
  return QtDecode(file, "webp").transformed(QTransform().rotate(90));
}

// IMG_3578's grid and thumbnail share one 'irot' (angle 0): turned a quarter anticlockwise here.
QByteArray TurnedIphoneHeic() {
  QByteArray file = FormatSample("IMG_3578.heic");
  const qsizetype irot = file.indexOf("irot");
  if (irot < 0 || file.indexOf("irot", irot + 1) >= 0) {
    return {};
  }
  file[irot + 4] = 1;
  return file;
}

// A NEF-like raw turned 90 degrees clockwise by its Orientation: IFD0 a small thumbnail, SubIFD 0
// a 320 x 240 JPEG preview, SubIFD 1 the sensor data.
QImage RawPreviewPicture() {
  return support::Pattern(320, 240);
}
QByteArray TurnedRaw() {
  const QByteArray preview = support::Encode(RawPreviewPicture(), "jpeg", 95);
  return support::BuildTiff(
             {{[](const support::TiffLayout& l) {
                auto entries = support::StripImage(l, 0, 16, 12, 1, 2, 1);
                entries.push_back(support::AsciiEntry(support::tag::kMake, "NIKON CORPORATION"));
                entries.push_back(support::Short(support::tag::kOrientation, {6}));
                entries.push_back(support::Long(support::tag::kSubIfds, {l.ifds[1], l.ifds[2]}));
                return entries;
              }},
              {[](const support::TiffLayout& l) {
                return std::vector<support::IfdEntry>{
                    support::Long(support::tag::kNewSubfileType, {1}),
                    support::Short(support::tag::kCompression, {6}),
                    support::Long(support::tag::kJpegInterchangeFormat, {l.blobs[1]}),
                    support::Long(support::tag::kJpegInterchangeFormatLength, {l.blobSizes[1]})};
              }},
              {[](const support::TiffLayout& l) {
                return support::StripImage(l, 2, 320, 240, 34713, 32803, 0);
              }}},
             {QByteArray(16 * 12 * 3, '\x40'), preview, QByteArray(320 * 240 * 2, '\x40')})
      .bytes;
}
// Its preview as Qt's JPEG reader decodes it, turned as the Orientation says.
QImage TurnedRawReference(const QByteArray&) {
  return QtDecode(support::Encode(RawPreviewPicture(), "jpeg", 95), "jpeg")
      .transformed(QTransform().rotate(90));
}

// A CR3's embedded JPEG as exiftool extracts it (-PreviewImage from PRVW, -ThumbnailImage from
// THMB), decoded by Qt's JPEG reader; turned when `quarterTurns` says so.
QImage ExifToolsCr3Jpeg(const QByteArray& file, const char* tag, int quarterTurns = 0) {
  QTemporaryDir scratch;
  const QString path = QDir(scratch.path()).filePath("photo.cr3");
  support::WriteFile(path, file);
  QProcess exiftool;
  exiftool.start(QStringLiteral("exiftool"), {"-b", tag, path});
  exiftool.waitForFinished(60000);
  return QtDecode(exiftool.readAllStandardOutput(), "jpeg")
      .transformed(QTransform().rotate(90 * quarterTurns));
}
// The R6 sample, as it is, turned 90 degrees clockwise by its Orientation (CMT1's, a short in
// place), or without its PRVW box; empty where exiftool, which finds the reference, is missing.
QByteArray Cr3Sample() {
  return support::HaveExifTool() ? FormatSample("Canon-R6-pruned.CR3") : QByteArray();
}
QByteArray TurnedCr3() {
  QByteArray file = Cr3Sample();
  const qsizetype entry = file.indexOf(QByteArray("\x12\x01\x03\x00\x01\x00\x00\x00", 8));
  if (entry < 0) {
    return {};
  }
  file[entry + 8] = 6;
  return file;
}
QByteArray Cr3WithoutPreview() {
  return Cr3Sample().replace("PRVW", "free");  // its thumbnail shows it
}

// LibRaw's own half-size development, which turns the picture by the raw's flip itself.
QImage LibRawDecode(const QByteArray& file) {
  LibRaw raw;
  raw.imgdata.params.half_size = 1;
  if (raw.open_buffer(const_cast<char*>(file.constData()), static_cast<size_t>(file.size())) !=
          LIBRAW_SUCCESS ||
      raw.unpack() != LIBRAW_SUCCESS || raw.dcraw_process() != LIBRAW_SUCCESS) {
    return {};
  }
  int error = 0;
  libraw_processed_image_t* image = raw.dcraw_make_mem_image(&error);
  if (image == nullptr) {
    return {};
  }
  const QImage copy =
      QImage(image->data, image->width, image->height, image->width * 3, QImage::Format_RGB888)
          .copy();
  LibRaw::dcraw_clear_mem(image);
  return copy;
}

// The JPEG a RAF or an RW2 was made from, as Qt's JPEG reader decodes it.
QImage QtFuji(const QByteArray&) {
  return QtDecode(support::ReadFile(support::Sample("Fujifilm_FinePix_E500.jpg")), "jpeg");
}
QImage QtPanasonic(const QByteArray&) {
  return QtDecode(support::ReadFile(support::Sample("Panasonic_DMC-FZ30.jpg")), "jpeg");
}

struct PreviewRow {
  const char* name;
  std::function<QByteArray()> file;
  // The whole picture as its library decodes it, turned as it is to be seen.
  std::function<QImage(const QByteArray&)> reference;
  int pixelRatio;  // the screen's: device pixels a logical one
  double tolerance;
};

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
    // Turned by libheif as the file says, at both ratios: thumbnail and primary image alike.
    {"turnedHeicByItsThumbnail", TurnedIphoneHeic, LibheifDecode, 1, 8},
    {"turnedHeicAtTwiceTheRatio", TurnedIphoneHeic, LibheifDecode, 2, 3},
    {"rawByItsTurnedPreview", TurnedRaw, TurnedRawReference, 1, 3},
    // Qt's readers are asked for the stored pixels; the Orientation turns them.
    {"tiffTurnedByItsOrientation", [] { return TurnedByOrientation("Reagan.tiff"); }, TurnedQtTiff,
     1, 3},
    {"webpTurnedByItsOrientation", [] { return TurnedByOrientation("exiv2-bug1199.webp"); },
     TurnedQtWebp, 1, 3},
    {"rafByItsJpeg", support::SampleRaf, QtFuji, 1, 3},
    {"rw2ByItsJpgFromRaw", support::SampleRw2, QtPanasonic, 1, 3},
    {"cr3ByItsPreview", Cr3Sample,
     [](const QByteArray& f) { return ExifToolsCr3Jpeg(f, "-PreviewImage"); }, 1, 3},
    {"cr3TurnedByItsOrientation", TurnedCr3,
     [](const QByteArray& f) { return ExifToolsCr3Jpeg(f, "-PreviewImage", 1); }, 1, 3},
    {"cr3ByItsThumbnail", Cr3WithoutPreview,
     [](const QByteArray& f) { return ExifToolsCr3Jpeg(f, "-ThumbnailImage"); }, 1, 3},
    // No preview: LibRaw at half size, turned once, by LibRaw.
    {"rawWithoutAPreview", [] { return support::SmallDng(6); }, LibRawDecode, 1, 3},
};

class AnOwnFormatPreview : public testing::TestWithParam<PreviewRow> {};

TEST_P(AnOwnFormatPreview, showsWhatTheFormatsOwnLibraryDecodes) {
  const PreviewRow& row = GetParam();
  const QByteArray file = row.file();
  if (file.isEmpty() && !support::HaveExifTool()) {
    GTEST_SKIP() << "exiftool is not installed (libimage-exiftool-perl)";
  }
  ASSERT_FALSE(file.isEmpty());
  support::MemoryStream stream(file);
  imaging::PhotoFile picture(stream);
  ASSERT_TRUE(picture.GetLastStatus().ok()) << picture.GetLastStatus().detail;
  ASSERT_TRUE(picture.KeepsOwnFormat());

  const QImage reference = row.reference(file);
  ASSERT_FALSE(reference.isNull());
  // The size the window is told is the whole picture's, turned as it is to be seen; a raw developed
  // at half size has its shape.
  EXPECT_EQ(qint64{picture.GetWidth()} * reference.height(),
            qint64{picture.GetHeight()} * reference.width())
      << picture.GetWidth() << " x " << picture.GetHeight() << " shown, the reference "
      << reference.width() << " x " << reference.height();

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
  EXPECT_LE(support::MeanDifference(surface, expected), row.tolerance);
}

INSTANTIATE_TEST_SUITE_P(Formats, AnOwnFormatPreview, testing::ValuesIn(kPreviewRows),
                         [](const testing::TestParamInfo<PreviewRow>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
