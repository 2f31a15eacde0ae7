// Reading a source: the whole file or stream at once, its format from its content, its size
// from its header, within the layer's limits.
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

Status SourceTooLarge(std::uint64_t size) {
  return {StatusCode::TooLarge, std::to_string(size) + " bytes is more than " +
                                    std::to_string(kMaxSourceBytes) + " bytes"};
}

// A read the system refused, with its reason and its errno.
Status SystemError(const std::string& path, int error) {
  return {StatusCode::ReadFailed, path + ": " + std::generic_category().message(error), error};
}

}  // namespace

Status ReadWholeFile(const std::u16string& filename, QByteArray& bytes) {
  const QByteArray path = QFile::encodeName(QString::fromStdU16String(filename));
  const std::string shown = path.toStdString();
  // Non-blocking, so that opening a FIFO cannot wait for a writer before it is refused below.
  const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return SystemError(shown, errno);
  }
  Status status;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    status = SystemError(shown, errno);
  } else if (S_ISDIR(info.st_mode)) {
    status = SystemError(shown, EISDIR);
  } else if (!S_ISREG(info.st_mode)) {
    // A pipe or a device may never end, or wait for data.
    status = {StatusCode::ReadFailed, shown + ": not a regular file"};
  } else if (info.st_size > kMaxSourceBytes) {
    status = SourceTooLarge(static_cast<std::uint64_t>(info.st_size));
  } else {
    // One read of the whole file; the size is a hint, the file may change meanwhile.
    bytes.resize(std::max<qsizetype>(static_cast<qsizetype>(info.st_size), 0) + 1);
    qsizetype total = 0;
    for (;;) {
      if (total > kMaxSourceBytes) {
        status = SourceTooLarge(static_cast<std::uint64_t>(total));
        break;
      }
      if (total == bytes.size()) {
        bytes.resize(std::min(bytes.size() * 2, kMaxSourceBytes + 1));
      }
      const ssize_t got =
          ::read(fd, bytes.data() + total, static_cast<std::size_t>(bytes.size() - total));
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got < 0) {
        status = SystemError(shown, errno);
        break;
      }
      if (got == 0) {
        break;
      }
      total += got;
    }
    bytes.resize(total);
  }
  ::close(fd);
  return status;
}

Status ReadWholeStream(platform::IStream& stream, QByteArray& bytes) {
  if (stream.Size() > static_cast<std::uint64_t>(kMaxSourceBytes)) {
    return SourceTooLarge(stream.Size());
  }
  const std::uint64_t position = stream.Position();
  stream.Seek(0);
  bytes.resize(static_cast<qsizetype>(stream.Size()));
  qsizetype total = 0;
  while (total < bytes.size()) {
    const std::size_t got =
        stream.Read(bytes.data() + total, static_cast<std::size_t>(bytes.size() - total));
    if (got == 0) {
      break;
    }
    total += static_cast<qsizetype>(got);
  }
  bytes.resize(total);
  stream.Seek(position);
  return Status::Ok();
}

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
