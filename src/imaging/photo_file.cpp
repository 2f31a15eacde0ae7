// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/imaging.h"

// PhotoFile: the photo the window and the batch open, told by its content once (a TIFF-based,
// HEIF or WebP file kept in its own format, else a picture as TGPBitmap reads it), and its save:
// in place through the metadata writer, or as TGPImage saves a JPEG.

#include "imaging/files/file_read.h"
#include "imaging/files/file_write.h"
#include "imaging/metadata/photo_container.h"
#include "imaging/picture.h"

using imaging::Status;
using imaging::StatusCode;
using namespace imaging::detail;

namespace {

// Opens a photo by reading it whole and building a Picture according to its content, and later
// saves it. Both constructors end in Open, which sets picture_, and leave the outcome in
// lastStatus_. The saves part at KeepsOwnFormat: a container file goes through Written, which
// yields the source bytes or a copy with new metadata, and the rest goes to Save or CheckSave as a
// JPEG. Written uses picture_ without a null test, so KeepsOwnFormat must have returned true
// first.
std::span<const std::uint8_t> ByteSpanOf(const QByteArray& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.constData()),
          static_cast<std::size_t>(bytes.size())};
}

}  // namespace

namespace imaging {

PhotoFile::PhotoFile(const FilePlace& place) {
  lastStatus_ = StatusFromExceptions(StatusCode::ReadFailed, "opening", [&]() -> Status {
    QByteArray bytes;
    if (Status read = ReadWholeFile(place, bytes); !read.ok()) {
      return read;
    }
    return Open(std::move(bytes));
  });
}

PhotoFile::PhotoFile(platform::IStream& stream) {
  lastStatus_ = StatusFromExceptions(StatusCode::ReadFailed, "opening", [&]() -> Status {
    QByteArray bytes;
    if (Status read = ReadWholeStream(stream, bytes); !read.ok()) {
      return read;
    }
    return Open(std::move(bytes));
  });
}

// By the content: a TIFF-based, HEIF or WebP file, or a format the window opens too.
Status PhotoFile::Open(QByteArray bytes) {
  const metadata::ContainerSniff sniff = metadata::SniffContainer(ByteSpanOf(bytes));
  // A layout that was recognised but refused also goes to FromContainer, which answers with the
  // reason, rather than being tried as an ordinary picture.
  const bool container = sniff.kind.has_value() || !sniff.refused.empty();
  Status opened;
  picture_ = container ? Picture::FromContainer(std::move(bytes), sniff, opened)
                       : Picture::FromSource(std::move(bytes), opened);
  return opened;
}

bool PhotoFile::KeepsOwnFormat() const {
  // Also false when the open failed and there is no picture.
  return picture_ && picture_->format == Format::Container;
}

// On success `out` views either picture_->bytes or `storage`, so the caller must keep both alive
// and unchanged while using it.
Status PhotoFile::Written(std::vector<std::uint8_t>& storage, QByteArrayView& out) {
  // Comes before the exifStatus test, so a file whose metadata could not be read can still be
  // saved byte for byte as long as nothing was changed.
  if (!picture_->exifChanged) {
    out = picture_->bytes;
    return Status::Ok();
  }
  if (!picture_->exifStatus.ok()) {
    return {StatusCode::EncodeFailed,
            "the file's metadata could not be read: " + picture_->exifStatus.detail};
  }
  return StatusFromExceptions(StatusCode::EncodeFailed, "writing the metadata", [&] {
    Status written = picture_->exif.WriteInPlace(picture_->container, picture_->bytes, storage);
    // Taken after WriteInPlace, since filling the vector can move its data. It is set even when
    // the write fails, so the status decides whether `out` counts.
    out = QByteArrayView(reinterpret_cast<const char*>(storage.data()),
                         static_cast<qsizetype>(storage.size()));
    return written;
  });
}

Status PhotoFile::CheckSaveInPlace(const FilePlace& target) {
  if (!KeepsOwnFormat()) {
    return CheckSave(target, kJpegEncoderClsid);
  }
  std::vector<std::uint8_t> storage;
  QByteArrayView written;
  // Builds the whole new file in memory and drops it, so that a metadata failure shows before any
  // save; the target is looked at only after that.
  if (Status status = Written(storage, written); !status.ok()) {
    return lastStatus_ = status;
  }
  return lastStatus_ = CheckReplaceable(target);
}

Status PhotoFile::SaveInPlace(platform::IStream& stream) {
  if (!KeepsOwnFormat()) {
    return Save(stream, kJpegEncoderClsid);
  }
  // Declared out here because `written` may point into it until the stream has taken the bytes.
  std::vector<std::uint8_t> storage;
  QByteArrayView written;
  if (Status status = Written(storage, written); !status.ok()) {
    return lastStatus_ = status;
  }
  return lastStatus_ = StatusFromExceptions(StatusCode::WriteFailed, "writing to the stream", [&] {
           stream.Write(written.data(), static_cast<std::size_t>(written.size()));
           return Status::Ok();
         });
}

Status PhotoFile::SaveInPlace(FilePlace& target, std::span<const FilePlace> otherNames) {
  if (!KeepsOwnFormat()) {
    return Save(target, kJpegEncoderClsid, otherNames);
  }
  std::vector<std::uint8_t> storage;
  QByteArrayView written;
  if (Status status = Written(storage, written); !status.ok()) {
    return lastStatus_ = status;
  }
  // The finished file goes to ReplaceFile as a single part, and only once Written has succeeded,
  // so a metadata failure never reaches the target.
  const QByteArrayView parts[] = {written};
  return lastStatus_ = ReplaceFile(target, parts, otherNames);
}

}  // namespace imaging
