// SPDX-License-Identifier: GPL-2.0-or-later
// A source's format from its content and its size from its header, within the layer's limits; its
// Exif read. No pixels are decoded here.
#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <span>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "imaging/formats/bmp_header.h"
#include "imaging/formats/decode_budget.h"
#include "imaging/formats/gif_file.h"
#include "imaging/formats/jpeg_marker_census.h"
#include "imaging/formats/png_file.h"
#include "imaging/limits.h"
#include "imaging/metadata/jpeg/jpeg_metadata_segments.h"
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

// What a header says before any pixel is decoded: the size, the memory the decode takes and
// whether the data holds every pixel.
struct HeaderFacts {
  Status absurd;           // a header value no picture can have
  QSize size;              // as the header claims it; invalid where it was not read
  std::uint64_t need = 0;  // bytes; 0 where the header was not read
  Status cut;              // PixelsCut where the data ends before the pixels do
};

Status PixelsCut(const char* format, const char* what) {
  return imaging::Failure(StatusCode::Damaged, imaging::Problem::PixelsCut, format, what);
}

HeaderFacts ReadHeaderFacts(Format format, std::span<const std::uint8_t> data) {
  HeaderFacts facts;
  switch (format) {
    case Format::Bmp: {
      BmpHeader header;
      facts.absurd = ReadBmpHeader(data, header);
      if (facts.absurd.ok()) {
        facts.size = QSize(static_cast<int>(header.width), static_cast<int>(header.Rows()));
        facts.need = BmpDecodeBytes(header);
        facts.cut = CheckBmpPixelsWhole(data, header);
      }
      break;
    }
    case Format::Png:
      if (const auto head = ReadPngHead(data)) {
        if (head->width <= INT_MAX && head->height <= INT_MAX) {
          facts.size = QSize(static_cast<int>(head->width), static_cast<int>(head->height));
          facts.need = PngDecodeBytes(*head);
        }
        if (!head->reachesEnd) {
          facts.cut = PixelsCut("PNG", "the PNG's data ends before its IEND chunk");
        }
      }
      break;
    case Format::Gif:
      if (GifHead head; ReadGifHead(data, head)) {
        facts.size = QSize(static_cast<int>(head.screenWidth), static_cast<int>(head.screenHeight));
        facts.need = GifDecodeBytes(head);
        if (!head.firstFrameWhole) {
          facts.cut = PixelsCut("GIF", "the GIF's data or codes end before its first frame does");
        }
      }
      break;
    case Format::Container:
      break;
    case Format::Jpeg: {
      std::string reason;
      const auto head = imaging::metadata::ReadJpegHead(data, reason);
      const auto frame = head ? imaging::metadata::FrameSizeOf(data, *head) : std::nullopt;
      if (frame) {
        facts.size = QSize(static_cast<int>(frame->width), static_cast<int>(frame->height));
        facts.need = JpegDecodeBytes(frame->width, frame->height, data, head);
      }
      break;
    }
  }
  return facts;
}

}  // namespace

}  // namespace imaging::detail

using imaging::Status;
using imaging::StatusCode;
using namespace imaging::detail;

std::unique_ptr<Picture> Picture::FromSource(QByteArray bytes, Status& status) {
  const auto format = Sniff(bytes);
  if (!format) {
    status = {StatusCode::NotAPicture, "the data is none of PNG, JPEG, BMP and GIF"};
    return nullptr;
  }
  auto picture = std::make_unique<Picture>();
  picture->bytes = std::move(bytes);
  picture->format = *format;
  const std::span<const std::uint8_t> data(
      reinterpret_cast<const std::uint8_t*>(picture->bytes.constData()),
      static_cast<std::size_t>(picture->bytes.size()));
  // A JPEG built to make the decoder pass over it thousands of times is refused before any
  // reader sees it.
  if (*format == Format::Jpeg) {
    if (Status counted = CountJpegMarkers(data); !counted.ok()) {
      status = counted;
      return nullptr;
    }
  }
  const HeaderFacts facts = ReadHeaderFacts(*format, data);
  if (!facts.absurd.ok()) {
    status = facts.absurd;
    return nullptr;
  }
  QSize size;
  QString readerError;
  {
    QBuffer buffer;
    buffer.setData(picture->bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, QtFormatName(*format));
    size = reader.size();  // the header only
    readerError = reader.errorString();
  }
  if (*format == Format::Bmp && size.height() < 0) {
    size.setHeight(-size.height());  // Qt reports a top-down BMP's stored negative height
  }
  const bool readable = size.isValid() && !size.isEmpty();
  // Refused before any pixel is decoded. Qt's readers give no size for some headers that claim
  // more than the data holds: such a picture is still called too large rather than damaged.
  const QSize judged = readable ? size : facts.size;
  if (judged.isValid() && !judged.isEmpty()) {
    const std::uint64_t pixels =
        static_cast<std::uint64_t>(judged.width()) * static_cast<std::uint64_t>(judged.height());
    const std::uint64_t need = facts.need != 0 ? facts.need : pixels * 4;
    if (Status fits = JudgeDecodeNeed(judged, need, data.size()); !fits.ok()) {
      status = fits;
      return nullptr;
    }
  }
  if (!readable) {
    status = {StatusCode::Damaged, ToStd(readerError)};
    // Qt's JPEG reader says no more than "Unknown error" of a cut or broken segment; our own
    // walk over the segments says which one and where.
    if (*format == Format::Jpeg) {
      std::string reason;
      const auto head = imaging::metadata::ReadJpegHead(data, reason);
      const auto frame = head ? imaging::metadata::FrameSizeOf(data, *head) : std::nullopt;
      if (!head) {
        status = imaging::Failure(StatusCode::Damaged, imaging::Problem::SegmentsDamaged, reason,
                                  reason);
      } else if (frame &&
                 (frame->width > imaging::kMaxJpegSide || frame->height > imaging::kMaxJpegSide)) {
        const std::string size =
            std::to_string(frame->width) + " x " + std::to_string(frame->height);
        status = imaging::Failure(StatusCode::TooLarge, imaging::Problem::SideTooLong, size,
                                  size + " pixels: a JPEG decoder takes at most " +
                                      std::to_string(imaging::kMaxJpegSide) + " a side");
      }
    }
    return nullptr;
  }
  if (!facts.cut.ok()) {
    status = facts.cut;  // Qt's readers would paint the missing rows black and call it a success
    return nullptr;
  }
  picture->stored = size;
  // BMP and GIF carry no Exif; Exiv2 need not understand them.
  if (*format == Format::Jpeg || *format == Format::Png) {
    picture->exifStatus = imaging::detail::ExifStore::Read(picture->bytes, picture->exif);
  }
  status = Status::Ok();
  return picture;
}

std::unique_ptr<Picture> Picture::FromContainer(QByteArray bytes,
                                                const imaging::metadata::ContainerSniff& sniff,
                                                Status& status) {
  if (!sniff.kind) {
    status = sniff.refused.empty()
                 ? Status{StatusCode::NotAPicture, "the data is none of TIFF, HEIF and WebP"}
                 : imaging::Failure(StatusCode::NotAPicture, imaging::Problem::FormatNotEdited,
                                    sniff.format, sniff.refused);
    return nullptr;
  }
  auto picture = std::make_unique<Picture>();
  picture->bytes = std::move(bytes);
  picture->format = Format::Container;
  picture->container = *sniff.kind;
  picture->exifStatus =
      imaging::detail::ExifStore::Read(picture->bytes, picture->exif, picture->container);
  status = Status::Ok();
  return picture;
}
