// SPDX-License-Identifier: GPL-2.0-or-later
// A CR3 file's metadata written in its own boxes. The flat tag space is spread over three TIFF
// structures whose IFD0 is the IFD an edit names: IFD0 in CMT1, the Exif IFD in CMT2, the GPS IFD
// in CMT4. Each is edited as a JPEG's Exif block is; the maker note (CMT3) is never touched. A
// location taken out leaves CMT4 as an empty IFD of the same size, which readers take for no GPS.

#include <algorithm>

#include "imaging/metadata/cr3/cr3_boxes.h"
#include "imaging/metadata/cr3/cr3_tree.h"
#include "imaging/metadata/exif_internal.h"

namespace imaging::detail {
namespace {

using metadata::Cr3Part;
using metadata::TiffEntryEdit;
using metadata::TiffIfd;

Status Refused(const std::string& reason) {
  return Failure(StatusCode::EncodeFailed, Problem::ContainerDamaged, reason,
                 "the file's metadata cannot be edited: " + reason);
}

Status ImageDataChanged(const std::string& what) {
  return Failure(StatusCode::VerifyFailed, Problem::ContainerDamaged, "the image data changed",
                 "the written file's image data differs: " + what);
}

std::span<const std::uint8_t> PartBytes(std::span<const std::uint8_t> file,
                                        const std::optional<metadata::Cr3Span>& span) {
  return span ? file.subspan(span->from, span->size) : std::span<const std::uint8_t>();
}

Cr3Part CmtOf(TiffIfd ifd) {
  switch (ifd) {
    case TiffIfd::Ifd0:
      return Cr3Part::Cmt1;
    case TiffIfd::Exif:
      return Cr3Part::Cmt2;
    case TiffIfd::Gps:
      return Cr3Part::Cmt4;
  }
  return Cr3Part::Cmt1;
}

// A GPS IFD with no entries, in the structure's own byte order, as long as the one it replaces.
std::optional<std::vector<std::uint8_t>> EmptyGps(std::span<const std::uint8_t> old) {
  if (old.size() < 14) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> empty(old.size(), 0);
  const bool little = old[0] == 'I';
  std::copy_n(old.begin(), 4, empty.begin());
  empty[little ? 4 : 7] = 8;  // the IFD right after the header: no entries, no next IFD
  return empty;
}

bool SameBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool ReadFrom(const metadata::cr3::Parse* read, std::span<const std::uint8_t> file) {
  return read != nullptr && read->file.data() == file.data() && read->file.size() == file.size();
}

// `read` where it was read from `file`; otherwise `file`'s boxes read here, into `own`.
const metadata::cr3::Parse& ReadOf(std::span<const std::uint8_t> file,
                                   const metadata::cr3::Parse* read,
                                   std::optional<metadata::cr3::Parse>& own) {
  if (ReadFrom(read, file)) {
    return *read;
  }
  return own.emplace(metadata::cr3::ParseFile(file));
}

// The type and size of the box a CTBO entry places, if its header lies in the file.
struct PlacedBox {
  std::uint32_t type = 0;
  std::uint64_t size = 0;
};
std::optional<PlacedBox> BoxAt(std::span<const std::uint8_t> file, std::uint64_t at) {
  if (at > file.size() || file.size() - at < 8) {
    return std::nullopt;
  }
  const auto field = [&](std::size_t from, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      value = value << 8 | file[from + i];
    }
    return value;
  };
  const auto from = static_cast<std::size_t>(at);
  PlacedBox box{static_cast<std::uint32_t>(field(from + 4, 4)), field(from, 4)};
  if (box.size == 1 && file.size() - from >= 16) {
    box.size = field(from + 8, 8);
  }
  return box;
}

// Each CTBO entry places the box it placed in the source, with that box's length where it told
// it; one past the end of a file cut short stays as far past it.
bool SameBoxTable(std::span<const std::uint8_t> source, const metadata::Cr3Layout& before,
                  std::span<const std::uint8_t> written, const metadata::Cr3Layout& after) {
  if (before.boxTable.size() != after.boxTable.size()) {
    return false;
  }
  for (std::size_t i = 0; i < before.boxTable.size(); ++i) {
    const metadata::Cr3Chunk& a = before.boxTable[i];
    const metadata::Cr3Chunk& b = after.boxTable[i];
    if (a.from == 0) {
      if (b.from != 0 || b.size != a.size) {
        return false;
      }
      continue;
    }
    const auto was = BoxAt(source, a.from);
    const auto is = BoxAt(written, b.from);
    if (!was) {
      if (is || b.from - written.size() != a.from - source.size() || b.size != a.size) {
        return false;
      }
      continue;
    }
    if (!is || is->type != was->type || b.size != (a.size == was->size ? is->size : a.size)) {
      return false;
    }
  }
  return true;
}

}  // namespace

Status LocateCr3Parts(std::span<const std::uint8_t> file, ContainerParts& parts,
                      std::shared_ptr<const metadata::cr3::Parse>* keep) {
  metadata::Cr3Layout layout;
  if (keep != nullptr) {
    auto parse = std::make_shared<metadata::cr3::Parse>(metadata::cr3::ParseFile(file));
    *keep = parse;
    if (!parse->layoutRead.ok) {
      return Refused(parse->layoutRead.reason);
    }
    layout = parse->layout;
  } else if (const auto read = metadata::ReadCr3(file, layout); !read.ok) {
    return Refused(read.reason);
  }
  for (std::size_t i = 0; i < 4; ++i) {
    parts.cmt[i] = PartBytes(file, layout.parts[i]);
  }
  parts.tiff = parts.cmt[0];
  parts.exifPiece = parts.tiff;
  if (const auto& xmp = layout.parts[static_cast<std::size_t>(Cr3Part::Xmp)]) {
    parts.xmp = std::string(reinterpret_cast<const char*>(file.data() + xmp->from), xmp->size);
  }
  return Status::Ok();
}

std::string Cr3GpsDisagreement(std::span<const std::uint8_t> cmt4, const ExifStoreData& data) {
  const bool exiv2Gps = std::any_of(data.exif.begin(), data.exif.end(),
                                    [](const auto& datum) { return datum.ifdId() == Ifd().gps; });
  // CMT4's IFD0 is the GPS IFD: any entry there is a location.
  bool entries = false;
  if (cmt4.size() >= 8) {
    const bool little = cmt4[0] == 'I';
    const auto word = [&](std::size_t at, std::size_t width) {
      std::uint32_t value = 0;
      for (std::size_t i = 0; i < width; ++i) {
        value |= std::uint32_t{cmt4[at + i]} << (8 * (little ? i : width - 1 - i));
      }
      return value;
    };
    const std::uint32_t ifd = word(4, 4);
    if (ifd > cmt4.size() - 2) {
      return {};  // an edit refuses the box with the reason
    }
    entries = word(ifd, 2) != 0;
  }
  if (entries != exiv2Gps) {
    return entries ? "the file's CMT4 box holds GPS entries that Exiv2 does not read"
                   : "Exiv2 reads a GPS IFD where the file's CMT4 box holds none";
  }
  return {};
}

Status RewriteCr3(const QByteArray& file, const ContainerParts& parts, const ExifStoreData& data,
                  std::optional<std::string> newXmp, HeadRewrite& rewrite,
                  std::vector<std::uint8_t>& out) {
  if (!data.iptcEdits.empty()) {
    return Refused("IPTC records in a CR3 file are not edited");
  }
  std::array<std::vector<TiffEntryEdit>, 4> edits;
  bool gpsRemoved = false;
  for (const TiffEntryEdit& edit : rewrite.exifEdits) {
    if (edit.ifd == TiffIfd::Ifd0 && edit.tag == metadata::kGpsIfdPointerTag) {
      if (edit.value) {
        return Refused("the GPS IFD's pointer is set by no edit");
      }
      gpsRemoved = true;
      continue;
    }
    TiffEntryEdit mapped = edit;
    mapped.ifd = TiffIfd::Ifd0;  // each box's IFD0 is the IFD the edit names
    edits[static_cast<std::size_t>(CmtOf(edit.ifd))].push_back(std::move(mapped));
  }
  std::vector<std::vector<std::uint8_t>> blocks;
  blocks.reserve(5);
  std::vector<metadata::Cr3Replacement> replacements;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::span<const std::uint8_t> old = parts.cmt[i];
    const std::string name = "CMT" + std::to_string(i + 1);
    if (i == static_cast<std::size_t>(Cr3Part::Cmt4) && gpsRemoved) {
      if (old.empty()) {
        continue;
      }
      auto empty = EmptyGps(old);
      if (!empty) {
        return Refused("the CMT4 box is too short to hold a TIFF structure");
      }
      replacements.push_back({Cr3Part::Cmt4, blocks.emplace_back(std::move(*empty))});
      continue;
    }
    if (edits[i].empty()) {
      continue;
    }
    const bool sets = std::any_of(edits[i].begin(), edits[i].end(),
                                  [](const TiffEntryEdit& edit) { return edit.value.has_value(); });
    if (old.empty()) {
      if (sets) {
        return Refused("the file has no " + name + " box, and none is added to a CR3 file");
      }
      continue;
    }
    std::vector<std::uint8_t> edited;
    if (const auto outcome = metadata::EditTiff(old, edits[i], edited); !outcome.ok) {
      return Failure(StatusCode::EncodeFailed, Problem::ExifDamaged, outcome.reason,
                     "the " + name + " box cannot be edited: " + outcome.reason);
    }
    replacements.push_back({static_cast<Cr3Part>(i), blocks.emplace_back(std::move(edited))});
  }
  if (newXmp) {
    replacements.push_back(
        {Cr3Part::Xmp, {reinterpret_cast<const std::uint8_t*>(newXmp->data()), newXmp->size()}});
  }
  // The boxes as RewriteContainer read them; the check reads the source's from them too.
  if (!ReadFrom(rewrite.cr3Source.get(), ByteSpan(file))) {
    rewrite.cr3Source =
        std::make_shared<const metadata::cr3::Parse>(metadata::cr3::ParseFile(ByteSpan(file)));
  }
  if (const auto replaced = metadata::cr3::ReplaceParts(*rewrite.cr3Source, replacements, out);
      !replaced.ok) {
    return Refused(replaced.reason);
  }
  rewrite.oldExif.clear();  // the maker note is CMT3, compared whole by the check
  return Status::Ok();
}

Status CheckCr3Data(std::span<const std::uint8_t> source, std::span<const std::uint8_t> written,
                    const metadata::cr3::Parse* sourceRead,
                    const metadata::cr3::Parse* writtenRead) {
  std::optional<metadata::cr3::Parse> ownSource;
  std::optional<metadata::cr3::Parse> ownWritten;
  const metadata::cr3::Parse& sourceBoxes = ReadOf(source, sourceRead, ownSource);
  const metadata::cr3::Parse& writtenBoxes = ReadOf(written, writtenRead, ownWritten);
  if (!sourceBoxes.layoutRead.ok) {
    return ImageDataChanged(sourceBoxes.layoutRead.reason);
  }
  if (!writtenBoxes.layoutRead.ok) {
    return ImageDataChanged("the written boxes cannot be followed: " +
                            writtenBoxes.layoutRead.reason);
  }
  const metadata::Cr3Layout& before = sourceBoxes.layout;
  const metadata::Cr3Layout& after = writtenBoxes.layout;
  const auto cmt3 = static_cast<std::size_t>(Cr3Part::Cmt3);
  if (!SameBytes(PartBytes(source, before.parts[cmt3]), PartBytes(written, after.parts[cmt3]))) {
    return Failure(StatusCode::VerifyFailed, Problem::MakerNoteChanged, {},
                   "the written maker note's bytes differ");
  }
  if (!SameBytes(PartBytes(source, before.preview), PartBytes(written, after.preview))) {
    return ImageDataChanged("the preview JPEG");
  }
  if (!SameBytes(PartBytes(source, before.thumbnail), PartBytes(written, after.thumbnail))) {
    return Failure(StatusCode::VerifyFailed, Problem::ThumbnailChanged, {},
                   "the written file's thumbnail differs");
  }
  if (!SameBoxTable(source, before, written, after)) {
    return ImageDataChanged("Canon's CTBO table no longer places its boxes");
  }
  if (!sourceBoxes.chunksRead.ok) {
    return ImageDataChanged(sourceBoxes.chunksRead.reason);
  }
  if (!writtenBoxes.chunksRead.ok) {
    return ImageDataChanged("the written chunk tables cannot be followed: " +
                            writtenBoxes.chunksRead.reason);
  }
  const auto& chunksBefore = sourceBoxes.chunks;
  const auto& chunksAfter = writtenBoxes.chunks;
  if (chunksBefore.size() != chunksAfter.size()) {
    return ImageDataChanged("the number of tracks");
  }
  // A chunk's bytes as far as the file holds them: a file cut short keeps as much of each.
  const auto held = [](std::span<const std::uint8_t> file, const metadata::Cr3Chunk& chunk) {
    if (chunk.from >= file.size()) {
      return std::span<const std::uint8_t>();
    }
    return file.subspan(
        static_cast<std::size_t>(chunk.from),
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size, file.size() - chunk.from)));
  };
  for (std::size_t t = 0; t < chunksBefore.size(); ++t) {
    const auto& was = chunksBefore[t];
    const auto& is = chunksAfter[t];
    if (was.size() != is.size()) {
      return ImageDataChanged("track " + std::to_string(t + 1) + "'s number of chunks");
    }
    for (std::size_t c = 0; c < was.size(); ++c) {
      const bool sourceCut = was[c].from + was[c].size > source.size();
      const bool writtenCut = is[c].from + is[c].size > written.size();
      // What lies past the end of a file cut short follows all its bytes, whatever grew.
      const bool placed =
          was[c].from < source.size() || is[c].from - written.size() == was[c].from - source.size();
      if (was[c].size != is[c].size || sourceCut != writtenCut || !placed ||
          !SameBytes(held(source, was[c]), held(written, is[c]))) {
        return ImageDataChanged("chunk " + std::to_string(c + 1) + " of track " +
                                std::to_string(t + 1));
      }
    }
  }
  return Status::Ok();
}

}  // namespace imaging::detail
