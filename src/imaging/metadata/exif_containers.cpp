// SPDX-License-Identifier: GPL-2.0-or-later
// Writing the metadata of a TIFF-based, HEIF or WebP file in the file's own bytes. A TIFF-based
// file is one TIFF structure: its IFDs are edited where they lie, and what grows goes to the
// file's end, where no absolute offset can point at it. A HEIF file's Exif and XMP items, and a
// WebP file's EXIF and XMP chunks, are edited as a JPEG's Exif block and packet are, then put back
// by their containers' own editors; a HEIF or WebP file without Exif gets it. The image data is
// never touched.

#include <algorithm>

#include "imaging/metadata/exif_internal.h"
#include "imaging/metadata/heif/heif_item_add.h"
#include "imaging/metadata/heif/heif_items.h"
#include "imaging/metadata/heif/heif_parse.h"
#include "imaging/metadata/raf/raw_jpegs.h"
#include "imaging/metadata/webp/webp_chunks.h"
#include "imaging/metadata/webp/webp_exif_add.h"
#include "imaging/metadata/xmp_text.h"

namespace imaging::detail {
namespace {

using metadata::PhotoContainer;
using metadata::TiffEntryEdit;
using metadata::TiffIfd;
using metadata::TiffLayout;
using metadata::TiffValue;

constexpr std::uint16_t kIptcNaa = 0x83bb;
constexpr std::uint16_t kPhotoshop = 0x8649;

Status Refused(const std::string& reason) {
  return Failure(StatusCode::EncodeFailed, Problem::ContainerDamaged, reason,
                 "the file's metadata cannot be edited: " + reason);
}

bool StartsWithExifHeader(std::span<const std::uint8_t> bytes) {
  const std::string_view header = metadata::SegmentSignature(metadata::SegmentKind::Exif);
  return bytes.size() >= header.size() &&
         std::equal(header.begin(), header.end(), bytes.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

std::string Text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// An IFD0 entry's type as Exiv2 read it from the source.
std::optional<std::uint16_t> Ifd0TypeOf(const Exiv2::ExifData& exif, std::uint16_t tag) {
  for (const Exiv2::Exifdatum& datum : exif) {
    if (datum.ifdId() == Ifd().ifd0 && datum.tag() == tag) {
      return static_cast<std::uint16_t>(datum.typeId());
    }
  }
  return std::nullopt;
}

// Bytes stored as an IFD0 entry of `type`, as EditTiff takes them: little-endian values, which a
// big-endian file's words are turned into so that they are written back in the order given.
std::optional<TiffValue> StoredBytes(std::uint16_t type, std::string bytes, bool bigEndian) {
  const std::size_t unit = metadata::TiffTypeSize(type);
  if (unit != 1 && unit != 4) {
    return std::nullopt;
  }
  bytes.resize((bytes.size() + unit - 1) / unit * unit, '\0');
  if (bigEndian && unit == 4) {
    for (std::size_t at = 0; at < bytes.size(); at += 4) {
      std::reverse(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                   bytes.begin() + static_cast<std::ptrdiff_t>(at + 4));
    }
  }
  return TiffValue{type, static_cast<std::uint32_t>(bytes.size() / unit),
                   std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

Status EditPacket(std::string& packet, const std::vector<XmpCopyEdit>& edits) {
  // The padding takes up what the values grew or shrank by, so the packet keeps its size.
  return EditXmpText(packet, edits, "the XMP packet", {}, packet.size());
}

// The IPTC copies in a TIFF's IPTC-NAA records and in its Photoshop resources, where it has them.
Status EditTiffIptc(std::span<const std::uint8_t> file, const ExifStoreData& data,
                    std::vector<TiffEntryEdit>& edits) {
  const bool bigEndian = file[0] == 'M';
  bool found = false;
  for (const std::uint16_t tag : {kIptcNaa, kPhotoshop}) {
    const auto old = metadata::TiffEntryBytes(file, TiffIfd::Ifd0, tag, TiffLayout::File);
    const auto type = Ifd0TypeOf(data.originalExif, tag);
    if (!old || !type) {
      continue;
    }
    std::string edited;
    metadata::IptcEdit outcome;
    if (tag == kIptcNaa) {
      outcome = metadata::EditIptcRecords(Text(*old), data.iptcEdits, edited);
    } else {
      // A TIFF holds the resources without the header an APP13 segment starts with.
      const std::string_view kHeader = metadata::SegmentSignature(metadata::SegmentKind::Photoshop);
      outcome =
          metadata::EditPhotoshopIptc(std::string(kHeader) + Text(*old), data.iptcEdits, edited);
      edited.erase(0, kHeader.size());
    }
    if (!outcome.ok) {
      return Failure(StatusCode::EncodeFailed, Problem::IptcDamaged, outcome.reason,
                     "the IPTC records cannot be edited: " + outcome.reason);
    }
    found = true;
    if (outcome.count == 0) {
      continue;
    }
    const auto value = StoredBytes(*type, std::move(edited), bigEndian);
    if (!value) {
      return Refused("the IPTC records are stored as type " + std::to_string(*type));
    }
    edits.push_back({TiffIfd::Ifd0, tag, *value});
  }
  return found ? Status::Ok() : Refused("the IPTC records Exiv2 read are in no IFD0 entry");
}

Status RewriteTiffFile(const QByteArray& file, const ExifStoreData& data,
                       std::optional<std::string> newXmp, HeadRewrite& rewrite,
                       std::vector<std::uint8_t>& out) {
  const std::span<const std::uint8_t> bytes = ByteSpan(file);
  if (newXmp) {
    const auto type = Ifd0TypeOf(data.originalExif, metadata::kXmlPacketTag);
    const auto value =
        type ? StoredBytes(*type, std::move(*newXmp), bytes[0] == 'M') : std::nullopt;
    if (!value) {
      return Refused("the XMP packet is not stored as bytes in IFD0");
    }
    rewrite.exifEdits.push_back({TiffIfd::Ifd0, metadata::kXmlPacketTag, *value});
  }
  if (!data.iptcEdits.empty()) {
    if (Status status = EditTiffIptc(bytes, data, rewrite.exifEdits); !status.ok()) {
      return status;
    }
  }
  if (IsRw2(bytes) && !data.exifEdits.empty()) {
    if (Status status = EditJpgFromRaw(bytes, data.originalExif, rewrite.exifEdits); !status.ok()) {
      return status;
    }
  }
  std::vector<std::uint8_t> edited;
  if (const auto outcome = metadata::EditTiff(bytes, rewrite.exifEdits, edited, TiffLayout::File);
      !outcome.ok) {
    return Failure(StatusCode::EncodeFailed, Problem::ExifDamaged, outcome.reason,
                   "the file's IFDs cannot be edited: " + outcome.reason);
  }
  // A file cut short still names where its image data lies: what grew must not land there.
  if (edited.size() > bytes.size()) {
    for (const ImagePiece& piece : ImagePieces(data.originalExif)) {
      if (piece.from + piece.size > bytes.size()) {
        return Refused("the file is cut short: " + piece.key + " runs to byte " +
                       std::to_string(piece.from + piece.size) + ", past its end at " +
                       std::to_string(bytes.size()) + ", where the values that grow would go");
      }
    }
  }
  rewrite.oldExif = file;
  out = std::move(edited);
  return Status::Ok();
}

// The Exif piece of a HEIF or WebP file with its TIFF structure edited; its header kept.
Status EditExifPiece(const ContainerParts& parts, HeadRewrite& rewrite,
                     std::vector<std::uint8_t>& piece) {
  if (parts.tiff.empty()) {
    return Refused("the file has no Exif block to edit");
  }
  std::vector<std::uint8_t> tiff;
  if (const auto outcome = metadata::EditTiff(parts.tiff, rewrite.exifEdits, tiff); !outcome.ok) {
    return Failure(StatusCode::EncodeFailed, Problem::ExifDamaged, outcome.reason,
                   "the Exif block cannot be edited: " + outcome.reason);
  }
  rewrite.oldExif = QByteArray(reinterpret_cast<const char*>(parts.tiff.data()),
                               static_cast<qsizetype>(parts.tiff.size()));
  piece.assign(parts.exifPiece.begin(),
               parts.exifPiece.begin() + static_cast<std::ptrdiff_t>(parts.tiffPrefix));
  piece.insert(piece.end(), tiff.begin(), tiff.end());
  return Status::Ok();
}

// An Exif or GPS IFD the edits make anew gets the version entry readers look for first, and an
// Exif IFD what validation requires of it in a TIFF: FlashpixVersion, and a ColorSpace that
// claims no more than the file tells (uncalibrated).
Status AddWhatNewIfdsNeed(std::span<const std::uint8_t> tiff, TiffLayout layout,
                          std::vector<TiffEntryEdit>& edits) {
  metadata::TiffIfdsPresent present;
  if (const auto found = metadata::FindTiffIfds(tiff, present, layout); !found.ok) {
    return Failure(StatusCode::EncodeFailed, Problem::ExifDamaged, found.reason,
                   "the file's IFDs cannot be edited: " + found.reason);
  }
  const auto sets = [&](TiffIfd ifd, std::uint16_t tag) {
    return std::any_of(edits.begin(), edits.end(), [&](const TiffEntryEdit& edit) {
      return edit.ifd == ifd && edit.value && (tag == 0 || edit.tag == tag);
    });
  };
  if (!present.exif && sets(TiffIfd::Exif, 0) && !sets(TiffIfd::Exif, 0x9000)) {
    const TiffEntryEdit needed[] = {
        {TiffIfd::Exif, 0x9000, TiffValue{7, 4, {'0', '2', '3', '2'}}},  // ExifVersion
        {TiffIfd::Exif, 0xa000, TiffValue{7, 4, {'0', '1', '0', '0'}}},  // FlashpixVersion
        {TiffIfd::Exif, 0xa001, TiffValue{3, 1, {0xff, 0xff}}},          // ColorSpace
    };
    for (const TiffEntryEdit& entry : needed) {
      if (!sets(TiffIfd::Exif, entry.tag)) {
        edits.insert(edits.begin(), entry);
      }
    }
  }
  if (!present.gps && sets(TiffIfd::Gps, 0) && !sets(TiffIfd::Gps, 0x0000)) {
    edits.insert(edits.begin(), {TiffIfd::Gps, 0x0000, TiffValue{1, 4, {2, 3, 0, 0}}});
  }
  return Status::Ok();
}

}  // namespace

Status LocateHeifParts(std::span<const std::uint8_t> file, metadata::HeifParse& parse,
                       ContainerParts& parts) {
  parts = {};
  if (std::string reason; !metadata::ParseHeif(file, parse, reason)) {
    return Refused(reason);
  }
  if (!parse.itemsRefused.empty()) {
    return Refused(parse.itemsRefused);
  }
  if (parse.exif) {
    parts.exifPiece = file.subspan(parse.exif->item.from, parse.exif->item.size);
    // The item starts with the offset of its TIFF header from the end of that field.
    if (parts.exifPiece.size() < 4 || BigEndian32(parts.exifPiece) > parts.exifPiece.size() - 4) {
      return Refused("the Exif item's offset to its TIFF header lies outside the item");
    }
    parts.tiffPrefix = 4 + BigEndian32(parts.exifPiece);
    parts.tiff = parts.exifPiece.subspan(parts.tiffPrefix);
  }
  if (parse.xmp) {
    parts.xmp = Text(file.subspan(parse.xmp->item.from, parse.xmp->item.size));
  }
  return Status::Ok();
}

Status LocateContainerParts(PhotoContainer kind, std::span<const std::uint8_t> file,
                            ContainerParts& parts) {
  parts = {};
  switch (kind) {
    case PhotoContainer::Tiff: {
      parts.tiff = file;
      parts.exifPiece = file;
      if (const auto xmp = metadata::TiffEntryBytes(file, TiffIfd::Ifd0, metadata::kXmlPacketTag,
                                                    TiffLayout::File)) {
        parts.xmp = Text(*xmp);
      }
      return Status::Ok();
    }
    case PhotoContainer::Heif: {
      metadata::HeifParse parse;
      return LocateHeifParts(file, parse, parts);
    }
    case PhotoContainer::Raf: {
      metadata::RafLayout layout;
      if (const auto read = metadata::ReadRafLayout(file, layout); !read.ok) {
        return Refused(read.reason);
      }
      parts.exifPiece = file.subspan(layout.jpeg.from, layout.jpeg.size);
      std::string reason;
      const auto head = metadata::ReadJpegHead(parts.exifPiece, reason);
      if (!head) {
        return Refused("the RAF's JPEG: " + reason);
      }
      for (const metadata::JpegSegment& segment : head->segments) {
        if (segment.kind == metadata::SegmentKind::Exif && parts.tiff.empty()) {
          parts.tiff = metadata::SegmentBody(parts.exifPiece, segment);
        } else if (segment.kind == metadata::SegmentKind::Xmp && !parts.xmp) {
          parts.xmp = Text(metadata::SegmentBody(parts.exifPiece, segment));
        }
      }
      return Status::Ok();
    }
    case PhotoContainer::Webp: {
      metadata::WebpMetadata found;
      if (const auto read = metadata::ReadWebpMetadata(file, found); !read.ok) {
        return Refused(read.reason);
      }
      if (found.exif) {
        parts.exifPiece = file.subspan(found.exif->first, found.exif->second);
        // Some writers put a JPEG's "Exif\0\0" before the TIFF header.
        parts.tiffPrefix = StartsWithExifHeader(parts.exifPiece)
                               ? metadata::SegmentSignature(metadata::SegmentKind::Exif).size()
                               : 0;
        parts.tiff = parts.exifPiece.subspan(parts.tiffPrefix);
      }
      if (found.xmp) {
        parts.xmp = Text(file.subspan(found.xmp->first, found.xmp->second));
      }
      return Status::Ok();
    }
    case PhotoContainer::Cr3:
      return LocateCr3Parts(file, parts);
  }
  return Refused("unknown container");
}

Status RewriteContainer(PhotoContainer kind, const QByteArray& file, const ExifStoreData& data,
                        HeadRewrite& rewrite, std::vector<std::uint8_t>& out) {
  if (kind == PhotoContainer::Raf) {
    return RewriteRaf(file, data, rewrite, out);  // its JPEG's head rewritten as a JPEG's is
  }
  const std::span<const std::uint8_t> bytes = ByteSpan(file);
  ContainerParts parts;
  // A HEIF source's boxes, and a CR3's, are parsed here alone: the writer and the check take
  // this parse.
  std::shared_ptr<metadata::HeifParse> heif;
  if (kind == PhotoContainer::Heif) {
    heif = std::make_shared<metadata::HeifParse>();
    if (Status located = LocateHeifParts(bytes, *heif, parts); !located.ok()) {
      return located;
    }
    rewrite.heifSource = heif;
  } else if (Status located = kind == PhotoContainer::Cr3
                                  ? LocateCr3Parts(bytes, parts, &rewrite.cr3Source)
                                  : LocateContainerParts(kind, bytes, parts);
             !located.ok()) {
    return located;
  }
  rewrite.exifEdits = data.exifEdits;
  // A HEIF or WebP file without Exif gets it for an edit that sets a value.
  const bool addExif = (kind == PhotoContainer::Heif || kind == PhotoContainer::Webp) &&
                       parts.exifPiece.empty() &&
                       std::any_of(rewrite.exifEdits.begin(), rewrite.exifEdits.end(),
                                   [](const TiffEntryEdit& edit) { return edit.value; });
  // A CR3's IFDs each lie in a CMT box of their own, with no pointers between them to add.
  if (!rewrite.exifEdits.empty() && (!parts.tiff.empty() || addExif) &&
      kind != PhotoContainer::Cr3) {
    const TiffLayout layout =
        kind == PhotoContainer::Tiff ? TiffLayout::File : TiffLayout::ExifBlock;
    if (Status added = AddWhatNewIfdsNeed(parts.tiff, layout, rewrite.exifEdits); !added.ok()) {
      return added;
    }
  }
  std::optional<std::string> newXmp;
  if (!data.xmpEdits.empty()) {
    if (!parts.xmp) {
      return Refused("the XMP copies lie in no XMP packet of the file");
    }
    newXmp = *parts.xmp;
    if (Status edited = EditPacket(*newXmp, data.xmpEdits); !edited.ok()) {
      return edited;
    }
  }
  if (kind == PhotoContainer::Tiff) {
    return RewriteTiffFile(file, data, std::move(newXmp), rewrite, out);
  }
  if (kind == PhotoContainer::Cr3) {
    return RewriteCr3(file, parts, data, std::move(newXmp), rewrite, out);
  }
  if (!data.iptcEdits.empty()) {
    return Refused("IPTC records in a HEIF or WebP file are not edited");
  }
  std::optional<std::vector<std::uint8_t>> piece;
  if (addExif) {
    // A block made anew; a HEIF item starts with its offset to the TIFF header, 0.
    std::vector<std::uint8_t> tiff;
    if (const auto outcome = metadata::EditTiff({}, rewrite.exifEdits, tiff); !outcome.ok) {
      return Failure(StatusCode::EncodeFailed, Problem::ExifDamaged, outcome.reason,
                     "the Exif block cannot be made: " + outcome.reason);
    }
    piece.emplace(kind == PhotoContainer::Heif ? 4 : 0, std::uint8_t{0});
    piece->insert(piece->end(), tiff.begin(), tiff.end());
  } else if (!rewrite.exifEdits.empty()) {
    if (Status edited = EditExifPiece(parts, rewrite, piece.emplace()); !edited.ok()) {
      return edited;
    }
  } else {
    rewrite.oldExif = QByteArray(reinterpret_cast<const char*>(parts.tiff.data()),
                                 static_cast<qsizetype>(parts.tiff.size()));
  }
  const auto pieceSpan =
      piece ? std::optional<std::span<const std::uint8_t>>(*piece) : std::nullopt;
  const auto xmpSpan =
      newXmp ? std::optional<std::span<const std::uint8_t>>(Bytes(*newXmp)) : std::nullopt;
  std::vector<std::uint8_t> written;
  if (kind == PhotoContainer::Heif && addExif) {
    // The XMP edit tells how the boxes it touched now lie; the add goes on from there.
    std::vector<std::uint8_t> withXmp;
    metadata::HeifParse withXmpParse;
    if (const auto replaced =
            metadata::ReplaceHeifItems(bytes, *heif, std::nullopt, xmpSpan, withXmp, &withXmpParse);
        !replaced.ok) {
      return Refused(replaced.reason);
    }
    if (const auto added = metadata::AddHeifExifItem(withXmp, withXmpParse, *pieceSpan, written);
        !added.ok) {
      return Refused(added.reason);
    }
  } else if (kind == PhotoContainer::Heif) {
    if (const auto replaced = metadata::ReplaceHeifItems(bytes, *heif, pieceSpan, xmpSpan, written);
        !replaced.ok) {
      return Refused(replaced.reason);
    }
  } else if (addExif) {
    std::vector<std::uint8_t> withXmp;
    if (const auto replaced = metadata::ReplaceWebpMetadata(bytes, std::nullopt, xmpSpan, withXmp);
        !replaced.ok) {
      return Refused(replaced.reason);
    }
    if (const auto added = metadata::AddWebpExif(withXmp, *pieceSpan, written); !added.ok) {
      return Refused(added.reason);
    }
  } else if (const auto replaced =
                 metadata::ReplaceWebpMetadata(bytes, pieceSpan, xmpSpan, written);
             !replaced.ok) {
    return Refused(replaced.reason);
  }
  out = std::move(written);
  return Status::Ok();
}

}  // namespace imaging::detail
