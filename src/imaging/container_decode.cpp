// SPDX-License-Identifier: GPL-2.0-or-later
// The pixels of a file kept in its own format, as the window shows them: a HEIF with its own
// transformations applied, a raw's largest JPEG preview decoded as a JPEG file is and turned by
// the file's Orientation (LibRaw at half size where it has none), a TIFF or WebP through its
// library and turned the same way. The batch never comes here.
#include <QByteArray>
#include <memory>
#include <span>
#include <string>

#include "imaging/picture.h"
#include "imaging/pixels/cr3_preview.h"
#include "imaging/pixels/heif_pixels.h"
#include "imaging/pixels/raf_preview.h"
#include "imaging/pixels/raw_pixels.h"
#include "imaging/pixels/tiff_picture.h"
#include "imaging/pixels/tiff_pixels.h"
#include "imaging/pixels/webp_pixels.h"

using imaging::Status;
using imaging::StatusCode;
using imaging::metadata::PhotoContainer;

namespace imaging::detail {
namespace {

std::span<const std::uint8_t> ByteSpan(const QByteArray& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.constData()),
          static_cast<std::size_t>(bytes.size())};
}

QSize Shown(QSize stored, int orientation) {
  return SwapsSides(orientation) ? stored.transposed() : stored;
}

// A raw's embedded JPEG, opened as a JPEG file is: its marker count, its decode budget, the
// 1/8-scale preview decoder. Stored pixels, as the raw's sensor lies.
Status DecodeEmbeddedJpeg(const QByteArray& file, const pixels::EmbeddedJpeg& jpeg,
                          QSize neededStored, QImage& out) {
  Status opened;
  const std::unique_ptr<Picture> preview = Picture::FromSource(
      file.mid(static_cast<qsizetype>(jpeg.offset), static_cast<qsizetype>(jpeg.length)), opened);
  if (!preview) {
    return opened;
  }
  if (preview->format != Format::Jpeg) {
    return {StatusCode::Damaged, "the raw's preview is no JPEG"};
  }
  return preview->DecodeCovering(neededStored, out);
}

Status DecodeTiffBased(const QByteArray& file, const pixels::TiffPicture& tiff, int orientation,
                       QSize needed, QImage& out) {
  const std::span<const std::uint8_t> data = ByteSpan(file);
  QImage stored;
  if (!tiff.raw) {
    if (Status decoded = pixels::DecodeTiffImage(data, stored); !decoded.ok()) {
      return decoded;
    }
    out = Upright(stored, orientation);
    return Status::Ok();
  }
  Status previewStatus = {StatusCode::Damaged, tiff.previewRefused.empty()
                                                   ? std::string("the raw carries no JPEG preview")
                                                   : tiff.previewRefused};
  if (tiff.preview) {
    const QSize neededStored = SwapsSides(orientation) ? needed.transposed() : needed;
    previewStatus = DecodeEmbeddedJpeg(file, *tiff.preview, neededStored, stored);
    if (previewStatus.ok()) {
      out = Upright(stored, orientation);
      return Status::Ok();
    }
  }
  // LibRaw turns what it decodes itself.
  Status developed = pixels::DecodeRawHalfSize(data, out);
  if (!developed.ok()) {
    developed.detail = previewStatus.detail + "; " + developed.detail;
  }
  return developed;
}

}  // namespace

Status Picture::ReadShownSize() {
  if (shownSizeRead) {
    return *shownSizeRead;
  }
  const std::span<const std::uint8_t> data = ByteSpan(bytes);
  QSize size;
  Status read;
  switch (container) {
    case PhotoContainer::Heif:
      read = pixels::ReadHeifSize(data, size);
      break;
    case PhotoContainer::Webp:
      read = pixels::ReadWebpSize(data, size);
      size = Shown(size, Orientation());
      break;
    case PhotoContainer::Raf: {
      pixels::EmbeddedJpeg jpeg;
      read = pixels::ReadRafPreview(data, jpeg);
      size = Shown(jpeg.size, Orientation());
      rafPreview = std::make_shared<pixels::EmbeddedJpeg>(jpeg);
      break;
    }
    case PhotoContainer::Tiff: {
      auto tiff = std::make_shared<pixels::TiffPicture>();
      read = pixels::ReadTiffPicture(data, *tiff);
      size = Shown(tiff->size, Orientation());
      tiffPicture = std::move(tiff);
      break;
    }
    case PhotoContainer::Cr3: {
      // Shown by its JPEG preview alone, turned by the file's Orientation as a raw's is.
      auto tiff = std::make_shared<pixels::TiffPicture>();
      pixels::EmbeddedJpeg preview;
      read = pixels::FindCr3Preview(data, preview);
      tiff->raw = true;
      tiff->size = preview.size;
      tiff->preview = preview;
      size = Shown(preview.size, Orientation());
      tiffPicture = std::move(tiff);
      break;
    }
  }
  if (read.ok() && (!size.isValid() || size.isEmpty())) {
    read = {StatusCode::Damaged, "the file tells no size of its picture"};
  }
  if (read.ok()) {
    stored = size;
  }
  shownSizeRead = read;
  return read;
}

Status Picture::DecodeContainer(QSize needed, QImage& out) {
  const std::span<const std::uint8_t> data = ByteSpan(bytes);
  switch (container) {
    case PhotoContainer::Heif:
      return pixels::DecodeHeif(data, needed, out);
    case PhotoContainer::Webp: {
      const int orientation = Orientation();
      QImage image;
      const QSize neededStored = SwapsSides(orientation) ? needed.transposed() : needed;
      if (Status decoded = pixels::DecodeWebp(data, neededStored, image); !decoded.ok()) {
        return decoded;
      }
      out = Upright(image, orientation);
      return Status::Ok();
    }
    case PhotoContainer::Tiff:
      if (Status read = ReadShownSize(); !read.ok()) {
        return read;
      }
      return DecodeTiffBased(bytes, *tiffPicture, Orientation(), needed, out);
    case PhotoContainer::Raf:
    case PhotoContainer::Cr3: {
      if (Status read = ReadShownSize(); !read.ok()) {
        return read;
      }
      const int orientation = Orientation();
      const pixels::EmbeddedJpeg& preview =
          container == PhotoContainer::Raf ? *rafPreview : *tiffPicture->preview;
      QImage stored;
      const QSize neededStored = SwapsSides(orientation) ? needed.transposed() : needed;
      if (Status decoded = DecodeEmbeddedJpeg(bytes, preview, neededStored, stored);
          !decoded.ok()) {
        return decoded;
      }
      out = Upright(stored, orientation);
      return Status::Ok();
    }
  }
  return {StatusCode::Damaged, "no decoder for the file's format"};
}

}  // namespace imaging::detail
