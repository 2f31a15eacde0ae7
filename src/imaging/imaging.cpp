#include "imaging/imaging.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QString>
#include <QTransform>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "imaging/dc_preview.h"
#include "imaging/exif_store.h"
#include "imaging/file_write.h"

using imaging::Status;
using imaging::StatusCode;

namespace {

enum class Format { Png, Jpeg, Bmp, Gif };

// 16384 x 16384 (268 MP) covers every camera and most stitched panoramas; a 16-bit decode of it
// (8 bytes a pixel) still fits the allocation limit below. Larger claims are refused unread.
constexpr qint64 kMaxPixels = 16384LL * 16384LL;
constexpr int kAllocationLimitMb = static_cast<int>(kMaxPixels * 8 / (1024 * 1024)) + 64;

// A source is held whole in memory. 2 GiB is twice an uncompressed 32-bit BMP at the pixel limit
// and far more than any JPEG or PNG of that size; a larger one is refused before it is read.
constexpr qint64 kMaxSourceBytes = qint64{2} << 30;

// The working copy of a PNG, BMP or GIF is this one encoding; every later save rewrites only its
// metadata. Quality 90 keeps that single generation visually lossless at about half the size of
// quality 100.
constexpr int kJpegQuality = 90;

constexpr CLSID kJpegEncoderClsid{{0x6a, 0x70, 0x65, 0x67, 0x2d, 0x70, 0x70, 0x11, 0x9e, 0x4d, 0x53,
                                   0x0c, 0x7a, 0x21, 0xb8, 0x01}};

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
  }
  return "";
}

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

std::string ToStd(const QString& text) {
  return text.toStdString();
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

bool SwapsSides(int orientation) {
  return orientation >= 5 && orientation <= 8;
}

// The stored pixels turned as Exif Orientation says they are to be seen.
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

// The layer answers with statuses: memory running out, a size a container refuses, or a caller's
// stream throwing ends the operation with a status instead of escaping into the window.
template <class Operation>
Status Guarded(StatusCode failure, const char* what, Operation&& operation) {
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

Status SourceTooLarge(std::uint64_t size) {
  return {StatusCode::TooLarge, std::to_string(size) + " bytes is more than " +
                                    std::to_string(kMaxSourceBytes) + " bytes"};
}

Status NoPictureStatus() {
  return {StatusCode::NoPicture, "the picture could not be decoded"};
}

Status ReadWholeFile(const std::u16string& filename, QByteArray& bytes) {
  const QByteArray path = QFile::encodeName(QString::fromStdU16String(filename));
  const std::string shown = path.toStdString();
  // Non-blocking, so that opening a FIFO cannot wait for a writer before it is refused below.
  const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return {StatusCode::ReadFailed, shown + ": " + std::generic_category().message(errno)};
  }
  Status status;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    status = {StatusCode::ReadFailed, shown + ": " + std::generic_category().message(errno)};
  } else if (S_ISDIR(info.st_mode)) {
    status = {StatusCode::ReadFailed, shown + ": " + std::generic_category().message(EISDIR)};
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
        status = {StatusCode::ReadFailed, shown + ": " + std::generic_category().message(errno)};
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

}  // namespace

struct TGPImage::Picture {
  QByteArray bytes;  // the source, whole
  Format format = Format::Jpeg;
  QSize stored;  // as stored, before the orientation
  imaging::detail::ExifStore exif;
  std::optional<OwnedPropertyItem> originalMake;
  Status exifStatus;  // why the Exif could not be read, if it could not
  bool exifChanged = false;
  QImage decoded;  // a PNG, BMP or GIF decoded once, shared by drawing and encoding

  int Orientation() const { return exif.Orientation(); }

  // A tag the picture does not hold: absent, unless its Exif could not be read at all.
  Status Missing(std::uint32_t tag) const {
    if (!exifStatus.ok()) {
      return {StatusCode::Damaged, "the picture's Exif could not be read: " + exifStatus.detail};
    }
    return {StatusCode::PropertyNotFound, "no property " + std::to_string(tag)};
  }

  Status FullDecode() {
    if (!decoded.isNull()) {
      return Status::Ok();
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, QtFormatName(format));
    reader.setAutoTransform(false);
    QImage image;
    if (!reader.read(&image)) {
      return {StatusCode::Damaged, ToStd(reader.errorString())};
    }
    decoded = std::move(image);
    return Status::Ok();
  }

  // The stored pixels at no less than `needed` (stored orientation) where the source has that
  // many; a JPEG is decoded at the smallest DCT scale that covers it.
  Status DecodeCovering(QSize needed, QImage& out) {
    if (format != Format::Jpeg) {
      Status status = FullDecode();
      out = decoded;
      return status;
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setAutoTransform(false);
    const qint64 w = stored.width();
    const qint64 h = stored.height();
    const qint64 wantW = std::min<qint64>(needed.width(), w);
    const qint64 wantH = std::min<qint64>(needed.height(), h);
    // libjpeg scales by M/8 and rounds up; asking for the rounded-down size makes Qt pick that M
    // (and at most trim a pixel), where the rounded-up one can make it decode at twice the size.
    for (qint64 eighths : {1, 2, 4}) {
      const qint64 sw = w * eighths / 8;
      const qint64 sh = h * eighths / 8;
      if (sw >= wantW && sh >= wantH && sw > 0 && sh > 0) {
        const QSize scaled(static_cast<int>(sw), static_cast<int>(sh));
        // At 1/8 the preview decoder gives the reader's pixels without a full entropy decode,
        // when it covers the file; otherwise the reader decodes it.
        using imaging::detail::PreviewDecoderScope;
        if (eighths == 1 &&
            PreviewDecoderScope::Threads() != PreviewDecoderScope::kGeneralDecoder) {
          imaging::detail::EighthScalePreview preview = imaging::detail::DecodeEighthScale(
              QByteArrayView(bytes), scaled, PreviewDecoderScope::Threads());
          if (!preview.image.isNull()) {
            out = std::move(preview.image);
            return Status::Ok();
          }
        }
        reader.setScaledSize(scaled);
        break;
      }
    }
    if (!reader.read(&out)) {
      return {StatusCode::Damaged, ToStd(reader.errorString())};
    }
    return Status::Ok();
  }

  Status EncodeJpeg(imaging::detail::Encoded& out) {
    if (format == Format::Jpeg && !exifChanged) {
      out = imaging::detail::Encoded::Whole(bytes);  // nothing to rewrite: the source as it is
      return Status::Ok();
    }
    const OwnedPropertyItem* make = originalMake ? &*originalMake : nullptr;
    if (format == Format::Jpeg) {
      // Exiv2 cannot rewrite the Exif it could not read; the items set since would replace it.
      if (!exifStatus.ok()) {
        return {StatusCode::EncodeFailed,
                "the picture's Exif could not be read: " + exifStatus.detail};
      }
      return exif.WriteInto(bytes, make, out);
    }
    // A new encoding carries the items the picture holds; Exif that could not be read is no item.
    if (Status status = FullDecode(); !status.ok()) {
      return {StatusCode::Damaged, "the pixels cannot be decoded: " + status.detail};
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
      out = imaging::detail::Encoded::Whole(std::move(encoded));
      return Status::Ok();
    }
    return exif.WriteInto(encoded, make, out);
  }
};

namespace {

std::unique_ptr<TGPImage::Picture> Decode(QByteArray bytes, Status& status) {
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
  picture->originalMake = picture->exif.Find(0x010f);
  status = Status::Ok();
  return picture;
}

}  // namespace

// --- encoders ---------------------------------------------------------------------------------

const std::vector<ImageCodecInfo>& ImageEncoders() {
  static const std::vector<ImageCodecInfo> encoders{
      {kJpegEncoderClsid, u"JPEG", u"image/jpeg", u"*.JPG;*.JPEG;*.JPE;*.JFIF"},
  };
  return encoders;
}

int FindEncoderByMimeType(std::u16string_view mimeType, CLSID& clsid) {
  const auto& encoders = ImageEncoders();
  for (std::size_t i = 0; i < encoders.size(); ++i) {
    if (encoders[i].MimeType == mimeType) {
      clsid = encoders[i].Clsid;
      return static_cast<int>(i);
    }
  }
  return -1;
}

// --- session ----------------------------------------------------------------------------------

ImagingSession::ImagingSession() {
  QImageReader::setAllocationLimit(kAllocationLimitMb);
  imaging::detail::StartExiv2();
}

ImagingSession::~ImagingSession() {
  imaging::detail::StopExiv2();
}

// --- pictures ---------------------------------------------------------------------------------

TGPImage::TGPImage() = default;
TGPImage::~TGPImage() = default;

Status TGPImage::GetLastStatus() const {
  return lastStatus_;
}

std::uint32_t TGPImage::GetWidth() {
  if (!picture_) {
    lastStatus_ = NoPictureStatus();
    return 0;
  }
  lastStatus_ = Status::Ok();
  const QSize& s = picture_->stored;
  return static_cast<std::uint32_t>(SwapsSides(picture_->Orientation()) ? s.height() : s.width());
}

std::uint32_t TGPImage::GetHeight() {
  if (!picture_) {
    lastStatus_ = NoPictureStatus();
    return 0;
  }
  lastStatus_ = Status::Ok();
  const QSize& s = picture_->stored;
  return static_cast<std::uint32_t>(SwapsSides(picture_->Orientation()) ? s.width() : s.height());
}

std::uint32_t TGPImage::GetPropertyItemSize(std::uint32_t propId) {
  if (!picture_) {
    lastStatus_ = NoPictureStatus();
    return 0;
  }
  const auto item = picture_->exif.Find(propId);
  if (!item) {
    lastStatus_ = picture_->Missing(propId);
    return 0;
  }
  lastStatus_ = Status::Ok();
  return static_cast<std::uint32_t>(sizeof(PropertyItem) + item->bytes().size());
}

Status TGPImage::GetPropertyItem(std::uint32_t propId, std::uint32_t propSize,
                                 PropertyItem* buffer) {
  if (!picture_) {
    return lastStatus_ = NoPictureStatus();
  }
  if (buffer == nullptr) {
    return lastStatus_ = {StatusCode::InvalidParameter, "no buffer"};
  }
  const auto item = picture_->exif.Find(propId);
  if (!item) {
    return lastStatus_ = picture_->Missing(propId);
  }
  const std::size_t needed = sizeof(PropertyItem) + item->bytes().size();
  if (propSize < needed) {
    return lastStatus_ = {StatusCode::InvalidParameter, "a buffer of " + std::to_string(propSize) +
                                                            " bytes is smaller than " +
                                                            std::to_string(needed)};
  }
  auto* value = reinterpret_cast<std::uint8_t*>(buffer) + sizeof(PropertyItem);
  *buffer = item->item();
  buffer->value = value;
  if (!item->bytes().empty()) {
    std::memcpy(value, item->bytes().data(), item->bytes().size());
  }
  return lastStatus_ = Status::Ok();
}

Status TGPImage::SetPropertyItem(const PropertyItem& item) {
  if (!picture_) {
    return lastStatus_ = NoPictureStatus();
  }
  lastStatus_ = picture_->exif.Set(item);
  if (lastStatus_.ok()) {
    picture_->exifChanged = true;
  }
  return lastStatus_;
}

Status TGPImage::RemovePropertyItem(std::uint32_t propId) {
  if (!picture_) {
    return lastStatus_ = NoPictureStatus();
  }
  lastStatus_ = picture_->exif.Remove(propId);
  if (lastStatus_.ok()) {
    picture_->exifChanged = true;
  }
  return lastStatus_;
}

std::vector<std::uint32_t> TGPImage::GetPropertyIdList() {
  if (!picture_) {
    lastStatus_ = NoPictureStatus();
    return {};
  }
  lastStatus_ = picture_->exifStatus;
  return picture_->exif.Tags();
}

Status TGPImage::GetPropertyStatus() const {
  return picture_ ? picture_->exifStatus : NoPictureStatus();
}

Status TGPImage::Save(platform::IStream& stream, const CLSID& clsidEncoder,
                      const EncoderParameters* /*encoderParams*/) {
  if (!picture_) {
    return lastStatus_ = NoPictureStatus();
  }
  if (!(clsidEncoder == kJpegEncoderClsid)) {
    return lastStatus_ = {StatusCode::EncoderNotFound, "no encoder has that CLSID"};
  }
  return lastStatus_ = Guarded(StatusCode::EncodeFailed, "encoding", [&]() -> Status {
           imaging::detail::Encoded jpeg;
           if (Status encoded = picture_->EncodeJpeg(jpeg); !encoded.ok()) {
             return encoded;
           }
           return Guarded(StatusCode::WriteFailed, "writing to the stream", [&]() -> Status {
             for (const QByteArrayView part : jpeg.Parts()) {
               if (!part.isEmpty()) {
                 stream.Write(part.data(), static_cast<std::size_t>(part.size()));
               }
             }
             return Status::Ok();
           });
         });
}

Status TGPImage::Save(const std::u16string& filename, const CLSID& clsidEncoder,
                      const EncoderParameters* /*encoderParams*/) {
  if (!picture_) {
    return lastStatus_ = NoPictureStatus();
  }
  if (!(clsidEncoder == kJpegEncoderClsid)) {
    return lastStatus_ = {StatusCode::EncoderNotFound, "no encoder has that CLSID"};
  }
  if (filename.empty()) {
    return lastStatus_ = {StatusCode::InvalidParameter, "no file name"};
  }
  return lastStatus_ = Guarded(StatusCode::EncodeFailed, "saving", [&]() -> Status {
           imaging::detail::Encoded jpeg;
           if (Status encoded = picture_->EncodeJpeg(jpeg); !encoded.ok()) {
             return encoded;
           }
           const QByteArray path = QFile::encodeName(QString::fromStdU16String(filename));
           return imaging::detail::ReplaceFile(path.toStdString(), jpeg.Parts());
         });
}

TGPBitmap::TGPBitmap(const std::u16string& filename, bool /*useEmbeddedColorManagement*/) {
  lastStatus_ = Guarded(StatusCode::ReadFailed, "opening", [&]() -> Status {
    QByteArray bytes;
    if (Status read = ReadWholeFile(filename, bytes); !read.ok()) {
      return read;
    }
    Status decoded;
    picture_ = Decode(std::move(bytes), decoded);
    return decoded;
  });
}

TGPBitmap::TGPBitmap(platform::IStream& stream, bool /*useEmbeddedColorManagement*/) {
  lastStatus_ = Guarded(StatusCode::ReadFailed, "opening", [&]() -> Status {
    QByteArray bytes;
    if (Status read = ReadWholeStream(stream, bytes); !read.ok()) {
      return read;
    }
    Status decoded;
    picture_ = Decode(std::move(bytes), decoded);
    return decoded;
  });
}

// --- drawing ----------------------------------------------------------------------------------

namespace {

Status DrawOnto(QImage& surface, TGPImage::Picture& picture, int x, int y, int width, int height) {
  const qreal ratio = surface.devicePixelRatio();
  const QRect target(
      static_cast<int>(std::floor(x * ratio)), static_cast<int>(std::floor(y * ratio)),
      static_cast<int>(std::ceil(width * ratio)), static_cast<int>(std::ceil(height * ratio)));
  if (width <= 0 || height <= 0 || !target.intersects(surface.rect())) {
    return Status::Ok();  // nothing of it lies on the surface
  }

  const int orientation = picture.Orientation();
  const bool swap = SwapsSides(orientation);
  // Device pixels wanted, in the stored orientation.
  const QSize wanted = swap ? target.size().transposed() : target.size();
  QImage pixels;
  if (Status decoded = picture.DecodeCovering(wanted, pixels); !decoded.ok()) {
    return decoded;
  }
  // Area-averaging down to the target where the source is larger; where it is smaller the painter
  // interpolates, and only over the part that lies on the surface.
  const QSize reduced(std::min(wanted.width(), pixels.width()),
                      std::min(wanted.height(), pixels.height()));
  if (reduced != pixels.size()) {
    pixels = pixels.scaled(reduced, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  pixels = Upright(pixels, orientation);
  pixels.setDevicePixelRatio(1);

  QPainter painter(&surface);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRectF(x, y, width, height), pixels);
  return Status::Ok();
}

}  // namespace

TGPGraphics::TGPGraphics(QImage& surface) : surface_(surface) {}
TGPGraphics::~TGPGraphics() = default;

Status TGPGraphics::DrawImage(TGPImage& image, int x, int y, int width, int height) {
  TGPImage::Picture* picture = image.picture_.get();
  if (!picture) {
    return image.lastStatus_ = NoPictureStatus();
  }
  if (surface_.isNull()) {
    return image.lastStatus_ = {StatusCode::InvalidParameter, "no surface to draw on"};
  }
  return image.lastStatus_ = Guarded(StatusCode::Damaged, "drawing", [&]() -> Status {
           return DrawOnto(surface_, *picture, x, y, width, height);
         });
}
