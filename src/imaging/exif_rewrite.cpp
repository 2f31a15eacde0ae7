// Writing a JPEG's metadata through Exiv2: only its head segments where they are laid out as
// expected, the compressed data joined on unread; the whole file otherwise.

#include <algorithm>
#include <memory>
#include <optional>

#include "imaging/exif_internal.h"
#include "imaging/jpeg_segments.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace imaging::detail {
namespace {

// Exiv2 rewrites a JPEG's segments in one pass and copies everything from the first SOS marker on
// (or from an earlier marker, once nothing is left to change) as it was. So it needs the segments
// and only a little of the compressed data: enough that every read past the last segment (Exiv2
// reads 36 bytes ahead) sees the file's own bytes.
constexpr qsizetype kScanBytesGiven = 4096;

// Exiv2's rewrite of the JPEG `jpeg` with `metadata`, whole; its XMP and IPTC only where they
// changed. Throws what Exiv2 throws.
Status Rewrite(QByteArrayView jpeg, const Metadata& metadata, bool xmpChanged, bool iptcChanged,
               QByteArray& out) {
  Exiv2::Image::AutoPtr opened = Exiv2::ImageFactory::open(
      reinterpret_cast<const Exiv2::byte*>(jpeg.data()), static_cast<long>(jpeg.size()));
  std::unique_ptr<Exiv2::Image> image(opened.release());
  if (image->imageType() != Exiv2::ImageType::jpeg) {
    return {StatusCode::EncodeFailed, "writing Exif: the data is not JPEG"};
  }
  // Reading first keeps the segments we do not change (ICC, IPTC, comments); an unchanged XMP
  // packet is written back as it was rather than re-serialised.
  image->readMetadata();
  image->setExifData(metadata.exif);
  if (iptcChanged) {
    image->setIptcData(metadata.iptc);
  }
  if (xmpChanged) {
    image->setXmpData(metadata.xmp);
    image->writeXmpFromPacket(false);
  } else {
    image->writeXmpFromPacket(true);
  }
  image->writeMetadata();
  Exiv2::BasicIo& io = image->io();
  const long size = io.size();
  if (io.open() != 0) {
    return {StatusCode::EncodeFailed, "writing Exif: the result cannot be read"};
  }
  Exiv2::DataBuf result = io.read(size);
  io.close();
  if (result.size_ != size) {
    return {StatusCode::EncodeFailed, "writing Exif: the result is short"};
  }
  out = QByteArray(reinterpret_cast<const char*>(result.pData_), result.size_);
  return Status::Ok();
}

}  // namespace

Status RewriteJpeg(const QByteArray& jpeg, const ExifStore::Data& data, QByteArray& written,
                   Encoded& out) {
  bool joined = false;
  if (const std::optional<qsizetype> scan = FirstScan(jpeg)) {
    const qsizetype given = std::min(jpeg.size() - *scan, kScanBytesGiven);
    const Status rewritten =
        StatusFromExiv2Errors(StatusCode::EncodeFailed, "writing Exif", [&]() -> Status {
          return Rewrite(QByteArrayView(jpeg).first(*scan + given), data, data.xmpChanged,
                         data.iptcChanged, written);
        });
    // Exiv2 must have copied the compressed data it was given to the end, right at the first SOS
    // marker of its result; the rest of the source is joined on there.
    const qsizetype join = written.size() - given;
    joined = rewritten.ok() && join >= 0 &&
             QByteArrayView(written).sliced(join) == QByteArrayView(jpeg).sliced(*scan, given) &&
             FirstScan(written) == join;
    if (joined) {
      out.head = written.first(join);
      out.source = jpeg;
      out.tailFrom = *scan;
    }
  }
  if (!joined) {
    // Segments that are not laid out as expected, or a failure that must be Exiv2's own verdict on
    // the whole file: Exiv2 copies the whole file itself.
    const Status rewritten =
        StatusFromExiv2Errors(StatusCode::EncodeFailed, "writing Exif", [&]() -> Status {
          return Rewrite(QByteArrayView(jpeg), data, data.xmpChanged, data.iptcChanged, written);
        });
    if (!rewritten.ok()) {
      return rewritten;
    }
    out = Encoded::Whole(written);
  }

  return Status::Ok();
}

}  // namespace imaging::detail

#pragma GCC diagnostic pop
