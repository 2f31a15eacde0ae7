// SPDX-License-Identifier: GPL-2.0-or-later
// A picture's metadata read with Exiv2 into the store's model: Exiv2's reading, with our own
// parse's HEIF items where Exiv2 misses them and UTF-16 or UTF-32 packets handed over as UTF-8;
// XMP beyond the limits left unread; a JPEG's extended XMP put together; and where our parse and
// Exiv2's disagree on the location, or on whether the Exif block can be followed.

#include <QLoggingCategory>
#include <algorithm>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "imaging/limits.h"
#include "imaging/metadata/exif_internal.h"
#include "imaging/metadata/exif_store.h"
#include "imaging/metadata/jpeg/jpeg_metadata_segments.h"
#include "imaging/metadata/raf/raw_jpegs.h"
#include "imaging/metadata/xmp_encoding.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// Hidden too: an extension that cannot be read is no damage to the picture, only left as it is.
Q_LOGGING_CATEGORY(lcExtendedXmp, "photo-properties.imaging.extended-xmp", QtWarningMsg)
// And XMP beyond the limits, which is kept unread.
Q_LOGGING_CATEGORY(lcXmpLimits, "photo-properties.imaging.xmp-limits", QtWarningMsg)

namespace imaging::detail {

namespace {

// Exiv2 0.27 misses the items of a HEIF file whose 'iloc' counts from a base offset or has 8-byte
// fields, and throws on one of version 2; our own parse finds them, and they are decoded from
// where it found them. The written file is read back the same way. False, with the reason, where
// our parse cannot locate the items.
bool ReadHeifItemsExiv2Missed(QByteArrayView encoded, const ContainerParts* located,
                              Metadata& metadata, std::string& reason) {
  ContainerParts own;
  if (located == nullptr) {
    if (const Status status =
            LocateContainerParts(metadata::PhotoContainer::Heif, ByteSpan(encoded), own);
        !status.ok()) {
      reason = status.subject.empty() ? status.detail : status.subject;
      return false;
    }
    located = &own;
  }
  const ContainerParts& parts = *located;
  if (metadata.exif.empty() && !parts.tiff.empty()) {
    Exiv2::ExifParser::decode(metadata.exif, parts.tiff.data(),
                              static_cast<std::uint32_t>(parts.tiff.size()));
  }
  // A packet Exiv2 cannot decode stays out of the model; the location's cross-check compares the
  // model with the packet's text and refuses what it lacks.
  if (metadata.xmp.empty() && parts.xmp && !parts.xmp->empty() &&
      Exiv2::XmpParser::decode(metadata.xmp,
                               metadata::XmpAsUtf8(*parts.xmp).value_or(*parts.xmp)) != 0) {
    metadata.xmp.clear();
  }
  return true;
}

// Exiv2 parses a UTF-16 or UTF-32 packet in part or not at all: it is handed the UTF-8 text. Of a
// TIFF-based file's packet it fails on it keeps nothing but IFD0's entry.
void ReadXmpAsUtf8(Exiv2::Image& image, bool tiffBased) {
  std::string entryBytes;
  std::string_view packet = image.xmpPacket();
  if (packet.empty() && tiffBased) {
    const auto entry = image.exifData().findKey(Exiv2::ExifKey("Exif.Image.XMLPacket"));
    if (entry != image.exifData().end() && Exiv2::TypeInfo::typeSize(entry->typeId()) == 1) {
      entryBytes.resize(entry->size());
      entry->copy(reinterpret_cast<Exiv2::byte*>(entryBytes.data()), Exiv2::littleEndian);
      packet = entryBytes;
    }
  }
  if (const std::optional<std::string> utf8 = metadata::XmpAsUtf8(packet)) {
    image.xmpData().clear();
    if (Exiv2::XmpParser::decode(image.xmpData(), *utf8) != 0) {
      image.xmpData().clear();
    }
  }
}

}  // namespace

Metadata ReadMetadata(QByteArrayView encoded, std::optional<metadata::PhotoContainer> kind,
                      const ContainerParts* located) {
  // Exiv2 reads a RAF's JPEG as a JPEG file when handed it alone, and an RW2 as the TIFF it is.
  if (kind == metadata::PhotoContainer::Raf) {
    return ReadMetadata(RafJpeg(encoded), std::nullopt);
  }
  if (kind == metadata::PhotoContainer::Tiff && IsRw2(ByteSpan(encoded))) {
    return ReadMetadata(AsPlainTiff(encoded), kind);
  }
  std::unique_lock lock(Exiv2Lock(), std::defer_lock);
  if (MayHoldXmp(encoded)) {
    lock.lock();
  }
  Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(
      reinterpret_cast<const Exiv2::byte*>(encoded.data()), static_cast<long>(encoded.size()));
  std::unique_ptr<Exiv2::Image> owned(image.release());
  if (kind != metadata::PhotoContainer::Heif) {
    owned->readMetadata();
    // Only a picture that may hold XMP has the toolkit's turn.
    if (lock.owns_lock()) {
      ReadXmpAsUtf8(*owned, kind == metadata::PhotoContainer::Tiff);
    }
    return {owned->exifData(), owned->xmpData(), owned->iptcData()};
  }
  Metadata metadata;
  std::string exiv2Error;
  try {
    owned->readMetadata();
    metadata = {owned->exifData(), owned->xmpData(), owned->iptcData()};
  } catch (const Exiv2::AnyError& error) {
    exiv2Error = error.what();  // what it read up to there is dropped: our parse reads it all
  }
  // Where only our parse fails, Exiv2's reading stands and an edit refuses the file with the
  // reason.
  std::string reason;
  if (!ReadHeifItemsExiv2Missed(encoded, located, metadata, reason) && !exiv2Error.empty()) {
    throw std::runtime_error(exiv2Error + ", and the file's own items cannot be read: " + reason);
  }
  return metadata;
}

std::optional<ExtendedXmp> ReadExtendedXmp(QByteArrayView jpeg, const Exiv2::XmpData& main,
                                           std::string& reason) {
  reason.clear();
  const auto named = std::find_if(main.begin(), main.end(), [](const Exiv2::Xmpdatum& datum) {
    return datum.key() == kHasExtendedXmpKey;
  });
  if (named == main.end()) {
    return std::nullopt;
  }
  ExtendedXmp extended;
  extended.guid = named->toString();
  const std::span<const std::uint8_t> bytes = ByteSpan(jpeg);
  const auto head = metadata::ReadJpegHead(bytes, reason);
  if (!head) {
    return std::nullopt;
  }
  const std::optional<ExtendedXmpChunks> chunks =
      AssembleExtendedXmp(bytes, *head, extended.guid, reason);
  if (!chunks) {
    return std::nullopt;
  }
  const std::lock_guard lock(Exiv2Lock());
  LogCapture log;
  try {
    if (Exiv2::XmpParser::decode(
            extended.xmp, metadata::XmpAsUtf8(chunks->packet).value_or(chunks->packet)) != 0) {
      reason = "the extended XMP is not XMP that Exiv2 reads" + log.Suffix();
      return std::nullopt;
    }
  } catch (const std::exception& error) {
    reason = std::string("the extended XMP cannot be read: ") + error.what() + log.Suffix();
    return std::nullopt;
  }
  return extended;
}

// Why a JPEG's Exif block cannot be followed, in our own reader's words, which say what is
// damaged where Exiv2's may not; none when it can be followed.
std::optional<std::string> ExifDamage(const QByteArray& encoded) {
  const std::span<const std::uint8_t> bytes = ByteSpan(encoded);
  std::string reason;
  const auto head = metadata::ReadJpegHead(bytes, reason);
  if (!head) {
    return std::nullopt;
  }
  for (const metadata::JpegSegment& segment : head->segments) {
    if (segment.kind == metadata::SegmentKind::Exif) {
      metadata::TiffIfdsPresent present;
      const auto found = metadata::FindTiffIfds(metadata::SegmentBody(bytes, segment), present);
      return found.ok ? std::nullopt : std::optional(found.reason);
    }
  }
  return std::nullopt;
}

namespace {

// Our own parse of where the file keeps its Exif block and XMP, set against Exiv2's model.
std::string LocationDisagreement(const QByteArray& encoded, const ContainerParts* located,
                                 ExifStoreData& data) {
  const std::span<const std::uint8_t> bytes = ByteSpan(encoded);
  std::span<const std::uint8_t> tiff;
  metadata::TiffLayout layout = metadata::TiffLayout::ExifBlock;
  std::vector<std::string> packets;
  std::optional<std::span<const std::uint8_t>> cr3Gps;
  if (data.container) {
    if (located == nullptr) {
      return {};  // an edit refuses the file with the reason
    }
    tiff = located->tiff;
    layout = data.container == metadata::PhotoContainer::Tiff ? metadata::TiffLayout::File : layout;
    if (located->xmp) {
      packets.push_back(*located->xmp);
    }
    if (data.container == metadata::PhotoContainer::Cr3) {
      cr3Gps = located->cmt[3];  // the GPS IFD itself, with no pointer to follow
    }
  } else if (encoded.startsWith("\xff\xd8")) {
    std::string reason;
    const auto head = metadata::ReadJpegHead(bytes, reason);
    if (!head) {
      return {};
    }
    for (const metadata::JpegSegment& segment : head->segments) {
      if (segment.kind == metadata::SegmentKind::Exif && tiff.empty()) {
        tiff = metadata::SegmentBody(bytes, segment);
      } else if (segment.kind == metadata::SegmentKind::Xmp) {
        packets.emplace_back(TextOf(metadata::SegmentBody(bytes, segment)));
      }
    }
  } else {
    return {};
  }
  // The namespace registry the comparison asks is shared.
  std::unique_lock lock(Exiv2Lock(), std::defer_lock);
  if (!packets.empty()) {
    lock.lock();
  }
  for (const std::string& packet : packets) {
    if (std::string reason = XmpLocationDisagreement(packet, data.xmp); !reason.empty()) {
      return reason;
    }
  }
  return cr3Gps ? Cr3GpsDisagreement(*cr3Gps, data) : ExifLocationDisagreement(tiff, layout, data);
}

}  // namespace

Status ExifStore::Read(const QByteArray& encoded, ExifStore& out,
                       std::optional<metadata::PhotoContainer> container) {
  out.data_->container = container;
  // A container's parts are located once for the whole read; none where our parse fails, and an
  // edit then refuses the file with the reason.
  ContainerParts parts;
  const bool located = container && LocateContainerParts(*container, ByteSpan(encoded), parts).ok();
  // Exiv2 parses a TIFF-based, HEIF or WebP file's packet whole: one beyond the limits is not read
  // at all, and the file is not edited, since its copies could not follow.
  if (located && parts.xmp) {
    if (const XmpSize size = MeasureXmp(*parts.xmp); !WithinXmpLimits(size)) {
      return {StatusCode::TooLarge, "XMP not read: " + std::to_string(size.bytes) + " bytes / " +
                                        std::to_string(size.properties) +
                                        " properties, beyond the limits"};
    }
  }
  // XMP beyond the limits would hold the open for seconds to minutes in Exiv2's parser: the rest
  // is read without it.
  const std::optional<XmpSize> xmp = XmpIn(encoded);
  const bool xmpNotRead = xmp && !WithinXmpLimits(*xmp);
  Status status = StatusFromExiv2Errors(StatusCode::Damaged, "reading Exif", [&]() -> Status {
    const ContainerParts* partsRead = located && !xmpNotRead ? &parts : nullptr;
    static_cast<Metadata&>(*out.data_) =
        ReadMetadata(xmpNotRead ? WithoutXmp(encoded) : encoded, container, partsRead);
    out.data_->container = container;
    out.data_->originalExif = out.data_->exif;
    if (!xmpNotRead) {
      out.data_->locationUnsafe = LocationDisagreement(encoded, partsRead, *out.data_);
      NoteUnparsedXmp(encoded, partsRead, *out.data_);
    }
    if (xmpNotRead) {
      out.data_->xmpNotRead = xmp;
    } else if (encoded.startsWith("\xff\xd8")) {
      std::string reason;
      out.data_->extendedXmp = ReadExtendedXmp(encoded, out.data_->xmp, reason);
      if (!reason.empty()) {
        qCInfo(lcExtendedXmp, "the extended XMP is left as it is: %s", reason.c_str());
      }
    }
    return Status::Ok();
  });
  if (!status.ok()) {
    if (const std::optional<std::string> damage = ExifDamage(encoded)) {
      status =
          Failure(StatusCode::Damaged, Problem::ExifDamaged, *damage, "reading Exif: " + *damage);
    }
  }
  if (status.ok() && xmpNotRead) {
    status.detail = "XMP not read: " + std::to_string(xmp->bytes) + " bytes / " +
                    std::to_string(xmp->properties) + " properties / " +
                    std::to_string(xmp->named) + " not in arrays, beyond " +
                    std::to_string(kMaxXmpBytes) + " / " + std::to_string(kMaxXmpProperties) +
                    " / " + std::to_string(kMaxXmpNamedProperties);
    qCInfo(lcXmpLimits, "%s", status.detail.c_str());
  }
  return status;
}

}  // namespace imaging::detail

#pragma GCC diagnostic pop
