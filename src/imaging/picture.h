// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Internal to the imaging layer: the state of a decoded picture, shared by the files that read a
// source (source_read.cpp), decode its pixels (decode.cpp), encode it (encode.cpp), draw it
// (draw.cpp) and the TGPImage facade (imaging.cpp). It knows nothing of the facade above it.

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "imaging/encoded.h"
#include "imaging/limits.h"
#include "imaging/metadata/exif_store.h"
#include "imaging/metadata/photo_container.h"
#include "imaging/status.h"
#include "photo/property_item.h"
#include "platform/stream.h"

namespace imaging::pixels {
struct TiffPicture;
struct EmbeddedJpeg;
}  // namespace imaging::pixels

namespace imaging::detail {

// Container: a TIFF-based, HEIF or WebP file whose metadata is edited in its own format; its pixels
// are never decoded.
enum class Format { Png, Jpeg, Bmp, Gif, Container };

// No image Qt's reader allocates may pass the decode budget, which the open has checked already
// (decode_budget.h): this is the same limit, held by Qt for a header the open misread.
constexpr int kAllocationLimitMb = static_cast<int>(kDecodeBudgetBytes >> 20);

// The working copy of a PNG, BMP or GIF is this one encoding; every later save rewrites only its
// metadata. Quality 90 keeps that single generation visually lossless at about half the size of
// quality 100.
constexpr int kJpegQuality = 90;

const char* QtFormatName(Format format);

inline std::string ToStd(const QString& text) {
  return text.toStdString();
}

bool SwapsSides(int orientation);
// The stored pixels turned as Exif Orientation says they are to be seen.
QImage Upright(const QImage& stored, int orientation);

// The layer answers with statuses: memory running out, a size a container refuses, or a caller's
// stream throwing ends the operation with a status instead of escaping into the window.
template <class Operation>
Status StatusFromExceptions(StatusCode failure, const char* what, Operation&& operation) {
  try {
    return operation();
  } catch (const std::bad_alloc&) {
    return {StatusCode::TooLarge, std::string(what) + ": out of memory"};
  } catch (const std::length_error& error) {
    return {StatusCode::TooLarge, std::string(what) + ": " + error.what()};
  } catch (const std::exception& error) {
    return {failure, std::string(what) + ": " + error.what()};
  }
}

inline Status NoPictureStatus() {
  return {StatusCode::NoPicture, "the picture could not be decoded"};
}

// The DCT scale, in eighths (1, 2, 4 or 8), that a JPEG of `stored` pixels is decoded at to give at
// least `wanted` pixels: the smallest that covers it, 8 (full size) where none smaller does.
int JpegScaleEighths(QSize stored, QSize wanted);

// A source held whole, and what the facade (TGPImage) knows of it.
struct Picture {
  QByteArray bytes;  // the source, whole
  Format format = Format::Jpeg;
  QSize stored;  // as stored, before the orientation
  imaging::detail::ExifStore exif;
  imaging::Status exifStatus;  // why the Exif could not be read, if it could not
  bool exifChanged = false;
  QImage decoded;  // a PNG, BMP or GIF decoded once, shared by drawing and encoding
  metadata::PhotoContainer container = metadata::PhotoContainer::Tiff;  // for Format::Container
  std::optional<imaging::Status> shownSizeRead;
  // A TIFF-based file's IFDs as ReadShownSize walked them, for the decode that follows.
  std::shared_ptr<const imaging::pixels::TiffPicture> tiffPicture;  // ReadShownSize's answer
  std::shared_ptr<const imaging::pixels::EmbeddedJpeg> rafPreview;  // the same for a RAF

  // Sniffs the format, reads the size from the header and the Exif; no pixels. Null, with the
  // reason in `status`, for data that is no picture we open.
  static std::unique_ptr<Picture> FromSource(QByteArray bytes, imaging::Status& status);
  // A TIFF-based, HEIF or WebP file with its metadata read and no pixels; null, with the reason,
  // for any other data, or a known format whose layout is not edited.
  static std::unique_ptr<Picture> FromContainer(QByteArray bytes,
                                                const metadata::ContainerSniff& sniff,
                                                imaging::Status& status);

  int Orientation() const { return exif.Orientation(); }
  // What the drawing still turns: a file kept in its own format is decoded as it is shown.
  int DrawnOrientation() const { return format == Format::Container ? 1 : Orientation(); }
  // For Format::Container: the size as shown, read from the file's header on first use, since
  // the batch, which never decodes such a file, must not be refused for a header it needs not.
  imaging::Status ReadShownSize();
  // A tag the picture does not hold: absent, unless its Exif could not be read at all.
  imaging::Status Missing(std::uint32_t tag) const;

  imaging::Status FullDecode();
  // A file kept in its own format, as shown (container_decode.cpp): a HEIF through libheif, a
  // raw through its largest JPEG preview or LibRaw, a TIFF or WebP through its library.
  imaging::Status DecodeContainer(QSize needed, QImage& out);
  // The pixels at no less than `needed` where the source has that many, in the orientation
  // DrawnOrientation() still turns; a JPEG is decoded at the smallest DCT scale that covers it.
  imaging::Status DecodeCovering(QSize needed, QImage& out);

  imaging::Status EncodeJpeg(imaging::detail::Encoded& out);
};

}  // namespace imaging::detail
