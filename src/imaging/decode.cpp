// SPDX-License-Identifier: GPL-2.0-or-later
// Decoding pixels: a PNG, BMP or GIF once at full size, a JPEG at the DCT scale a drawing needs;
// the Exif orientation applied to what is shown.
#include <QBuffer>
#include <QImageReader>
#include <QTransform>
#include <algorithm>
#include <optional>
#include <span>
#include <string>

#include "imaging/formats/png_file.h"
#include "imaging/picture.h"
#include "imaging/preview/preview_decoder.h"

using imaging::Status;
using imaging::StatusCode;

namespace imaging::detail {

const char* QtFormatName(Format format) {
  switch (format) {
    case Format::Png:
      return "png";
    case Format::Jpeg:
      return "jpeg";
    case Format::Bmp:
      return "bmp";
    case Format::Gif:
      return "gif";
    case Format::Container:
      return "";
  }
  return "";
}

bool SwapsSides(int orientation) {
  return orientation >= 5 && orientation <= 8;
}

QImage Upright(const QImage& stored, int orientation) {
  switch (orientation) {
    case 2:
      return stored.mirrored(true, false);
    case 3:
      return stored.mirrored(true, true);
    case 4:
      return stored.mirrored(false, true);
    case 5:
      return stored.mirrored(false, true).transformed(QTransform().rotate(90));
    case 6:
      return stored.transformed(QTransform().rotate(90));
    case 7:
      return stored.mirrored(true, false).transformed(QTransform().rotate(90));
    case 8:
      return stored.transformed(QTransform().rotate(270));
    default:
      return stored;
  }
}

int JpegScaleEighths(QSize stored, QSize wanted) {
  const qint64 w = stored.width();
  const qint64 h = stored.height();
  const qint64 wantW = std::min<qint64>(wanted.width(), w);
  const qint64 wantH = std::min<qint64>(wanted.height(), h);
  for (const int eighths : {1, 2, 4}) {
    // libjpeg rounds a scaled size up; the rounded-down one is what must still cover.
    const qint64 sw = w * eighths / 8;
    const qint64 sh = h * eighths / 8;
    if (sw >= wantW && sh >= wantH && sw > 0 && sh > 0) {
      return eighths;
    }
  }
  return 8;
}

}  // namespace imaging::detail

using namespace imaging::detail;

Status Picture::Missing(std::uint32_t tag) const {
  if (!exifStatus.ok()) {
    return {StatusCode::Damaged, "the picture's Exif could not be read: " + exifStatus.detail};
  }
  return {StatusCode::PropertyNotFound, "no property " + std::to_string(tag)};
}

Status Picture::FullDecode() {
  if (!decoded.isNull()) {
    return Status::Ok();
  }
  if (format == Format::Container) {
    return {StatusCode::EncodeFailed, "a file edited in its own format has no pixels decoded"};
  }
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                           static_cast<std::size_t>(bytes.size()));
  const std::optional<PngHead> png =
      format == Format::Png ? ReadPngHead(data) : std::optional<PngHead>();
  QImage image;
  std::string error;
  if (png && png->bitDepth == 16) {
    // Qt's reader would hold 8 bytes a pixel where the preview and the JPEG take 8 bits a channel.
    if (DecodePngAt8Bits(bytes, image, error)) {
      decoded = std::move(image);
      return Status::Ok();
    }
  } else {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, QtFormatName(format));
    reader.setAutoTransform(false);
    if (reader.read(&image)) {
      decoded = std::move(image);
      return Status::Ok();
    }
    error = ToStd(reader.errorString());
  }
  // libpng and Qt say "Read Error" or "Unable to read image data" of a cut stream.
  if (png && !PngPixelDataWhole(data, *png)) {
    return imaging::Failure(StatusCode::Damaged, imaging::Problem::PixelsCut, "PNG",
                            "the PNG's compressed pixels end before its rows do: " + error);
  }
  return {StatusCode::Damaged, error};
}

Status Picture::DecodeCovering(QSize needed, QImage& out) {
  if (format == Format::Container) {
    return DecodeContainer(needed, out);
  }
  if (format != Format::Jpeg) {
    Status status = FullDecode();
    out = decoded;
    return status;
  }
  // Asking for the rounded-down size makes Qt pick that scale (and at most trim a pixel), where
  // the rounded-up one can make it decode at twice the size.
  const int eighths = JpegScaleEighths(stored, needed);
  const QSize scaled(static_cast<int>(qint64{stored.width()} * eighths / 8),
                     static_cast<int>(qint64{stored.height()} * eighths / 8));
  // At 1/8 the preview decoder gives the reader's pixels without a full entropy decode, when it
  // covers the file; otherwise the reader decodes it.
  if (eighths == 1 && PreviewDecoderScope::Threads() != PreviewDecoderScope::kGeneralDecoder) {
    DecodedPreview preview =
        DecodePreview(QByteArrayView(bytes), scaled, PreviewDecoderScope::Threads());
    if (!preview.image.isNull()) {
      out = std::move(preview.image);
      return Status::Ok();
    }
  }
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "jpeg");
  reader.setAutoTransform(false);
  if (eighths < 8) {
    reader.setScaledSize(scaled);
  }
  if (!reader.read(&out)) {
    return {StatusCode::Damaged, ToStd(reader.errorString())};
  }
  return Status::Ok();
}
