// SPDX-License-Identifier: GPL-2.0-or-later
#include <algorithm>
#include <limits>
#include <set>
#include <utility>

#include "imaging/metadata/heif/heif_item_add.h"

namespace imaging::metadata {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::uint64_t kU16Max = std::numeric_limits<std::uint16_t>::max();
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

HeifEditOutcome Refused(std::string reason) {
  return {false, std::move(reason)};
}

// Appends `width` bytes, highest first, as HEIF boxes store numbers: Put(bytes, 0x0102, 4) adds 00
// 00 01 02. A width of 0 adds nothing, which is how a field the 'iloc' box does not have is left
// out. Bits above the width are dropped silently, so a value that may be too large has to be
// tested against its field separately.
void Put(std::vector<std::uint8_t>& bytes, std::uint64_t value, std::size_t width) {
  for (std::size_t i = width; i > 0; --i) {
    bytes.push_back(static_cast<std::uint8_t>(value >> (8 * (i - 1))));
  }
}

// Overwrites a field in Put's byte order without changing the length, so offsets taken from the
// source's parse still hold afterwards. The caller must keep `at + width` inside `bytes`; there is
// no check here.
void Patch(std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t width,
           std::uint64_t value) {
  for (std::size_t i = 0; i < width; ++i) {
    bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
  }
}

// A width of 8 or more returns early because shifting a 64-bit one by 64 is undefined. Width 4
// takes values up to 4294967295, and width 0 takes only the value 0.
bool Fits(std::uint64_t value, std::size_t width) {
  return width >= 8 || value < (std::uint64_t{1} << (8 * width));
}

// A box's size field, written for its grown size: the 32-bit one, or the 64-bit one after it.
bool Grow(std::vector<std::uint8_t>& bytes, const BmffBox& box, std::uint64_t growth,
          std::string& reason) {
  const std::uint64_t size = box.end - box.from + growth;
  // A header of 16 bytes or more is taken to hold the 64-bit size behind the 4-byte size and
  // 4-byte type, and the 32-bit field is left alone then. A short header is not widened when the
  // box grows too large, since that would itself move bytes; the edit is refused instead.
  if (box.content - box.from >= 16) {
    Patch(bytes, box.from + 8, 8, size);
    return true;
  }
  if (size > kU32Max) {
    reason = "the " + BoxTypeName(box.type) + " box would outgrow its 32-bit size";
    return false;
  }
  Patch(bytes, box.from, 4, size);
  return true;
}

// The item ids 'iinf' names, with whether one is of type 'Exif'.
bool ReadItemIds(Bytes file, const HeifParse& parse, std::set<std::uint32_t>& ids, bool& hasExif,
                 std::string& reason) {
  if (!parse.infosRefused.empty()) {
    reason = parse.infosRefused;
    return false;
  }
  const std::uint64_t count = parse.infoCount;
  const std::vector<BmffBox>& entries = parse.infos;
  // A new entry goes after the last one, so the count must be what readers find there.
  if (count != entries.size() || std::any_of(entries.begin(), entries.end(), [](const BmffBox& b) {
        // An entry that ran to the end of its box would take in whatever is appended behind it.
        return b.type != FourCc("infe") || b.sizeToEnd;
      })) {
    reason = "the 'iinf' box counts " + std::to_string(count) + " entries but holds " +
             std::to_string(entries.size()) + " boxes";
    return false;
  }
  for (const BmffBox& entry : entries) {
    BoxCursor fields(file, entry.content, entry.end);
    const auto entryVersion = fields.Read(1);
    fields.Read(3);
    const auto id = fields.Read(entryVersion == 3 ? 4 : 2);
    // Entries of version 0 and 1 have no item type here and so cannot count as Exif; from version
    // 2 on the type follows the 2-byte protection index.
    if (entryVersion >= 2) {
      fields.Read(2);
      hasExif = hasExif || fields.Read(4) == FourCc("Exif");
    }
    if (!fields.Ok()) {
      reason = "an 'infe' box is cut short";
      return false;
    }
    if (!ids.insert(static_cast<std::uint32_t>(id)).second) {
      reason = "two 'infe' boxes name item " + std::to_string(id);
      return false;
    }
  }
  return true;
}

// The ids 'iref' names; each reference's count must be what its box holds.
bool ReadReferenceIds(Bytes file, const BmffBox& iref, std::set<std::uint32_t>& ids,
                      std::size_t& idSize, std::string& reason) {
  BoxCursor cursor(file, iref.content, iref.end);
  const auto version = cursor.Read(1);
  cursor.Read(3);
  if (!cursor.Ok()) {
    reason = "the 'iref' box is cut short";
    return false;
  }
  idSize = version == 0 ? 2 : 4;
  std::vector<BmffBox> references;
  if (!ReadBoxes(file, cursor.At(), iref.end, "its 'iref' box", references, reason)) {
    return false;
  }
  for (const BmffBox& reference : references) {
    BoxCursor fields(file, reference.content, reference.end);
    // First comes the item the reference starts from, then the ones it points to. With 2-byte ids
    // and two targets the fields take 2 + 2 + 4 = 8 bytes, and the cursor has to stop exactly at
    // the box's end.
    ids.insert(static_cast<std::uint32_t>(fields.Read(idSize)));
    const auto count = fields.Read(2);
    for (std::uint64_t i = 0; i < count && fields.Ok(); ++i) {
      ids.insert(static_cast<std::uint32_t>(fields.Read(idSize)));
    }
    if (!fields.Ok() || fields.At() != reference.end) {
      reason = "a " + BoxTypeName(reference.type) + " reference in 'iref' counts " +
               std::to_string(count) + " items its box does not hold";
      return false;
    }
  }
  return true;
}

// The ids the item properties ('iprp' / 'ipma') and the entity groups ('grpl') name: a group's
// id shares the items' space, and a property associated with a stale id must not reach the new
// item.
bool ReadOtherIds(Bytes file, const std::vector<BmffBox>& children, std::set<std::uint32_t>& ids,
                  std::string& reason) {
  for (const BmffBox& child : children) {
    std::vector<BmffBox> boxes;
    if (child.type == FourCc("grpl")) {
      if (!ReadBoxes(file, child.content, child.end, "its 'grpl' box", boxes, reason)) {
        return false;
      }
      for (const BmffBox& group : boxes) {
        BoxCursor fields(file, group.content, group.end);
        fields.Read(4);
        ids.insert(static_cast<std::uint32_t>(fields.Read(4)));
        const auto count = fields.Read(4);
        // Testing Ok() on each pass ends the loop once the data runs out, whatever count the box
        // claims.
        for (std::uint64_t i = 0; i < count && fields.Ok(); ++i) {
          ids.insert(static_cast<std::uint32_t>(fields.Read(4)));
        }
        if (!fields.Ok()) {
          reason = "an entity group in 'grpl' counts " + std::to_string(count) +
                   " entities its box does not hold";
          return false;
        }
      }
      continue;
    }
    if (child.type != FourCc("iprp")) {
      continue;
    }
    if (!ReadBoxes(file, child.content, child.end, "its 'iprp' box", boxes, reason)) {
      return false;
    }
    for (const BmffBox& ipma : boxes) {
      if (ipma.type != FourCc("ipma")) {
        continue;
      }
      BoxCursor fields(file, ipma.content, ipma.end);
      const auto version = fields.Read(1);
      const auto flags = fields.Read(3);
      const auto count = fields.Read(4);
      for (std::uint64_t i = 0; i < count && fields.Ok(); ++i) {
        ids.insert(static_cast<std::uint32_t>(fields.Read(version < 1 ? 2 : 4)));
        // The associations themselves are skipped, one byte each, or two when flag bit 0 is set: a
        // count of 3 with the flag set skips 6 bytes.
        fields.Take(fields.Read(1) * ((flags & 1) != 0 ? 2 : 1));
      }
      if (!fields.Ok()) {
        reason = "the 'ipma' box counts " + std::to_string(count) +
                 " associations its box does not hold";
        return false;
      }
    }
  }
  return true;
}

// Bytes to go in front of source offset `at`. The offset refers to the file before any insertion,
// which is why insertions are applied from the back.
struct Insertion {
  std::size_t at = 0;
  std::vector<std::uint8_t> bytes;
};

}  // namespace

HeifEditOutcome AddHeifExifItem(Bytes file, Bytes exif, std::vector<std::uint8_t>& out) {
  HeifParse parse;
  std::string reason;
  if (!ParseHeif(file, parse, reason)) {
    return Refused(reason);
  }
  return AddHeifExifItem(file, parse, exif, out);
}

// Works in three stages. It refuses what it cannot edit and gathers the ids in use; then it builds
// the three insertions, whose total size fixes where the new payload will lie; then it patches
// offsets, counts and sizes in a copy that still has the source's layout, and only after that
// inserts and appends. Patching after an insertion would hit the wrong bytes, as the field
// positions come from the source's parse. `out` is assigned in the last step, so a refusal leaves
// it alone.
HeifEditOutcome AddHeifExifItem(Bytes file, const HeifParse& parse, Bytes exif,
                                std::vector<std::uint8_t>& out) {
  if (!parse.boxesRefused.empty()) {
    return Refused(parse.boxesRefused);
  }
  std::string reason;
  const HeifMetaBoxes& boxes = parse.boxes;
  const BmffBox meta = boxes.top[boxes.meta];
  // A 'meta' box without a stated end would take in the 'mdat' appended behind it.
  if (meta.sizeToEnd) {
    return Refused("the 'meta' box runs to the end of the file");
  }
  // Whatever follows 'meta' moves; only boxes whose offsets 'iloc' holds, or none, may follow.
  for (std::size_t i = boxes.meta + 1; i < boxes.top.size(); ++i) {
    const std::uint32_t type = boxes.top[i].type;
    if (type != FourCc("mdat") && type != FourCc("free") && type != FourCc("skip")) {
      return Refused("the file has a " + BoxTypeName(type) +
                     " box after its 'meta' box, whose offsets would move");
    }
  }
  // Likewise, a child without a stated end would take in a new 'iref' placed behind it.
  if (std::any_of(boxes.children.begin(), boxes.children.end(),
                  [](const BmffBox& b) { return b.sizeToEnd; })) {
    return Refused("a box in the 'meta' box runs to its end");
  }
  if (!boxes.pitm || !boxes.iinf || !boxes.iloc) {
    return Refused("the file has no primary item, 'iinf' or 'iloc' box to add an Exif item to");
  }

  BoxCursor pitm(file, boxes.pitm->content, boxes.pitm->end);
  const auto pitmVersion = pitm.Read(1);
  pitm.Read(3);
  const auto primary = static_cast<std::uint32_t>(pitm.Read(pitmVersion == 0 ? 2 : 4));
  if (!pitm.Ok()) {
    return Refused("the 'pitm' box is cut short");
  }
  std::set<std::uint32_t> ids;
  const std::size_t iinfCountSize = parse.infoCountSize;
  const std::uint64_t iinfCount = parse.infoCount;
  bool hasExif = false;
  if (!ReadItemIds(file, parse, ids, hasExif, reason)) {
    return Refused(reason);
  }
  if (hasExif) {
    return Refused("the file has an Exif item already");
  }
  if (ids.count(primary) == 0) {
    return Refused("the primary item " + std::to_string(primary) + " has no 'infe' entry");
  }
  if (!parse.locationsRefused.empty()) {
    return Refused(parse.locationsRefused);
  }
  const HeifLocations& locations = parse.locations;
  for (const HeifLocation& location : locations.items) {
    ids.insert(location.id);
  }
  std::size_t irefIdSize = 2;
  if (boxes.iref && !ReadReferenceIds(file, *boxes.iref, ids, irefIdSize, reason)) {
    return Refused(reason);
  }
  if (!ReadOtherIds(file, boxes.children, ids, reason)) {
    return Refused(reason);
  }
  // The smallest id nothing uses: there is one among the first ids.size() + 1.
  std::uint32_t id = 1;
  // Used ids {1, 2, 4} give 3. Counting starts at 1, so 0 is never handed out.
  while (ids.count(id) != 0) {
    ++id;
  }
  // An existing 'iref' dictates the id width; a new one gets 4-byte ids only if the new id or the
  // primary one exceeds 65535.
  if (!boxes.iref) {
    irefIdSize = std::max<std::uint64_t>(id, primary) > kU16Max ? 4 : 2;
  }
  if ((locations.idSize == 2 || irefIdSize == 2) && id > kU16Max) {
    return Refused("the new item's id " + std::to_string(id) + " does not fit 16 bits");
  }
  if (irefIdSize == 2 && primary > kU16Max) {
    return Refused("the primary item's id " + std::to_string(primary) +
                   " does not fit the 16-bit ids of 'iref'");
  }
  // With 65535 entries already there, the raised count would wrap to 0 in two bytes.
  if ((iinfCountSize == 2 && iinfCount >= kU16Max) ||
      (locations.idSize == 2 && locations.items.size() >= kU16Max)) {
    return Refused("the item count would outgrow its 16-bit field");
  }
  if ((locations.offsetSize == 0 && locations.baseSize == 0) || locations.lengthSize == 0) {
    return Refused("the 'iloc' box has no field for the new item's offset or length");
  }

  // The new boxes and entries, each at the end of its box.
  std::vector<Insertion> insertions;
  // The order in this vector matters: 'iinf' first, 'iloc' second, 'iref' third, as the Grow calls
  // index it that way before the sort.
  Insertion& infe = insertions.emplace_back(Insertion{boxes.iinf->end, {}});
  const bool wideId = id > kU16Max;
  // Size, type, version with flags, id, protection index, item type and empty name: 21 bytes with
  // a 2-byte id, 23 with a 4-byte one.
  Put(infe.bytes, 4 + 4 + 4 + (wideId ? 4 : 2) + 2 + 4 + 1, 4);
  Put(infe.bytes, FourCc("infe"), 4);
  Put(infe.bytes, (wideId ? 3u : 2u) << 24 | 1, 4);  // flags 1: hidden, no picture of its own
  Put(infe.bytes, id, wideId ? 4 : 2);
  Put(infe.bytes, 0, 2);
  Put(infe.bytes, FourCc("Exif"), 4);
  Put(infe.bytes, 0, 1);  // no name

  std::vector<std::uint8_t> cdsc;
  Put(cdsc, 4 + 4 + irefIdSize + 2 + irefIdSize, 4);
  Put(cdsc, FourCc("cdsc"), 4);
  Put(cdsc, id, irefIdSize);
  Put(cdsc, 1, 2);
  Put(cdsc, primary, irefIdSize);
  Insertion reference{boxes.iref ? boxes.iref->end : meta.end, {}};
  if (!boxes.iref) {
    Put(reference.bytes, 12 + cdsc.size(), 4);
    Put(reference.bytes, FourCc("iref"), 4);
    Put(reference.bytes, irefIdSize == 4 ? 1u << 24 : 0u, 4);
  }
  reference.bytes.insert(reference.bytes.end(), cdsc.begin(), cdsc.end());

  // Has to equal the sum of the Put calls for `entry` below: the entry contains the payload's
  // place, and that place depends on the entry's size, so the size must be known beforehand.
  // Version 1 with 4-byte base, offset and length and no index gives 2 + 2 + 2 + 4 + 2 + 0 + 4 + 4
  // = 20.
  const std::size_t entrySize = locations.idSize + (locations.version > 0 ? 2 : 0) + 2 +
                                locations.baseSize + 2 + locations.indexSize +
                                locations.offsetSize + locations.lengthSize;
  // `infe` is read for the last time here; the next emplace_back may move the vector's elements
  // and leave the reference dangling.
  const std::uint64_t growth = infe.bytes.size() + entrySize + reference.bytes.size();
  const std::uint64_t header = exif.size() + 8 <= kU32Max ? 8 : 16;
  // The payload follows the old file, everything inserted into 'meta' and the new box's header: a
  // 1000-byte file that grows by 21 + 20 + 14 = 55 puts it at 1063.
  const std::uint64_t exifAt = file.size() + growth + header;
  Insertion& entry = insertions.emplace_back(Insertion{boxes.iloc->end, {}});
  Put(entry.bytes, id, locations.idSize);
  if (locations.version > 0) {
    Put(entry.bytes, 0, 2);  // construction method 0: offsets in this file
  }
  Put(entry.bytes, 0, 2);
  // Where the box has base fields the base holds the place, as the camera's own entries have it
  // and as some readers (Exiv2 0.27) look for it; else the offset does.
  const bool inBase = locations.baseSize > 0;
  Put(entry.bytes, inBase ? exifAt : 0, locations.baseSize);
  Put(entry.bytes, 1, 2);
  Put(entry.bytes, 0, locations.indexSize);
  Put(entry.bytes, inBase ? 0 : exifAt, locations.offsetSize);
  Put(entry.bytes, exif.size(), locations.lengthSize);
  if (!Fits(exifAt, inBase ? locations.baseSize : locations.offsetSize) ||
      !Fits(exif.size(), locations.lengthSize)) {
    return Refused(
        "the new Exif item's place at the end of the file does not fit the 'iloc' fields");
  }
  insertions.push_back(std::move(reference));

  std::vector<std::uint8_t> result(file.begin(), file.end());
  const BmffBox& last = boxes.top.back();
  // Every location past 'meta' moves with it; one inside it, or across its end, cannot.
  for (const HeifLocation& location : locations.items) {
    if (location.method != 0) {
      continue;  // offsets into 'idat', or into other items, stay
    }
    const std::string item = "item " + std::to_string(location.id);
    if (location.dataReference != 0) {
      return Refused(item + " lies in a file the data reference " +
                     std::to_string(location.dataReference) + " names");
    }
    bool baseMoved = false;
    for (const HeifExtent& extent : location.extents) {
      if (extent.offset > std::numeric_limits<std::uint64_t>::max() - location.base) {
        return Refused(item + " lies past any file");
      }
      const std::uint64_t from = location.base + extent.offset;
      if (extent.length == 0) {
        return Refused(item + " runs to the end of the file, where the Exif item would go");
      }
      // Bytes past the end would be the new item's.
      if (from > file.size() || extent.length > file.size() - from) {
        return Refused(item + " runs past the end of the file");
      }
      // A last box that runs to the end of the file gets a size below.
      if (last.sizeToEnd && from < last.from + 4 && last.from < from + extent.length) {
        return Refused(item + " holds the header of the last box, whose size would change");
      }
      if (from <= meta.from && extent.length <= meta.from - from) {
        continue;
      }
      // Reached both by an extent that starts inside 'meta' and by one that starts before it and
      // runs into it.
      if (from < meta.end) {
        return Refused(item + " has bytes inside the 'meta' box");
      }
      // With the base at or past the end of 'meta' all extents move together, so the base is
      // raised once, after the loop; raising the offsets too would move them twice. With a lower
      // base some extents may lie before 'meta', so each offset past it is raised by itself:
      // 'meta' ending at 500, base 0, offset 800 and growth 55 give 855.
      if (location.base >= meta.end) {
        baseMoved = true;
        continue;
      }
      if (!Fits(extent.offset + growth, locations.offsetSize)) {
        return Refused(item + "'s moved offset does not fit its 'iloc' field");
      }
      Patch(result, extent.offsetField, locations.offsetSize, extent.offset + growth);
    }
    if (baseMoved) {
      if (!Fits(location.base + growth, locations.baseSize)) {
        return Refused(item + "'s moved base offset does not fit its 'iloc' field");
      }
      Patch(result, location.baseField, locations.baseSize, location.base + growth);
    }
  }
  // The counts and sizes of the boxes that grow.
  Patch(result, boxes.iinf->content + 4, iinfCountSize, iinfCount + 1);
  // The entry count is as wide as the ids: 2 bytes up to version 1, 4 in version 2.
  Patch(result, locations.countField, locations.idSize, locations.items.size() + 1);
  if (!Grow(result, *boxes.iinf, insertions[0].bytes.size(), reason) ||
      !Grow(result, *boxes.iloc, insertions[1].bytes.size(), reason) ||
      (boxes.iref && !Grow(result, *boxes.iref, insertions[2].bytes.size(), reason)) ||
      !Grow(result, meta, growth, reason)) {
    return Refused(reason);
  }
  // A last box that ran to the end of the file would swallow the new one.
  if (last.sizeToEnd) {
    // The last box is not 'meta' here, since a 'meta' without a stated end was refused above, so
    // its size is the source's with no growth added.
    if (file.size() - last.from > kU32Max) {
      return Refused("the last box runs to the end of the file and is too large for a size");
    }
    Patch(result, last.from, 4, file.size() - last.from);
  }
  // From the last place back, so that each place still holds; a new 'iref' at the end of 'meta'
  // goes after an 'iloc' that ends there too.
  std::stable_sort(insertions.begin(), insertions.end(),
                   [](const Insertion& a, const Insertion& b) { return a.at < b.at; });
  // Of two insertions at the same place the later one in the vector goes in first, and the 'iloc'
  // entry then pushes the new 'iref' behind itself.
  for (auto it = insertions.rbegin(); it != insertions.rend(); ++it) {
    result.insert(result.begin() + static_cast<std::ptrdiff_t>(it->at), it->bytes.begin(),
                  it->bytes.end());
  }
  const std::uint64_t boxSize = header + exif.size();
  if (header == 8) {
    Put(result, boxSize, 4);
    Put(result, FourCc("mdat"), 4);
  } else {
    Put(result, 1, 4);
    Put(result, FourCc("mdat"), 4);
    Put(result, boxSize, 8);
  }
  // By now `result` holds the source, the growth and this box's header, so the payload starts at
  // `exifAt`, as the 'iloc' entry says.
  result.insert(result.end(), exif.begin(), exif.end());
  out = std::move(result);
  return {};
}

}  // namespace imaging::metadata
