// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/imaging.h"

// The facade: the encoder list, the session, and each TGPImage and TGPBitmap operation over the
// layer's Picture state. Sources are read in source_read.cpp, pixels decoded in decode.cpp, encoded
// in encode.cpp, drawn in draw.cpp; the photo the window and the batch open is photo_file.cpp's,
// XMP sidecars are xmp_sidecar.cpp's.

#include <QFile>
#include <QImageReader>
#include <algorithm>
#include <cstring>

#include "imaging/files/file_read.h"
#include "imaging/files/file_write.h"
#include "imaging/metadata/exif_store.h"
#include "imaging/picture.h"

using imaging::Status;
using imaging::StatusCode;
using namespace imaging::detail;

// --- encoders ---------------------------------------------------------------------------------

const std::vector<ImageCodecInfo>& ImageEncoders() {
  // The list is built on the first call and then kept for the life of the process, so references
  // to it and to its entries stay valid. The position of an entry is the index that
  // FindEncoderByMimeType returns.
  static const std::vector<ImageCodecInfo> encoders{
      {kJpegEncoderClsid, u"JPEG", u"image/jpeg", u"*.JPG;*.JPEG;*.JPE;*.JFIF"},
  };
  return encoders;
}

// A linear walk of the same list: u"image/jpeg" gives 0 and fills in the JPEG identifier, while
// u"image/JPEG" matches nothing and gives -1.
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
  // Qt keeps this limit, in megabytes, for the whole process and refuses to decode an image that
  // needs more. It therefore has to be set before the first picture is read.
  QImageReader::setAllocationLimit(kAllocationLimitMb);
  StartExiv2();
}

// Pairs with StartExiv2 in the constructor, so pictures that still use Exiv2 have to be gone
// first. The Qt limit stays as set.
ImagingSession::~ImagingSession() {
  StopExiv2();
}

// --- pictures ---------------------------------------------------------------------------------

namespace {

// The picture encoded as every save encodes it, handed to `deliver`: what the saves share.
template <class Deliver>
Status EncodedFor(Picture* picture, const CLSID& clsidEncoder, const char* what,
                  Deliver&& deliver) {
  // Tested before the encoder, so a missing picture is reported as such even when the CLSID is
  // wrong too.
  if (!picture) {
    return NoPictureStatus();
  }
  if (!(clsidEncoder == kJpegEncoderClsid)) {
    return {StatusCode::EncoderNotFound, "no encoder has that CLSID"};
  }
  // `deliver` runs inside this wrapper, whose code is EncodeFailed. A delivery that needs another
  // code for its own exceptions wraps itself again, as the stream save does.
  return StatusFromExceptions(StatusCode::EncodeFailed, what, [&]() -> Status {
    // The encoded data lives only until this lambda returns, so `deliver` must finish with the
    // parts and keep no view of them.
    Encoded jpeg;
    // A failed encoding returns here, before `deliver` has touched any target.
    if (Status encoded = picture->EncodeJpeg(jpeg); !encoded.ok()) {
      return encoded;
    }
    return deliver(jpeg);
  });
}

// When the read fails, `picture` is left as it was. After a good read it takes whatever FromSource
// returns, whether or not the decode succeeded, so the status has to be checked as well.
Status OpenFile(const imaging::FilePlace& place, std::unique_ptr<Picture>& picture) {
  QByteArray bytes;
  if (Status read = ReadWholeFile(place, bytes); !read.ok()) {
    return read;
  }
  Status decoded;
  picture = Picture::FromSource(std::move(bytes), decoded);
  return decoded;
}

}  // namespace

// Defined here, where picture.h is included, because destroying the unique_ptr needs the complete
// Picture type; the header only declares it.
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
  // A container's size is asked for at this point and may fail; for other formats `stored` is used
  // as it stands. Keep this ahead of the read of `stored` below.
  lastStatus_ = picture_->format == Format::Container ? picture_->ReadShownSize() : Status::Ok();
  if (!lastStatus_.ok()) {
    return 0;
  }
  const QSize& s = picture_->stored;
  // `stored` is the size before orientation. A picture stored as 4000 by 3000 whose orientation
  // swaps the sides has width 3000 here and height 4000 in GetHeight.
  return static_cast<std::uint32_t>(SwapsSides(picture_->DrawnOrientation()) ? s.height()
                                                                             : s.width());
}

// The mirror of GetWidth, with the same checks and the opposite side chosen; a change to one
// belongs in the other.
std::uint32_t TGPImage::GetHeight() {
  if (!picture_) {
    lastStatus_ = NoPictureStatus();
    return 0;
  }
  lastStatus_ = picture_->format == Format::Container ? picture_->ReadShownSize() : Status::Ok();
  if (!lastStatus_.ok()) {
    return 0;
  }
  const QSize& s = picture_->stored;
  return static_cast<std::uint32_t>(SwapsSides(picture_->DrawnOrientation()) ? s.width()
                                                                             : s.height());
}

std::uint32_t TGPImage::GetPropertyItemSize(std::uint32_t propId) {
  if (!picture_) {
    lastStatus_ = NoPictureStatus();
    return 0;
  }
  // An item with an empty value still counts the record itself, so 0 always means there is no item
  // to fetch, and the last status tells why.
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
  // Refused before anything is written, so a short buffer stays untouched. A larger one is
  // accepted, and the excess is left alone.
  if (propSize < needed) {
    return lastStatus_ = {StatusCode::InvalidParameter, "a buffer of " + std::to_string(propSize) +
                                                            " bytes is smaller than " +
                                                            std::to_string(needed)};
  }
  auto* value = reinterpret_cast<std::uint8_t*>(buffer) + sizeof(PropertyItem);
  *buffer = item->item();
  // Set after the record is copied, since that assignment overwrites `value` too. It now points
  // into the caller's own buffer, so it is good only while that buffer lives and stays in place.
  buffer->value = value;
  // An empty value may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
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
  // The edit is marked only when the store accepted it; a refused item leaves the flag as it was.
  if (lastStatus_.ok()) {
    picture_->exifChanged = true;
  }
  return lastStatus_;
}

Status TGPImage::SetPropertyItemAlone(const PropertyItem& item) {
  if (!picture_) {
    return lastStatus_ = NoPictureStatus();
  }
  // LeaveAlone is the one difference from SetPropertyItem.
  lastStatus_ = picture_->exif.Set(item, PropertyCopies::LeaveAlone);
  if (lastStatus_.ok()) {
    picture_->exifChanged = true;
  }
  return lastStatus_;
}

Status TGPImage::ShiftDateCopies(std::int64_t seconds, std::vector<MovedCopy>& moved) {
  // Cleared before any check, so a failed call never leaves an earlier call's moves in the list.
  moved.clear();
  if (!picture_) {
    return lastStatus_ = NoPictureStatus();
  }
  lastStatus_ = picture_->exif.ShiftDateCopies(seconds, moved);
  // A shift that finds no copies succeeds without marking the picture as changed.
  if (lastStatus_.ok() && !moved.empty()) {
    picture_->exifChanged = true;
  }
  return lastStatus_;
}

// Runs the full encoding and then drops the bytes, so it costs about as much as a save up to the
// point of writing.
Status TGPImage::CheckSave(const imaging::FilePlace& target, const CLSID& clsidEncoder) {
  return lastStatus_ = EncodedFor(picture_.get(), clsidEncoder, "encoding",
                                  [&](const Encoded&) { return CheckReplaceable(target); });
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

Status TGPImage::GetLocation(std::vector<LocationItem>& items) {
  items.clear();
  if (!picture_) {
    return lastStatus_ = NoPictureStatus();
  }
  // Metadata that could not be read may hold a location all the same.
  if (!picture_->exifStatus.ok()) {
    return lastStatus_ = picture_->exifStatus;
  }
  return lastStatus_ = picture_->exif.Location(items);
}

Status TGPImage::RemoveLocation(std::vector<LocationItem>& removed) {
  removed.clear();
  if (!picture_) {
    return lastStatus_ = NoPictureStatus();
  }
  // As in GetLocation, unreadable metadata is a failure; an Ok with an empty list would wrongly
  // suggest there was no location to remove.
  if (!picture_->exifStatus.ok()) {
    return lastStatus_ = picture_->exifStatus;
  }
  lastStatus_ = picture_->exif.RemoveLocation(removed);
  if (lastStatus_.ok() && !removed.empty()) {
    picture_->exifChanged = true;
  }
  return lastStatus_;
}

std::vector<std::uint32_t> TGPImage::GetPropertyIdList() {
  if (!picture_) {
    lastStatus_ = NoPictureStatus();
    return {};
  }
  // The tags are returned even when this status is a failure, so an empty or short list means
  // little until GetLastStatus has been checked.
  lastStatus_ = picture_->exifStatus;
  return picture_->exif.Tags();
}

// Leaves the last status alone; without a picture the list is simply empty.
std::vector<imaging::LeftCopy> TGPImage::CopiesLeftAlone() const {
  return picture_ ? picture_->exif.LeftCopies() : std::vector<imaging::LeftCopy>();
}

Status TGPImage::GetPropertyStatus() const {
  return picture_ ? picture_->exifStatus : NoPictureStatus();
}

bool TGPImage::IsJpeg() const {
  return picture_ && picture_->format == Format::Jpeg;
}

Status TGPImage::Save(platform::IStream& stream, const CLSID& clsidEncoder,
                      const EncoderParameters* /*encoderParams*/) {
  return lastStatus_ =
             EncodedFor(picture_.get(), clsidEncoder, "encoding", [&](const Encoded& jpeg) {
               // The inner wrapper gives exceptions from the stream the code WriteFailed, before
               // the outer one could call them EncodeFailed.
               return StatusFromExceptions(
                   StatusCode::WriteFailed, "writing to the stream", [&]() -> Status {
                     // The parts are written back to back in this order; together they make up the
                     // file.
                     for (const QByteArrayView part : jpeg.Parts()) {
                       if (!part.isEmpty()) {
                         stream.Write(part.data(), static_cast<std::size_t>(part.size()));
                       }
                     }
                     return Status::Ok();
                   });
             });
}

Status TGPImage::Save(imaging::FilePlace& target, const CLSID& clsidEncoder,
                      std::span<const imaging::FilePlace> otherNames) {
  // ReplaceFile is reached only with a complete encoding in hand, so an encoding failure leaves
  // the target file alone.
  return lastStatus_ = EncodedFor(picture_.get(), clsidEncoder, "saving", [&](const Encoded& jpeg) {
           return ReplaceFile(target, jpeg.Parts(), otherNames);
         });
}

Status TGPImage::Save(const std::u16string& filename, const CLSID& clsidEncoder,
                      const EncoderParameters* /*encoderParams*/) {
  // Without a picture this test is passed over, so that the missing picture is reported below
  // instead of the empty name.
  if (picture_ && clsidEncoder == kJpegEncoderClsid && filename.empty()) {
    return lastStatus_ = {StatusCode::InvalidParameter, "no file name"};
  }
  // The place is fixed before anything is encoded, as the window fixes it at the open.
  imaging::FilePlace target;
  if (const Status resolved = imaging::FilePlace::Resolve(filename, target); !resolved.ok()) {
    // A missing picture outranks a path that does not resolve.
    return lastStatus_ = picture_ ? resolved : NoPictureStatus();
  }
  return Save(target, clsidEncoder);
}

Status ReadPropertyItem(TGPImage& picture, std::uint32_t propId,
                        std::optional<OwnedPropertyItem>& item) {
  item.reset();
  const std::uint32_t size = picture.GetPropertyItemSize(propId);
  if (size == 0) {
    // Size 0 covers both a lacking tag and a real failure. The status is taken at once, before
    // another call replaces it, and only PropertyNotFound becomes Ok with `item` empty.
    const Status status = picture.GetLastStatus();
    return status.code == StatusCode::PropertyNotFound ? Status::Ok() : status;
  }
  // operator new[] aligns for any fundamental type, so the record at the start is aligned.
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  auto* record = reinterpret_cast<PropertyItem*>(buffer.get());
  if (Status status = picture.GetPropertyItem(propId, size, record); !status.ok()) {
    return status;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(record->value);
  // The value lies inside `buffer`, which is freed on return, so its bytes are copied into the
  // item's own vector.
  item.emplace(propId, record->type, std::vector<std::uint8_t>(bytes, bytes + record->length));
  return Status::Ok();
}

TGPBitmap::TGPBitmap(const std::u16string& filename, bool /*useEmbeddedColorManagement*/) {
  // A constructor has no return value, so the outcome of opening goes into the last status, which
  // callers read through GetLastStatus.
  lastStatus_ = StatusFromExceptions(StatusCode::ReadFailed, "opening", [&]() -> Status {
    imaging::FilePlace place;
    if (Status resolved = imaging::FilePlace::Resolve(filename, place); !resolved.ok()) {
      // Nothing to read: a read failure, with the system's reason.
      resolved.code = StatusCode::ReadFailed;
      return resolved;
    }
    return OpenFile(place, picture_);
  });
}

// The place is already resolved, so the file is opened directly through what it noted.
TGPBitmap::TGPBitmap(const imaging::FilePlace& place, bool /*useEmbeddedColorManagement*/) {
  lastStatus_ = StatusFromExceptions(StatusCode::ReadFailed, "opening",
                                     [&]() -> Status { return OpenFile(place, picture_); });
}

TGPBitmap::TGPBitmap(platform::IStream& stream, bool /*useEmbeddedColorManagement*/) {
  lastStatus_ = StatusFromExceptions(StatusCode::ReadFailed, "opening", [&]() -> Status {
    QByteArray bytes;
    if (Status read = ReadWholeStream(stream, bytes); !read.ok()) {
      return read;
    }
    Status decoded;
    // From here on it matches OpenFile: the bytes are handed over by move, and the decode status
    // becomes the constructor's outcome.
    picture_ = Picture::FromSource(std::move(bytes), decoded);
    return decoded;
  });
}
