// SPDX-License-Identifier: GPL-2.0-or-later
// The check of a TIFF-based, HEIF, WebP, RAF or CR3 file: the written file located and read again
// with Exiv2, its metadata compared as a JPEG's is, and the image data each container keeps
// compared with the source's: a TIFF's strips and tiles, every HEIF byte but the metadata items
// and what locates them, every other WebP chunk, a CR3's through exif_cr3.cpp.

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "imaging/metadata/exif_check_parts.h"
#include "imaging/metadata/heif/heif_item_add.h"
#include "imaging/metadata/heif/heif_items.h"
#include "imaging/metadata/heif/heif_parse.h"
#include "imaging/metadata/raf/raw_jpegs.h"
#include "imaging/metadata/webp/webp_exif_add.h"

namespace imaging::detail {
namespace {

// A WebP's chunks but the EXIF and XMP ones, in order, each FourCC with its payload.
std::vector<std::span<const std::uint8_t>> WebpOtherChunks(std::span<const std::uint8_t> file) {
  std::vector<std::span<const std::uint8_t>> chunks;
  std::size_t at = 12;
  while (at + 8 <= file.size()) {
    const std::size_t size = std::size_t{file[at + 4]} | std::size_t{file[at + 5]} << 8 |
                             std::size_t{file[at + 6]} << 16 | std::size_t{file[at + 7]} << 24;
    const std::size_t end = std::min(file.size(), at + 8 + size);
    const std::string_view fourCc(reinterpret_cast<const char*>(file.data() + at), 4);
    if (fourCc != "EXIF" && fourCc != "XMP ") {
      chunks.push_back(file.subspan(at, end - at));
    }
    at = end + size % 2;
  }
  return chunks;
}

bool SameChunks(const std::vector<std::span<const std::uint8_t>>& a,
                const std::vector<std::span<const std::uint8_t>>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return std::equal(x.begin(), x.end(), y.begin(), y.end());
  });
}

// A HEIF file is its source up to the source's end, but for the metadata items' old bytes and the
// meta box that locates them; what lies past that end is the metadata that grew. Both files'
// parses are taken: the source's the writer was given, the written file's the check's own.
Status CheckHeifImageData(std::span<const std::uint8_t> source,
                          const metadata::HeifParse& sourceParse,
                          std::span<const std::uint8_t> written,
                          const metadata::HeifParse& writtenParse) {
  if (written.size() < source.size()) {
    return ImageDataChanged("the file got shorter");
  }
  if (!sourceParse.itemsRefused.empty()) {
    return ImageDataChanged(sourceParse.itemsRefused);
  }
  // An added Exif item moved every box after 'meta': each item is followed to its new place.
  if (!sourceParse.exif && writtenParse.itemsRefused.empty() && writtenParse.exif) {
    std::vector<metadata::HeifItem> edited;
    if (sourceParse.xmp) {
      edited.push_back(sourceParse.xmp->item);
    }
    std::string reason;
    return metadata::SameItemsAfterAdding(source, sourceParse, written, writtenParse, edited,
                                          reason)
               ? Status::Ok()
               : ImageDataChanged(reason);
  }
  std::vector<std::pair<std::size_t, std::size_t>> edited;  // from, end
  for (const auto& item : {sourceParse.exif, sourceParse.xmp}) {
    if (item) {
      edited.emplace_back(item->item.from, item->item.from + item->item.size);
    }
  }
  // The edited items' offset and length fields in 'iloc', which an edit may change (every other
  // item's location stays), and the size of a last box that ran to the end of the file, which
  // gets one when something is appended.
  for (const auto& item : {sourceParse.exif, sourceParse.xmp}) {
    if (item) {
      edited.emplace_back(item->offsetField, item->offsetField + sourceParse.offsetSize);
      edited.emplace_back(item->lengthField, item->lengthField + sourceParse.lengthSize);
    }
  }
  for (const metadata::BmffBox& box : sourceParse.boxes.top) {
    if (box.sizeToEnd) {
      edited.emplace_back(box.from, box.from + 4);
    }
  }
  for (std::size_t at = 0; at < source.size(); ++at) {
    if (source[at] != written[at] &&
        std::none_of(edited.begin(), edited.end(),
                     [&](const auto& range) { return at >= range.first && at < range.second; })) {
      return ImageDataChanged("byte " + std::to_string(at));
    }
  }
  return Status::Ok();
}

}  // namespace

Status CheckWrittenContainer(metadata::PhotoContainer kind, const ExifStoreData& data,
                             const QByteArray& source, QByteArrayView written,
                             const HeadRewrite& rewrite, bool makeOrModelChanged) {
  if (kind == metadata::PhotoContainer::Raf) {
    return StatusFromExiv2Errors(StatusCode::VerifyFailed, "checking the written metadata", [&] {
      return CheckWrittenRaf(data, source, written, rewrite, makeOrModelChanged);
    });
  }
  return StatusFromExiv2Errors(
      StatusCode::VerifyFailed, "checking the written metadata", [&]() -> Status {
        // The written file is parsed here, once, whatever the writer made of it.
        ContainerParts parts;
        metadata::HeifParse writtenHeif;
        std::shared_ptr<const metadata::cr3::Parse> writtenCr3;  // its boxes, read once here
        if (Status located = kind == metadata::PhotoContainer::Heif
                                 ? LocateHeifParts(ByteSpan(written), writtenHeif, parts)
                             : kind == metadata::PhotoContainer::Cr3
                                 ? LocateCr3Parts(ByteSpan(written), parts, &writtenCr3)
                                 : LocateContainerParts(kind, ByteSpan(written), parts);
            !located.ok()) {
          located.code = StatusCode::VerifyFailed;
          return located;
        }
        const Metadata after =
            ReadMetadata(written, kind, kind == metadata::PhotoContainer::Heif ? &parts : nullptr);
        const auto layout = kind == metadata::PhotoContainer::Tiff
                                ? metadata::TiffLayout::File
                                : metadata::TiffLayout::ExifBlock;
        if (Status exif = CheckExif(data.originalExif, after.exif, parts.tiff, rewrite,
                                    makeOrModelChanged, layout);
            !exif.ok()) {
          return exif;
        }
        if (data.xmpChanged) {
          if (Status xmp = TextDifference(Texts(data.xmp), Texts(after.xmp)); !xmp.ok()) {
            return xmp;
          }
        }
        if (data.unparsedXmp && data.unparsedXmp->Edited()) {
          if (Status xmp = CheckUnparsedXmp(*data.unparsedXmp, parts.xmp.value_or("")); !xmp.ok()) {
            return xmp;
          }
        }
        if (data.iptcChanged) {
          if (Status iptc = TextDifference(Texts(data.iptc), Texts(after.iptc)); !iptc.ok()) {
            return iptc;
          }
        }
        switch (kind) {
          case metadata::PhotoContainer::Tiff:
            if (Status kept = CheckTiffImageData(data.originalExif, after.exif, ByteSpan(source),
                                                 ByteSpan(written));
                !kept.ok()) {
              return kept;
            }
            return CheckJpgFromRaw(ByteSpan(source), ByteSpan(written), data.originalExif,
                                   rewrite.exifEdits, makeOrModelChanged);
          case metadata::PhotoContainer::Raf:
            return Status::Ok();  // checked above
          case metadata::PhotoContainer::Heif: {
            metadata::HeifParse ownSource;
            const metadata::HeifParse* sourceHeif = rewrite.heifSource.get();
            if (sourceHeif == nullptr) {
              std::string reason;
              if (!metadata::ParseHeif(ByteSpan(source), ownSource, reason)) {
                return ImageDataChanged(reason);
              }
              sourceHeif = &ownSource;
            }
            return CheckHeifImageData(ByteSpan(source), *sourceHeif, ByteSpan(written),
                                      writtenHeif);
          }
          case metadata::PhotoContainer::Webp:
            if (metadata::WebpMetadata found;
                metadata::ReadWebpMetadata(ByteSpan(source), found).ok && !found.exif &&
                !parts.tiff.empty()) {
              std::string reason;
              return metadata::SameWebpAfterAddingExif(ByteSpan(source), ByteSpan(written), reason)
                         ? Status::Ok()
                         : ImageDataChanged(reason);
            }
            if (!SameChunks(WebpOtherChunks(ByteSpan(source)),
                            WebpOtherChunks(ByteSpan(written)))) {
              return ImageDataChanged("a chunk other than EXIF and XMP changed");
            }
            return Status::Ok();
          case metadata::PhotoContainer::Cr3:
            return CheckCr3Data(ByteSpan(source), ByteSpan(written), rewrite.cr3Source.get(),
                                writtenCr3.get());
        }
        return Status::Ok();
      });
}

}  // namespace imaging::detail
