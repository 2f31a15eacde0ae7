// A source's format from its content and its size from its header, within the layer's limits; its
// Exif read. No pixels are decoded here.
#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <span>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "imaging/metadata/jpeg_metadata_segments.h"
#include "imaging/picture.h"

namespace imaging::detail {
namespace {

// From the content, never from the name.
std::optional<Format> Sniff(const QByteArray& bytes) {
  if (bytes.startsWith("\x89PNG\r\n\x1a\n")) {
    return Format::Png;
  }
  if (bytes.startsWith("\xff\xd8\xff")) {
    return Format::Jpeg;
  }
  if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a")) {
    return Format::Gif;
  }
  if (bytes.startsWith("BM") && bytes.size() >= 26) {
    return Format::Bmp;
  }
  return std::nullopt;
}

// Width and height from a BMP's info header (little-endian; OS/2 core headers have 16-bit ones).
QSize BmpClaimedSize(const QByteArray& bmp) {
  const auto byte = [&](qsizetype at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bmp[at]));
  };
  const auto le16 = [&](qsizetype at) { return byte(at) | byte(at + 1) << 8; };
  const auto le32 = [&](qsizetype at) { return le16(at) | le16(at + 2) << 16; };
  if (bmp.size() < 26) {
    return {};
  }
  if (le32(14) == 12) {
    return QSize(static_cast<int>(le16(18)), static_cast<int>(le16(20)));
  }
  const auto height = static_cast<std::int32_t>(le32(22));
  return QSize(static_cast<int>(static_cast<std::int32_t>(le32(18))),
               height == INT32_MIN ? 0 : std::abs(height));
}

}  // namespace

}  // namespace imaging::detail

using imaging::Status;
using imaging::StatusCode;
using namespace imaging::detail;

std::unique_ptr<TGPImage::Picture> TGPImage::Picture::FromSource(QByteArray bytes, Status& status) {
  const auto format = Sniff(bytes);
  if (!format) {
    status = {StatusCode::NotAPicture, "the data is none of PNG, JPEG, BMP and GIF"};
    return nullptr;
  }
  auto picture = std::make_unique<TGPImage::Picture>();
  picture->bytes = std::move(bytes);
  picture->format = *format;
  {
    QBuffer buffer;
    buffer.setData(picture->bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, QtFormatName(*format));
    QSize size = reader.size();  // the header only
    if (*format == Format::Bmp && size.height() < 0) {
      size.setHeight(-size.height());  // Qt reports a top-down BMP's stored negative height
    }
    if (!size.isValid() || size.isEmpty()) {
      // Qt's BMP reader gives no size for a header that claims more than the data holds; a
      // picture that large must still be called too large rather than damaged.
      const QSize claimed = *format == Format::Bmp ? BmpClaimedSize(picture->bytes) : QSize();
      if (static_cast<qint64>(claimed.width()) * claimed.height() > kMaxPixels) {
        size = claimed;
      } else {
        status = {StatusCode::Damaged, ToStd(reader.errorString())};
        // Qt's JPEG reader says no more than "Unknown error" of a cut or broken segment; our own
        // walk over the segments says which one and where.
        if (*format == Format::Jpeg) {
          std::string reason;
          const std::span<const std::uint8_t> data(
              reinterpret_cast<const std::uint8_t*>(picture->bytes.constData()),
              static_cast<std::size_t>(picture->bytes.size()));
          const auto head = imaging::metadata::ReadJpegHead(data, reason);
          const auto frame = head ? imaging::metadata::FrameSizeOf(data, *head) : std::nullopt;
          if (!head) {
            status = imaging::Failure(StatusCode::Damaged, imaging::Problem::SegmentsDamaged,
                                      reason, reason);
          } else if (frame && (frame->width > imaging::kMaxJpegSide ||
                               frame->height > imaging::kMaxJpegSide)) {
            status = {StatusCode::TooLarge, std::to_string(frame->width) + " x " +
                                                std::to_string(frame->height) +
                                                " pixels: a JPEG decoder takes at most " +
                                                std::to_string(imaging::kMaxJpegSide) + " a side"};
          }
        }
        return nullptr;
      }
    }
    if (static_cast<qint64>(size.width()) * size.height() > kMaxPixels) {
      status = {StatusCode::TooLarge, std::to_string(size.width()) + " x " +
                                          std::to_string(size.height()) + " pixels is more than " +
                                          std::to_string(kMaxPixels) + " pixels"};
      return nullptr;
    }
    picture->stored = size;
  }
  // BMP and GIF carry no Exif; Exiv2 need not understand them.
  if (*format == Format::Jpeg || *format == Format::Png) {
    picture->exifStatus = imaging::detail::ExifStore::Read(picture->bytes, picture->exif);
  }
  status = Status::Ok();
  return picture;
}
