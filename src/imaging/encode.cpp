// SPDX-License-Identifier: GPL-2.0-or-later
// Encoding a picture as JPEG: a JPEG source keeps its compressed data and gets its metadata
// rewritten; any other source is encoded once, flattened onto white.
#include <QBuffer>
#include <QColorSpace>
#include <QImageWriter>
#include <QPainter>

#include "imaging/picture.h"

using imaging::Status;
using imaging::StatusCode;
using namespace imaging::detail;

Status Picture::EncodeJpeg(Encoded& out) {
  if (format == Format::Container) {
    return {StatusCode::EncodeFailed, "a TIFF-based, HEIF or WebP file keeps its own format"};
  }
  if (format == Format::Jpeg && !exifChanged) {
    out = Encoded::Whole(bytes);  // nothing to rewrite: the source as it is
    return Status::Ok();
  }
  if (format == Format::Jpeg) {
    // Exiv2 cannot rewrite the Exif it could not read; the items set since would replace it.
    if (!exifStatus.ok()) {
      return {StatusCode::EncodeFailed,
              "the picture's Exif could not be read: " + exifStatus.detail};
    }
    return exif.WriteInto(bytes, ExifOrigin::Source, out);
  }
  // A new encoding carries the items the picture holds; Exif that could not be read is no item.
  if (Status status = FullDecode(); !status.ok()) {
    status.detail = "the pixels cannot be decoded: " + status.detail;  // its problem stands
    return status;
  }
  // Transparent areas become the white the preview shows them on. An opaque RGB32 picture is
  // already what that would give; copying it would double the memory of a large one.
  QImage flat = decoded;
  if (decoded.format() != QImage::Format_RGB32) {
    flat = QImage(decoded.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    {
      QPainter painter(&flat);
      painter.drawImage(0, 0, decoded);
    }
    flat.setColorSpace(decoded.colorSpace());
  }
  QByteArray encoded;
  QBuffer buffer(&encoded);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(kJpegQuality);
  if (!writer.write(flat)) {
    return {StatusCode::EncodeFailed, ToStd(writer.errorString())};
  }
  buffer.close();
  if (exif.Empty()) {
    out = Encoded::Whole(std::move(encoded));
    return Status::Ok();
  }
  return exif.WriteInto(encoded, ExifOrigin::Picture, out);
}
