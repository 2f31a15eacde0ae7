// SPDX-License-Identifier: GPL-2.0-or-later
// The IFD walk: every IFD and piece of image data a reader reaches (MapTiff), and the structure an
// edit works on, with the IFDs it refuses to touch and why.
#include "imaging/metadata/tiff/tiff_walk.h"

#include <algorithm>

namespace imaging::metadata::tiff_detail {
namespace {

// So many IFDs are no picture's; the walk stops there.
constexpr std::size_t kMostIfds = 4096;

// An entry's SHORT, LONG or IFD values (offsets and sizes); none when they lie outside the block.
std::vector<std::uint64_t> Integers(const Reader& reader, const Entry& entry) {
  // A unit of 0 marks a type whose values are not read here, and the caller then gets an empty
  // list.
  const std::size_t unit = entry.type == 3 ? 2 : entry.type == 4 || entry.type == 13 ? 4 : 0;
  // The count comes from the block, so it is bounded before `reserve` asks for memory on its word.
  if (unit == 0 || entry.count > kMostTiffPieces) {
    return {};
  }
  std::vector<std::uint64_t> values;
  values.reserve(entry.count);
  // One LONG or two SHORTs fit the entry's own 4-byte field. A SHORT is put together by hand in
  // the block's byte order: field bytes 01 02 give 0x0102 big-endian and 0x0201 little-endian.
  if (unit * entry.count <= 4) {
    for (std::size_t i = 0; i < entry.count; ++i) {
      values.push_back(unit == 2
                           ? (reader.BigEndian()
                                  ? std::uint32_t{entry.field[2 * i]} << 8 | entry.field[2 * i + 1]
                                  : std::uint32_t{entry.field[2 * i + 1]} << 8 | entry.field[2 * i])
                           : reader.U32(entry.field));
    }
    return values;
  }
  if (!entry.oldValue) {
    return {};
  }
  // Longer values lie `unit` bytes apart: with a value at 200, the third SHORT (i = 2) is read at
  // 204.
  for (std::size_t i = 0; i < entry.count; ++i) {
    const std::size_t at = entry.oldValue->from + unit * i;
    values.push_back(unit == 2 ? reader.U16(at) : reader.U32(at));
  }
  return values;
}

// Walks every IFD a reader reaches from IFD0 (see TiffMap), noting in `used` the tables, values
// and image data of those not at an offset of `noted`, whose ranges are there already. A reason
// when the IFDs name more image data than kMostTiffPieces: what is not walked could not be kept.
std::optional<std::string> Walk(const Reader& reader, std::size_t ifd0, TiffMap& map,
                                std::vector<Range>& used, const std::vector<std::size_t>& noted) {
  // An IFD still to be read. Its name is more than a label: Walk compares it with "IFD0" and
  // "ExifIFD" to decide which pointers to follow, so changing those strings changes the walk.
  struct Pending {
    std::size_t offset;
    std::string name;
    // Set for IFD0, the IFDs after it and SubIFDs, whose next pointer and SubIFD entry are
    // followed; not for the Exif, GPS and interoperability IFDs.
    bool chained;
    std::string chain;  // the name the IFDs chained after this one count from
    std::size_t index;  // this one's place in its chain
  };
  // Used as a stack, so what is pushed last is read first: after IFD0 come the GPS IFD, the Exif
  // IFD with its interoperability IFD, the next IFD, and then the SubIFDs from last to first.
  // Where two pointers lead to one table, the one popped first names it.
  std::vector<Pending> pending{{ifd0, "IFD0", true, "IFD", 0}};
  std::vector<std::size_t> seen;
  // Offset and size tags in pairs: strips, tiles, and the JPEG thumbnail.
  static constexpr std::pair<std::uint16_t, std::uint16_t> kPieces[] = {
      {0x0111, 0x0117}, {0x0144, 0x0145}, {0x0201, 0x0202}};
  while (!pending.empty() && map.ifds.size() < kMostIfds) {
    // Moved out, not referred to, because the pushes below may reallocate `pending`.
    const Pending at = std::move(pending.back());
    pending.pop_back();
    // Each offset is read once, which also ends a loop such as an IFD whose next pointer leads
    // back to IFD0.
    if (std::find(seen.begin(), seen.end(), at.offset) != seen.end()) {
      continue;
    }
    Ifd ifd;
    // ReadIfd returns a reason when it fails. Such an IFD is left out of the map and its pointers
    // are not followed, but the walk goes on with the rest.
    if (ReadIfd(reader, at.offset, ifd)) {
      continue;
    }
    seen.push_back(at.offset);
    // `noted` spares only the NoteUsed call; the image data below is added to `used` for every IFD
    // walked. Noting a table twice would make it look used by something besides its owner.
    const bool note = std::find(noted.begin(), noted.end(), at.offset) == noted.end();
    if (note) {
      NoteUsed(ifd, used);
    }
    const Range table = ifd.Table();
    // Added before the pieces and links are read, since they refer to this IFD as `map.ifds.size()
    // - 1` and `map.ifds.back()`.
    map.ifds.push_back({at.name, table.from, table.from + table.size, ifd.hasNextField, at.chained,
                        ifd.hasNextField ? reader.U32(ifd.next) : 0});
    for (const auto& [offsets, sizes] : kPieces) {
      const Entry* from = FindEntry(ifd, offsets);
      const Entry* size = FindEntry(ifd, sizes);
      if (!from || !size) {
        continue;
      }
      // Values that lie outside the block name nothing a reader finds.
      const auto readable = [](const Entry& entry) {
        return entry.oldValue || TiffTypeSize(entry.type) * entry.count <= 4;
      };
      if (!readable(*from) || !readable(*size)) {
        continue;
      }
      // The limit is on the whole map, not on one IFD. No more pieces are added than this test
      // lets through, so `map.pieces.size()` stays within the limit and the subtraction cannot
      // wrap.
      if (std::min(from->count, size->count) > kMostTiffPieces - map.pieces.size()) {
        return "the IFDs name more than " + std::to_string(kMostTiffPieces) + " strips and tiles";
      }
      const std::vector<std::uint64_t> starts = Integers(reader, *from);
      const std::vector<std::uint64_t> lengths = Integers(reader, *size);
      // Offsets and sizes are matched by index; when one list is longer, its surplus has no
      // partner and is dropped.
      const std::size_t count = std::min(starts.size(), lengths.size());
      for (std::size_t i = 0; i < count; ++i) {
        map.pieces.push_back(
            {map.ifds.size() - 1, offsets, static_cast<std::uint32_t>(i), starts[i], lengths[i]});
        const std::size_t blockSize = reader.Bytes().size();
        // The map keeps the piece as the entries state it, while the range in `used` is cut at the
        // block's end: in a block of 1000 bytes, a piece at 900 with length 200 is noted as 100
        // bytes from 900. A piece that starts past the end occupies nothing in the block.
        if (starts[i] < blockSize) {
          used.push_back({static_cast<std::size_t>(starts[i]),
                          static_cast<std::size_t>(
                              std::min<std::uint64_t>(lengths[i], blockSize - starts[i]))});
        }
      }
    }
    if (at.chained) {
      if (const Entry* subIfds = FindEntry(ifd, 0x014a)) {
        const std::vector<std::uint64_t> children = Integers(reader, *subIfds);
        for (std::size_t i = 0; i < children.size(); ++i) {
          // A SubIFD starts a chain of its own, so its name is also the one its successors count
          // from.
          const std::string name = at.name + " SubIFD" + std::to_string(i);
          map.subIfdLinks.push_back(static_cast<std::uint32_t>(children[i]));
          pending.push_back({static_cast<std::size_t>(children[i]), name, true, name, 0});
        }
      }
      if (const std::uint32_t next = map.ifds.back().next; next != 0) {
        // The first chain counts on as IFD1, IFD2; the IFDs after "IFD0 SubIFD0" become "IFD0
        // SubIFD0 next1", then "next2".
        const std::size_t index = at.index + 1;
        pending.push_back({next,
                           at.chain == "IFD" ? "IFD" + std::to_string(index)
                                             : at.chain + " next" + std::to_string(index),
                           true, at.chain, index});
      }
    }
    if (at.name == "IFD0") {
      if (const auto exif = AnyPointerOf(reader, FindEntry(ifd, kExifIfdPointer))) {
        pending.push_back({*exif, "ExifIFD", false, {}, 0});
      }
      if (const auto gps = AnyPointerOf(reader, FindEntry(ifd, kGpsIfdPointer))) {
        pending.push_back({*gps, "GPS", false, {}, 0});
      }
    } else if (at.name == "ExifIFD") {
      if (const auto interop = AnyPointerOf(reader, FindEntry(ifd, kInteropIfdPointer))) {
        pending.push_back({*interop, "InteropIFD", false, {}, 0});
      }
    }
  }
  return std::nullopt;
}

// The edited IFDs' tables may share no byte with another IFD's table: one written in place would
// overwrite the other.
void RefuseOverlaps(const TiffMap& map, Structure& out) {
  // Works on the result of Walk, so it has to run after it. An overlap only sets `broken`; the IFD
  // stays present and its entries can still be looked up.
  for (const TiffIfd which : {TiffIfd::Ifd0, TiffIfd::Exif, TiffIfd::Gps}) {
    const Ifd& ifd = out.At(which);
    std::string& broken = out.broken[static_cast<std::size_t>(which)];
    // A reason noted earlier is kept, and an IFD the block lacks has no table to compare.
    if (!ifd.present || !broken.empty()) {
      continue;
    }
    for (const TiffMapIfd& other : map.ifds) {
      // The map lists the edited IFD too, so its own offset is skipped. A table of 126 bytes at 8
      // reaches to 133 and clashes with another at 100.
      if (other.offset != ifd.offset &&
          ifd.Table().Overlaps({other.offset, other.end - other.offset})) {
        broken = std::string(IfdName(which)) + "'s table overlaps that of " + other.name;
        break;
      }
    }
  }
}

// Gives the reason for `Structure::dangling`, or an empty string when every link checked stays
// inside the block.
std::string DanglingLink(const TiffMap& map, std::size_t blockSize) {
  for (const TiffMapIfd& ifd : map.ifds) {
    if (!ifd.chained) {
      continue;
    }
    if (!ifd.hasNextField) {
      return ifd.name + "'s next-IFD field is cut off by the end of the block";
    }
    // An offset equal to the size counts as past the end: in a block of 1000 bytes, a next pointer
    // of 1000 would lead to the first byte appended. A pointer of 0, the end of a chain, passes.
    if (ifd.next >= blockSize) {
      return ifd.name + "'s next IFD lies past the end of the block";
    }
  }
  for (const std::uint32_t link : map.subIfdLinks) {
    if (link >= blockSize) {
      return "a SubIFD lies past the end of the block";
    }
  }
  return {};
}

}  // namespace

// Returns a reason only for a bad header or too much image data; an unreadable IFD leaves its
// reason in `broken` and still returns nullopt, so a caller that edits must look there too. `out`
// is added to, not cleared, so it must come in fresh.
std::optional<std::string> ReadStructure(std::span<const std::uint8_t> block, Structure& out,
                                         TiffLayout layout) {
  if (auto reason = ReadHeader(block, layout, out.bigEndian)) {
    return reason;
  }
  const Reader reader(block, out.bigEndian);
  std::vector<std::size_t> seen;
  const auto read = [&](TiffIfd which, std::size_t offset) {
    std::string& broken = out.broken[static_cast<std::size_t>(which)];
    // Two edited IFDs may not share one table, or a change to one would change the other. The
    // first one read keeps it: if the Exif and GPS pointers are equal, the GPS IFD is the broken
    // one.
    if (std::find(seen.begin(), seen.end(), offset) != seen.end()) {
      broken = std::string(IfdName(which)) + " is another IFD's table";
      return false;
    }
    if (const auto reason = ReadIfd(reader, offset, out.At(which))) {
      // Drops whatever ReadIfd filled in before it failed, so no half-read entries remain.
      out.At(which) = Ifd{};
      broken = std::string(IfdName(which)) + " " + *reason;
      return false;
    }
    seen.push_back(offset);
    NoteUsed(out.At(which), out.used);
    return true;
  };
  // Without IFD0 there are no pointers to follow, so `used` and `dangling` stay empty and only
  // `broken` tells what happened.
  if (!read(TiffIfd::Ifd0, reader.U32(4))) {
    return std::nullopt;
  }
  const Ifd& ifd0 = out.At(TiffIfd::Ifd0);
  if (const auto exif = PointerOf(reader, FindEntry(ifd0, kExifIfdPointer))) {
    read(TiffIfd::Exif, *exif);
  }
  if (const auto gps = AnyPointerOf(reader, FindEntry(ifd0, kGpsIfdPointer))) {
    read(TiffIfd::Gps, *gps);
  }
  // Every other IFD (the pages, SubIFDs, the interoperability IFD) is only kept, never edited:
  // its tables, values and image data are all it needs.
  TiffMap map;
  // The walk starts at IFD0 again so that the map holds the edited IFDs as well; `seen` keeps
  // their tables and values from being noted a second time.
  if (auto reason = Walk(reader, reader.U32(4), map, out.used, seen)) {
    return reason;
  }
  RefuseOverlaps(map, out);
  out.dangling = DanglingLink(map, block.size());
  return std::nullopt;
}

}  // namespace imaging::metadata::tiff_detail

namespace imaging::metadata {

using tiff_detail::Entry;
using tiff_detail::FindEntry;
using tiff_detail::Range;
using tiff_detail::Reader;
using tiff_detail::ReadHeader;
using tiff_detail::ReadStructure;
using tiff_detail::Structure;
using tiff_detail::Walk;

// The map is cleared first and filled as the walk goes, so after a refusal by Walk it holds the
// IFDs read up to then. An IFD0 that cannot be read gives success with an empty map.
TiffEditOutcome MapTiff(std::span<const std::uint8_t> block, TiffMap& map, TiffLayout layout) {
  map = {};
  bool bigEndian = false;
  if (const auto reason = ReadHeader(block, layout, bigEndian)) {
    return {false, *reason};
  }
  const Reader reader(block, bigEndian);
  std::vector<Range> used;
  if (const auto reason = Walk(reader, reader.U32(4), map, used, {})) {
    return {false, *reason};
  }
  return {};
}

// An empty block counts as one without IFDs, not as an error. An IFD that could not be read is
// reported as absent.
TiffEditOutcome FindTiffIfds(std::span<const std::uint8_t> block, TiffIfdsPresent& present,
                             TiffLayout layout) {
  present = {};
  if (block.empty()) {
    return {};
  }
  Structure structure;
  if (const auto reason = ReadStructure(block, structure, layout)) {
    return {false, *reason};
  }
  present.ifd0 = structure.At(TiffIfd::Ifd0).present;
  present.exif = structure.At(TiffIfd::Exif).present;
  present.gps = structure.At(TiffIfd::Gps).present;
  return {};
}

// Copies the value as it lies in the block, in the block's byte order. nullopt covers an empty
// block, a refused structure, a missing entry and a value that cannot be reached alike.
std::optional<std::vector<std::uint8_t>> TiffEntryBytes(std::span<const std::uint8_t> block,
                                                        TiffIfd ifd, std::uint16_t tag,
                                                        TiffLayout layout) {
  Structure structure;
  if (block.empty() || ReadStructure(block, structure, layout)) {
    return std::nullopt;
  }
  const Entry* entry = FindEntry(structure.At(ifd), tag);
  if (!entry) {
    return std::nullopt;
  }
  if (entry->oldValue) {
    const auto from = block.begin() + static_cast<std::ptrdiff_t>(entry->oldValue->from);
    return std::vector<std::uint8_t>(from,
                                     from + static_cast<std::ptrdiff_t>(entry->oldValue->size));
  }
  const std::size_t size = TiffTypeSize(entry->type) * entry->count;
  // Without `oldValue` the value must fit the entry's field: two SHORTs do, three (6 bytes) do
  // not. A count over 4 fits with no type, so it is refused whatever the product says. A count of
  // 0 gives an empty vector, not nullopt.
  if (TiffTypeSize(entry->type) == 0 || entry->count > 4 || size > 4) {
    return std::nullopt;
  }
  return std::vector<std::uint8_t>(entry->field.begin(),
                                   entry->field.begin() + static_cast<std::ptrdiff_t>(size));
}

}  // namespace imaging::metadata
