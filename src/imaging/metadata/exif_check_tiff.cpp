// SPDX-License-Identifier: GPL-2.0-or-later
// The check's walk of a written TIFF structure, an Exif block or a whole TIFF-based file, beside
// the source's: every IFD reached by any next or SubIFD pointer, and every strip, tile and
// preview kept where it was with its bytes.

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "imaging/metadata/exif_check_parts.h"

namespace imaging::detail {
namespace {

// Whether the bytes of [from, from + size) that the source holds are the same in the written file.
bool BytesKept(std::span<const std::uint8_t> source, std::span<const std::uint8_t> written,
               std::uint64_t from, std::uint64_t size) {
  if (from >= source.size()) {
    return true;  // a piece of a file cut short: nothing of it to compare
  }
  const std::uint64_t end = std::min<std::uint64_t>(from + size, source.size());
  return end <= written.size() && std::equal(source.begin() + static_cast<std::ptrdiff_t>(from),
                                             source.begin() + static_cast<std::ptrdiff_t>(end),
                                             written.begin() + static_cast<std::ptrdiff_t>(from));
}

Status StructureDamaged(const std::string& what) {
  return Failure(StatusCode::VerifyFailed, Problem::ContainerDamaged, what,
                 "the written TIFF structure is damaged: " + what);
}

}  // namespace

Status ImageDataChanged(const std::string& what) {
  return Failure(StatusCode::VerifyFailed, Problem::ContainerDamaged, "the image data changed",
                 "the written file's image data differs: " + what);
}

Status CheckTiffStructure(std::span<const std::uint8_t> source,
                          std::span<const std::uint8_t> written, metadata::TiffLayout layout) {
  metadata::TiffMap before;
  metadata::TiffMap after;
  if (!metadata::MapTiff(source, before, layout).ok) {
    return Status::Ok();  // the edit refused what it could not read; nothing was walked before
  }
  if (const auto mapped = metadata::MapTiff(written, after, layout); !mapped.ok) {
    return StructureDamaged(mapped.reason);
  }
  const bool grew = written.size() > source.size();
  for (const metadata::TiffMapIfd& ifd : after.ifds) {
    if (!ifd.chained) {
      continue;
    }
    if (ifd.offset < source.size() && ifd.end > source.size() && grew) {
      return StructureDamaged(ifd.name + "'s next-IFD field lies in the bytes the edit appended");
    }
    if (ifd.next >= source.size() && grew) {
      return StructureDamaged(ifd.name +
                              "'s next IFD lies in the bytes the edit appended or "
                              "past the end");
    }
  }
  for (const std::uint32_t link : after.subIfdLinks) {
    if (link >= source.size() && grew) {
      return StructureDamaged("a SubIFD lies in the bytes the edit appended or past the end");
    }
  }
  // The same IFD after the edit is the one reached the same way, whose name it has.
  std::map<std::string, std::size_t> afterIfds;
  for (std::size_t i = 0; i < after.ifds.size(); ++i) {
    afterIfds.emplace(after.ifds[i].name, i);
  }
  const auto key = [](std::size_t ifd, const metadata::TiffMapPiece& piece) {
    return std::tuple(ifd, piece.tag, piece.index);
  };
  std::vector<metadata::TiffMapPiece> now = after.pieces;
  std::sort(now.begin(), now.end(),
            [&](const auto& a, const auto& b) { return key(a.ifd, a) < key(b.ifd, b); });
  for (const metadata::TiffMapPiece& piece : before.pieces) {
    const std::string name = before.ifds[piece.ifd].name + " " + std::to_string(piece.tag) + " " +
                             std::to_string(piece.index);
    const auto ifd = afterIfds.find(before.ifds[piece.ifd].name);
    const auto found = ifd == afterIfds.end()
                           ? now.end()
                           : std::lower_bound(now.begin(), now.end(), key(ifd->second, piece),
                                              [&](const auto& a, const auto& wanted) {
                                                return key(a.ifd, a) < wanted;
                                              });
    if (found == now.end() || key(found->ifd, *found) != key(ifd->second, piece) ||
        found->from != piece.from || found->size != piece.size) {
      return ImageDataChanged(name + " is no longer where it was");
    }
    if (!BytesKept(source, written, piece.from, piece.size)) {
      return ImageDataChanged(name);
    }
  }
  // Each of the source's pieces was found once, so any other is new.
  if (after.pieces.size() != before.pieces.size()) {
    return ImageDataChanged("the written IFDs name image data the source's did not");
  }
  return Status::Ok();
}

Status CheckTiffImageData(const Exiv2::ExifData& before, const Exiv2::ExifData& after,
                          std::span<const std::uint8_t> source,
                          std::span<const std::uint8_t> written) {
  for (const Exiv2::Exifdatum& datum : before) {
    if (metadata::IsTiffPointerTag(datum.tag()) && !IsDecodedMakerNote(datum.groupName())) {
      const auto now = after.findKey(Exiv2::ExifKey(datum.key()));
      // The IFD pointers may move with their IFDs; strips, tiles and previews may not.
      if (datum.tag() != metadata::kExifIfdPointerTag &&
          datum.tag() != metadata::kGpsIfdPointerTag &&
          datum.tag() != metadata::kInteropIfdPointerTag &&
          (now == after.end() || now->toString() != datum.toString())) {
        return ImageDataChanged(datum.key() + " points elsewhere");
      }
    }
  }
  for (const ImagePiece& piece : ImagePieces(before)) {
    if (!BytesKept(source, written, piece.from, piece.size)) {
      return ImageDataChanged(piece.key);
    }
  }
  return Status::Ok();
}

std::vector<ImagePiece> ImagePieces(const Exiv2::ExifData& exif) {
  static constexpr std::pair<std::uint16_t, std::uint16_t> kPieces[] = {
      {0x0111, 0x0117}, {0x0144, 0x0145}, {0x0201, 0x0202}};
  std::vector<ImagePiece> pieces;
  for (const Exiv2::Exifdatum& datum : exif) {
    const auto piece = std::find_if(std::begin(kPieces), std::end(kPieces),
                                    [&](const auto& p) { return p.first == datum.tag(); });
    if (piece == std::end(kPieces) || IsDecodedMakerNote(datum.groupName())) {
      continue;
    }
    const auto sizes = exif.findKey(Exiv2::ExifKey(piece->second, datum.groupName()));
    if (sizes == exif.end() || sizes->count() != datum.count()) {
      continue;  // a reader cannot find such data either
    }
    for (long i = 0; i < datum.count(); ++i) {
      const long from = datum.toLong(i);
      const long size = sizes->toLong(i);
      if (from >= 0 && size >= 0) {
        pieces.push_back({static_cast<std::uint64_t>(from), static_cast<std::uint64_t>(size),
                          datum.key() + " " + std::to_string(i)});
      }
    }
  }
  return pieces;
}

}  // namespace imaging::detail
