// SPDX-License-Identifier: GPL-2.0-or-later
// Checking a written JPEG's metadata by reading it back with Exiv2, beside the source read the
// same way: every Exif entry, IFD by IFD and in order, must be what it was but for the edits; the
// maker note and the thumbnail keep their bytes; the segments the save did not mean to change are
// there byte for byte and in order; changed XMP (the extension too) and IPTC read back as the
// model holds them.

#include <algorithm>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "imaging/jpeg_markers.h"
#include "imaging/metadata/exif_internal.h"
#include "imaging/metadata/heif/heif_item_add.h"
#include "imaging/metadata/heif/heif_items.h"
#include "imaging/metadata/heif/heif_parse.h"
#include "imaging/metadata/jpeg/jpeg_metadata_segments.h"
#include "imaging/metadata/jpeg/jpeg_trailers.h"
#include "imaging/metadata/raf/raw_jpegs.h"
#include "imaging/metadata/webp/webp_exif_add.h"

namespace imaging::detail {
namespace {

using metadata::TiffIfd;

// Exiv2 reads a JPEG's metadata no further than the first scan; a little of it is enough.
constexpr qsizetype kScanBytesGiven = 4096;

struct Entry {
  std::uint16_t tag = 0;
  int type = 0;
  long count = 0;
  std::vector<std::uint8_t> value;     // empty for offsets, which an edit may move
  std::vector<std::uint8_t> dataArea;  // the thumbnail's bytes, for its offset entry
  std::string key;

  bool operator==(const Entry& other) const {
    return std::tie(tag, type, count, value, dataArea) ==
           std::tie(other.tag, other.type, other.count, other.value, other.dataArea);
  }
};

const char* GroupOf(TiffIfd ifd) {
  switch (ifd) {
    case TiffIfd::Ifd0:
      return "Image";
    case TiffIfd::Exif:
      return "Photo";
    case TiffIfd::Gps:
      return "GPSInfo";
  }
  return "";
}

bool IsMakerNoteEntry(const Exiv2::Exifdatum& datum) {
  return datum.groupName() == "Photo" && datum.tag() == tags::kMakerNote;
}

// Exiv2's decoded maker note: the makers' groups and its own "MakerNote" group (offset, order).
bool IsDecodedMakerNote(const std::string& group) {
  return group == "MakerNote" || Exiv2::ExifTags::isMakerGroup(group);
}

// Each group's entries in the order Exiv2 read them, which is the order of the file's IFDs.
std::map<std::string, std::vector<Entry>> Groups(const Exiv2::ExifData& exif) {
  std::map<std::string, std::vector<Entry>> groups;
  for (const Exiv2::Exifdatum& datum : exif) {
    if (IsMakerNoteEntry(datum)) {
      continue;  // its bytes are compared on their own; Exiv2 may show it decoded instead
    }
    Entry entry;
    entry.tag = datum.tag();
    entry.type = static_cast<int>(datum.typeId());
    entry.count = datum.count();
    entry.key = datum.key();
    const bool offset =
        !IsDecodedMakerNote(datum.groupName()) && metadata::IsTiffPointerTag(datum.tag());
    if (!offset) {
      entry.value = LittleEndianBytes(datum);
    }
    if (const Exiv2::DataBuf area = datum.dataArea(); area.size_ > 0) {
      entry.dataArea.assign(area.pData_, area.pData_ + area.size_);
    }
    groups[datum.groupName()].push_back(std::move(entry));
  }
  return groups;
}

// The source's entries with the edits made as the writer makes them: a set changes the first
// entry with the tag or adds one before the first higher tag; a removal takes every one out, and
// the GPS IFD's pointer takes the GPS IFD.
void ApplyEdits(std::map<std::string, std::vector<Entry>>& groups,
                const std::vector<metadata::TiffEntryEdit>& edits) {
  // A CR3 keeps each IFD in a box of its own, with no pointer to it: only a new IFD gets one.
  const bool hadExif = groups.contains("Photo");
  const bool hadGps = groups.contains("GPSInfo");
  for (const metadata::TiffEntryEdit& edit : edits) {
    std::vector<Entry>& entries = groups[GroupOf(edit.ifd)];
    const auto same = [&](const Entry& entry) { return entry.tag == edit.tag; };
    if (!edit.value) {
      std::erase_if(entries, same);
      if (edit.ifd == TiffIfd::Ifd0 && edit.tag == metadata::kGpsIfdPointerTag) {
        groups["GPSInfo"].clear();  // the GPS IFD goes with its pointer
      }
      continue;
    }
    auto it = std::find_if(entries.begin(), entries.end(), same);
    if (it == entries.end()) {
      it = entries.insert(std::find_if(entries.begin(), entries.end(),
                                       [&](const Entry& entry) { return entry.tag > edit.tag; }),
                          Entry{});
      it->tag = edit.tag;
      it->key = std::string("Exif.") + GroupOf(edit.ifd) + "." + std::to_string(edit.tag);
    }
    it->type = edit.value->type;
    it->count = edit.value->count;
    it->value = edit.value->littleEndian;
  }
  // A new Exif or GPS IFD comes with its pointer in IFD0, an offset.
  for (const auto& ifdAndPointer : {std::pair{TiffIfd::Exif, metadata::kExifIfdPointerTag},
                                    std::pair{TiffIfd::Gps, metadata::kGpsIfdPointerTag}}) {
    const TiffIfd ifd = ifdAndPointer.first;
    const std::uint16_t pointer = ifdAndPointer.second;
    std::vector<Entry>& ifd0 = groups["Image"];
    const bool hasChild =
        !groups[GroupOf(ifd)].empty() && !(ifd == TiffIfd::Exif ? hadExif : hadGps);
    const bool hasPointer =
        std::any_of(ifd0.begin(), ifd0.end(), [&](const Entry& e) { return e.tag == pointer; });
    if (hasChild && !hasPointer) {
      Entry entry;
      entry.tag = pointer;
      entry.type = 4;
      entry.count = 1;
      entry.key = "Exif.Image." + std::to_string(pointer);
      ifd0.insert(
          std::find_if(ifd0.begin(), ifd0.end(), [&](const Entry& e) { return e.tag > pointer; }),
          entry);
    }
  }
  std::erase_if(groups, [](const auto& group) { return group.second.empty(); });
}

Status Mismatch(Problem problem, const std::string& key, const std::string& what) {
  return Failure(StatusCode::VerifyFailed, problem, key,
                 "the written file differs: " + key + " " + what);
}

// The first difference between what the group should hold and what it holds.
Status CompareGroup(const std::string& group, const std::vector<Entry>& expected,
                    const std::vector<Entry>& actual) {
  const Problem changed = group == "Thumbnail" ? Problem::ThumbnailChanged : Problem::ValueDiffers;
  for (std::size_t i = 0; i < std::max(expected.size(), actual.size()); ++i) {
    if (i >= actual.size()) {
      return Mismatch(Problem::EntryMissing, expected[i].key, "is missing");
    }
    if (i >= expected.size()) {
      return Mismatch(Problem::EntryAppeared, actual[i].key, "appeared");
    }
    if (expected[i].tag != actual[i].tag) {
      // An entry out of place is one missing here or one too many.
      const bool later = std::any_of(actual.begin() + static_cast<std::ptrdiff_t>(i), actual.end(),
                                     [&](const Entry& e) { return e.tag == expected[i].tag; });
      return later ? Mismatch(Problem::EntryAppeared, actual[i].key, "appeared")
                   : Mismatch(Problem::EntryMissing, expected[i].key, "is missing");
    }
    if (!(expected[i] == actual[i])) {
      return Mismatch(changed, actual[i].key, "reads back differently");
    }
  }
  return Status::Ok();
}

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

Status ImageDataChanged(const std::string& what) {
  return Failure(StatusCode::VerifyFailed, Problem::ContainerDamaged, "the image data changed",
                 "the written file's image data differs: " + what);
}

Status StructureDamaged(const std::string& what) {
  return Failure(StatusCode::VerifyFailed, Problem::ContainerDamaged, what,
                 "the written TIFF structure is damaged: " + what);
}

// What Exiv2 does not read, walked as other readers walk it: every page, SubIFD and their chains.
// No next pointer may lead into the bytes the edit appended (or, once something grew, past the
// end), and every strip, tile and thumbnail of every IFD keeps its place and its bytes.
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

Status CheckExif(const Exiv2::ExifData& before, const Exiv2::ExifData& after,
                 std::span<const std::uint8_t> writtenExif, const HeadRewrite& rewrite,
                 bool makeOrModelChanged,
                 metadata::TiffLayout layout = metadata::TiffLayout::ExifBlock) {
  std::map<std::string, std::vector<Entry>> expected = Groups(before);
  ApplyEdits(expected, rewrite.exifEdits);
  std::map<std::string, std::vector<Entry>> actual = Groups(after);
  if (makeOrModelChanged) {
    // Readers pick a maker note's decoder by the camera's make and model: what they make of it
    // may change with them; its bytes may not.
    std::erase_if(expected, [](const auto& group) { return IsDecodedMakerNote(group.first); });
    std::erase_if(actual, [](const auto& group) { return IsDecodedMakerNote(group.first); });
  }
  for (const auto& [group, entries] : expected) {
    const auto found = actual.find(group);
    if (found == actual.end()) {
      if (IsDecodedMakerNote(group)) {
        return Failure(StatusCode::VerifyFailed, Problem::MakerNoteChanged, {},
                       "the written maker note is no longer read");
      }
      return Mismatch(Problem::EntryMissing, entries.front().key, "is missing");
    }
    Status compared = CompareGroup(group, entries, found->second);
    if (!compared.ok()) {
      if (IsDecodedMakerNote(group)) {
        compared.problem = Problem::MakerNoteChanged;
      }
      return compared;
    }
  }
  for (const auto& [group, entries] : actual) {
    if (!expected.contains(group)) {
      return Mismatch(Problem::EntryAppeared, entries.front().key, "appeared");
    }
  }
  const auto makerNote = [layout](std::span<const std::uint8_t> block) {
    return metadata::TiffEntryBytes(block, TiffIfd::Exif,
                                    static_cast<std::uint16_t>(tags::kMakerNote), layout);
  };
  if (makerNote(ByteSpan(rewrite.oldExif)) != makerNote(writtenExif)) {
    return Failure(StatusCode::VerifyFailed, Problem::MakerNoteChanged, {},
                   "the written maker note's bytes differ");
  }
  if (!rewrite.oldExif.isEmpty()) {
    return CheckTiffStructure(ByteSpan(rewrite.oldExif), writtenExif, layout);
  }
  return Status::Ok();
}

// The segments that were to stay must be in the written head, byte for byte and in order.
Status CheckSegments(std::span<const std::uint8_t> written, const metadata::JpegHead& head,
                     const HeadRewrite& rewrite) {
  std::size_t kept = 0;
  for (const metadata::JpegSegment& segment : head.segments) {
    if (kept == rewrite.keptSegments.size()) {
      break;
    }
    const QByteArray& wanted = rewrite.keptSegments[kept];
    const QByteArrayView bytes(reinterpret_cast<const char*>(written.data() + segment.from),
                               static_cast<qsizetype>(segment.size));
    if (bytes == wanted) {
      ++kept;
    }
  }
  if (kept != rewrite.keptSegments.size()) {
    const QByteArray& lost = rewrite.keptSegments[kept];
    const auto code = static_cast<std::uint8_t>(lost.at(1));
    const std::string name = markers::IsApplication(code)
                                 ? "APP" + std::to_string(code - markers::kApp0)
                                 : "marker " + std::to_string(code);
    return Failure(StatusCode::VerifyFailed, Problem::SegmentChanged, name,
                   "the written head lost or changed a " + name + " segment");
  }
  return Status::Ok();
}

// Each XMP or IPTC item as its key and its value's text, in order; IPTC repeats keys.
using TextEntry = std::tuple<std::string, std::string>;
template <class Data>
std::vector<TextEntry> Texts(const Data& data) {
  std::vector<TextEntry> entries;
  for (const auto& datum : data) {
    entries.emplace_back(datum.key(), datum.toString());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The first item of `expected` that `actual` lacks or holds differently.
Status TextDifference(const std::vector<TextEntry>& expected,
                      const std::vector<TextEntry>& actual) {
  if (expected == actual) {
    return Status::Ok();
  }
  for (const TextEntry& entry : expected) {
    if (std::find(actual.begin(), actual.end(), entry) == actual.end()) {
      const bool keyThere = std::any_of(actual.begin(), actual.end(), [&](const TextEntry& e) {
        return std::get<0>(e) == std::get<0>(entry);
      });
      return keyThere
                 ? Mismatch(Problem::ValueDiffers, std::get<0>(entry), "reads back differently")
                 : Mismatch(Problem::EntryMissing, std::get<0>(entry), "is missing");
    }
  }
  for (const TextEntry& entry : actual) {
    if (std::find(expected.begin(), expected.end(), entry) == expected.end()) {
      return Mismatch(Problem::EntryAppeared, std::get<0>(entry), "appeared");
    }
  }
  return Mismatch(Problem::ValueDiffers, "", "holds a different number of items");
}

// The main packet as the model holds it, naming a rewritten extension by its new GUID.
std::vector<TextEntry> ExpectedXmp(const ExifStoreData& data, const HeadRewrite& rewrite) {
  std::vector<TextEntry> expected = Texts(data.xmp);
  if (!rewrite.extendedXmpGuid.empty()) {
    for (TextEntry& entry : expected) {
      if (std::get<0>(entry) == kHasExtendedXmpKey) {
        std::get<1>(entry) = rewrite.extendedXmpGuid;
      }
    }
    std::sort(expected.begin(), expected.end());
  }
  return expected;
}

// The written extension, found by the GUID the written main packet names and hashing to it,
// must read as the model's.
Status CheckExtendedXmp(const ExtendedXmp& expected, const QByteArray& written,
                        const Exiv2::XmpData& writtenMain) {
  std::string reason;
  const std::optional<ExtendedXmp> extended = ReadExtendedXmp(written, writtenMain, reason);
  if (!extended) {
    if (reason.empty()) {
      reason = "the written main XMP packet names no extension";
    }
    return Failure(StatusCode::VerifyFailed, Problem::XmpDamaged, reason,
                   "the written extended XMP cannot be read back: " + reason);
  }
  return TextDifference(Texts(expected.xmp), Texts(extended->xmp));
}

// The Exif block the written head holds; empty when it holds none.
std::span<const std::uint8_t> ExifBlockOf(std::span<const std::uint8_t> jpeg,
                                          const metadata::JpegHead& head) {
  for (const metadata::JpegSegment& segment : head.segments) {
    if (segment.kind == metadata::SegmentKind::Exif) {
      return metadata::SegmentBody(jpeg, segment);
    }
  }
  return {};
}

// --- TIFF-based, HEIF and WebP files ---

// Every strip, tile and embedded preview an IFD of the source points at: the same offsets in the
// written file, and the same bytes there, as far as the source holds them.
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

namespace {

// The written JPEG's packet; empty unless it holds exactly one.
std::string WrittenPacket(const QByteArray& written, const metadata::JpegHead& head) {
  std::string packet;
  int packets = 0;
  for (const metadata::JpegSegment& segment : head.segments) {
    if (segment.kind == metadata::SegmentKind::Xmp && ++packets == 1) {
      const std::span<const std::uint8_t> body = metadata::SegmentBody(ByteSpan(written), segment);
      packet.assign(reinterpret_cast<const char*>(body.data()), body.size());
    }
  }
  return packets == 1 ? packet : std::string();
}

}  // namespace

Status CheckWritten(const ExifStoreData& data, const QByteArray& jpeg, const HeadRewrite& rewrite,
                    bool makeOrModelChanged) {
  return StatusFromExiv2Errors(
      StatusCode::VerifyFailed, "checking the written metadata", [&]() -> Status {
        const QByteArrayView scan =
            QByteArrayView(jpeg)
                .sliced(rewrite.scanFrom)
                .first(std::min(jpeg.size() - rewrite.scanFrom, kScanBytesGiven));
        const QByteArray written = rewrite.head + scan.toByteArray();
        std::string reason;
        const auto head = metadata::ReadJpegHead(ByteSpan(written), reason);
        if (!head) {
          return Failure(StatusCode::VerifyFailed, Problem::SegmentsDamaged, reason,
                         "the written segments cannot be followed: " + reason);
        }
        if (Status segments = CheckSegments(ByteSpan(written), *head, rewrite); !segments.ok()) {
          return segments;
        }
        if (!rewrite.tail.isEmpty()) {
          const auto trailer = metadata::CheckMovedTrailer(
              ByteSpan(jpeg), static_cast<std::size_t>(rewrite.scanFrom),
              ByteSpan(rewrite.tail).subspan(static_cast<std::size_t>(rewrite.scanFrom)),
              static_cast<std::size_t>(rewrite.head.size()));
          if (!trailer.ok) {
            return Failure(StatusCode::VerifyFailed, Problem::SegmentChanged, "AFCP",
                           "the data after the picture reads back changed: " + trailer.reason);
          }
        }
        // XMP that the save did not change was compared byte for byte with the segments; left
        // out, the read needs no turn at Exiv2's XMP.
        const bool xmpChanged = data.xmpChanged || !rewrite.extendedXmpGuid.empty() ||
                                (data.extendedXmp && data.extendedXmp->changed);
        const Metadata after =
            ReadMetadata(xmpChanged ? written : WithoutXmp(written), std::nullopt);
        if (Status exif =
                CheckExif(data.originalExif, after.exif, ExifBlockOf(ByteSpan(written), *head),
                          rewrite, makeOrModelChanged);
            !exif.ok()) {
          return exif;
        }
        if (data.xmpChanged || !rewrite.extendedXmpGuid.empty()) {
          if (Status xmp = TextDifference(ExpectedXmp(data, rewrite), Texts(after.xmp));
              !xmp.ok()) {
            return xmp;
          }
        }
        if (data.unparsedXmp && data.unparsedXmp->Edited()) {
          if (Status xmp = CheckUnparsedXmp(*data.unparsedXmp, WrittenPacket(written, *head));
              !xmp.ok()) {
            return xmp;
          }
        }
        if (data.extendedXmp && data.extendedXmp->changed) {
          if (Status extended = CheckExtendedXmp(*data.extendedXmp, written, after.xmp);
              !extended.ok()) {
            return extended;
          }
        }
        if (data.iptcChanged) {
          if (Status iptc = TextDifference(Texts(data.iptc), Texts(after.iptc)); !iptc.ok()) {
            return iptc;
          }
        }
        return Status::Ok();
      });
}

}  // namespace imaging::detail
