// SPDX-License-Identifier: GPL-2.0-or-later
// The item table: a HEIF file's Exif and XMP items named in 'iinf', located in 'iloc', and held to
// one extent of their own inside a data box before anything may overwrite them.
#include "imaging/metadata/heif/heif_items.h"

#include "imaging/metadata/heif/heif_parse.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>

namespace imaging::metadata {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::uint32_t kFtyp = FourCc("ftyp");
constexpr std::uint32_t kMeta = FourCc("meta");
constexpr std::uint32_t kIinf = FourCc("iinf");
constexpr std::uint32_t kInfe = FourCc("infe");
constexpr std::uint32_t kIloc = FourCc("iloc");
constexpr std::uint32_t kExif = FourCc("Exif");
constexpr std::uint32_t kMime = FourCc("mime");
constexpr std::string_view kXmpContentType = "application/rdf+xml";

using Cursor = BoxCursor;
using Box = BmffBox;

std::string TypeName(std::uint32_t type) {
  return BoxTypeName(type);
}

// The one box of `type` among `boxes`; several are refused, since which one a reader takes is
// anybody's guess.
bool FindOne(const std::vector<Box>& boxes, std::uint32_t type, const Box*& found,
             std::string& reason) {
  found = nullptr;
  for (const Box& box : boxes) {
    if (box.type != type) {
      continue;
    }
    if (found != nullptr) {
      reason = "the file has two " + TypeName(type) + " boxes";
      return false;
    }
    found = &box;
  }
  return true;
}

struct Range {
  std::uint64_t from = 0;
  std::uint64_t size = 0;
  bool Overlaps(const Range& other) const {
    return from < other.from + other.size && other.from < from + size;
  }
};

struct ItemLocations {
  std::size_t offsetSize = 0;
  std::size_t lengthSize = 0;
  std::vector<HeifLocation> wanted;                    // the entries of the ids asked for
  std::vector<std::pair<std::uint32_t, Range>> bytes;  // every item's extents in this file
  bool constructed = false;                            // an item is built from other items' extents
};

// The entries of the parse's 'iloc' box as the replace needs them: those of the ids asked for,
// and where every item's bytes lie. A box that holds more than it counts is followed as far as it
// counts.
bool ReadItemLocations(Bytes file, const HeifParse& parse, const std::vector<std::uint32_t>& ids,
                       ItemLocations& out, std::string& reason) {
  if (!parse.locationsRead.header) {
    reason = parse.locationsRefused;
    return false;
  }
  out.offsetSize = parse.locations.offsetSize;
  out.lengthSize = parse.locations.lengthSize;
  for (const HeifLocation& location : parse.locations.items) {
    // Another data reference may still be this file (a self-contained 'url '), and an item built
    // from other items' bytes (method 2) may be built from the metadata's: both count as
    // sharing them, as far as their extents say where.
    if (location.method == 2) {
      out.constructed = true;
    }
    for (const HeifExtent& extent : location.extents) {
      if (location.method != 0 ||
          extent.offset > std::numeric_limits<std::uint64_t>::max() - location.base) {
        continue;
      }
      const std::uint64_t from = location.base + extent.offset;
      // Length 0 is the rest of the file.
      const std::uint64_t size =
          extent.length > 0 ? extent.length : (from < file.size() ? file.size() - from : 0);
      if (size > 0 && size <= std::numeric_limits<std::uint64_t>::max() - from) {
        out.bytes.push_back({location.id, Range{from, size}});
      }
    }
    if (std::find(ids.begin(), ids.end(), location.id) == ids.end()) {
      continue;
    }
    for (const HeifLocation& seen : out.wanted) {
      if (seen.id == location.id) {
        reason = "item " + std::to_string(location.id) + " has two locations";
        return false;
      }
    }
    out.wanted.push_back(location);
  }
  if (!parse.locationsRead.whole) {
    reason = "the 'iloc' box is cut short";
    return false;
  }
  return true;
}

struct Item {
  HeifItem item;
  HeifLocation location;  // its one extent's fields are the ones the replace writes again
};

bool ReadItemInfo(Bytes file, const HeifParse& parse, std::optional<std::uint32_t>& exif,
                  std::optional<std::uint32_t>& xmp, std::string& reason) {
  // The entry count: the boxes that follow say as much.
  if (!parse.infosRefused.empty()) {
    reason = parse.infosRefused;
    return false;
  }
  const std::vector<Box>& entries = parse.infos;
  for (const Box& entry : entries) {
    if (entry.type != kInfe) {
      continue;
    }
    Cursor fields(file, entry.content, entry.end);
    const auto entryVersion = fields.Read(1);
    fields.Read(3);
    if (!fields.Ok()) {
      reason = "an 'infe' box is cut short";
      return false;
    }
    // Versions 0 and 1 carry no item type, so no Exif or XMP item.
    if (entryVersion < 2 || entryVersion > 3) {
      continue;
    }
    const auto id = static_cast<std::uint32_t>(fields.Read(entryVersion == 2 ? 2 : 4));
    fields.Read(2);  // protection index
    const auto type = static_cast<std::uint32_t>(fields.Read(4));
    if (!fields.Ok()) {
      reason = "an 'infe' box is cut short";
      return false;
    }
    fields.String();  // item name
    std::optional<std::uint32_t>* slot = nullptr;
    if (type == kExif) {
      slot = &exif;
    } else if (type == kMime && fields.String() == kXmpContentType) {
      slot = &xmp;
    }
    if (slot == nullptr) {
      continue;
    }
    if (slot->has_value()) {
      reason = std::string("the file has two ") + (slot == &exif ? "Exif" : "XMP") + " items";
      return false;
    }
    *slot = id;
  }
  if (exif && xmp && *exif == *xmp) {
    reason = "the Exif and XMP items share id " + std::to_string(*exif);
    return false;
  }
  return true;
}

bool CheckItem(Bytes file, const std::vector<Box>& top, const ItemLocations& locations,
               const char* name, std::uint32_t id, std::optional<Item>& out, std::string& reason) {
  const std::string what = std::string("the ") + name + " item";
  const auto found = std::find_if(locations.wanted.begin(), locations.wanted.end(),
                                  [id](const HeifLocation& l) { return l.id == id; });
  if (found == locations.wanted.end()) {
    reason = what + " has no location in 'iloc'";
    return false;
  }
  const HeifLocation& location = *found;
  if (location.method == 1) {
    reason = what + " lies in the 'idat' box";
    return false;
  }
  if (location.method != 0) {
    reason = what + " is built from other items";
    return false;
  }
  if (location.dataReference != 0) {
    reason = what + " lies in another file";
    return false;
  }
  if (location.extentCount != 1) {
    reason = what + " lies in " + std::to_string(location.extentCount) + " extents";
    return false;
  }
  if (location.extents.empty() || location.extents.front().length == 0) {
    reason = what + " has no length";
    return false;
  }
  const HeifExtent& extent = location.extents.front();
  if (location.base > file.size() || extent.offset > file.size() - location.base ||
      extent.length > file.size() - location.base - extent.offset) {
    reason = what + " runs past the end of the file";
    return false;
  }
  const Range range{location.base + extent.offset, extent.length};
  // Its bytes are overwritten and zeroed: they must be nobody else's, not even a box header's.
  const bool inOneBox = std::any_of(top.begin(), top.end(), [&range](const Box& box) {
    return box.type != kFtyp && box.type != kMeta && range.from >= box.content &&
           range.from + range.size <= box.end;
  });
  if (!inOneBox) {
    reason = what + " does not lie inside one data box";
    return false;
  }
  for (const auto& [otherId, otherRange] : locations.bytes) {
    if (otherId != id && range.Overlaps(otherRange)) {
      reason = what + " shares bytes with item " + std::to_string(otherId);
      return false;
    }
  }
  Item item;
  item.item =
      HeifItem{id, static_cast<std::size_t>(range.from), static_cast<std::size_t>(range.size)};
  item.location = location;
  out = item;
  return true;
}

bool ParseItems(Bytes file, const HeifParse& parse, std::optional<Item>& exif,
                std::optional<Item>& xmp, ItemLocations& locations, std::string& reason) {
  const HeifMetaBoxes& boxes = parse.boxes;
  const Box* iinf = nullptr;
  const Box* iloc = nullptr;
  if (!FindOne(boxes.children, kIinf, iinf, reason) ||
      !FindOne(boxes.children, kIloc, iloc, reason)) {
    return false;
  }
  if (iinf == nullptr) {
    return true;  // no items at all
  }
  std::optional<std::uint32_t> exifId;
  std::optional<std::uint32_t> xmpId;
  if (!ReadItemInfo(file, parse, exifId, xmpId, reason)) {
    return false;
  }
  if (!exifId && !xmpId) {
    return true;
  }
  if (iloc == nullptr) {
    reason = "the file has items but no 'iloc' box";
    return false;
  }
  std::vector<std::uint32_t> ids;
  for (const auto& id : {exifId, xmpId}) {
    if (id) {
      ids.push_back(*id);
    }
  }
  if (!ReadItemLocations(file, parse, ids, locations, reason)) {
    return false;
  }
  if (locations.constructed && !ids.empty()) {
    reason = "an item is built from other items' bytes, which may be the metadata's";
    return false;
  }
  if (exifId && !CheckItem(file, boxes.top, locations, "Exif", *exifId, exif, reason)) {
    return false;
  }
  if (xmpId && !CheckItem(file, boxes.top, locations, "XMP", *xmpId, xmp, reason)) {
    return false;
  }
  return true;
}

std::optional<HeifItemEntry> EntryOf(const std::optional<Item>& item) {
  if (!item) {
    return std::nullopt;
  }
  const HeifExtent& extent = item->location.extents.front();  // CheckItem found it alone
  return HeifItemEntry{item->item, item->location.base, extent.offsetField, extent.lengthField};
}

}  // namespace

void ReadHeifItems(std::span<const std::uint8_t> file, HeifParse& parse) {
  std::optional<Item> exif;
  std::optional<Item> xmp;
  ItemLocations locations;
  if (!ParseItems(file, parse, exif, xmp, locations, parse.itemsRefused)) {
    return;
  }
  parse.exif = EntryOf(exif);
  parse.xmp = EntryOf(xmp);
  parse.offsetSize = locations.offsetSize;
  parse.lengthSize = locations.lengthSize;
}

HeifEditOutcome ReadHeifMetadata(std::span<const std::uint8_t> file, HeifMetadata& out) {
  HeifParse parse;
  std::string reason;
  if (!ParseHeif(file, parse, reason)) {
    return {false, reason};
  }
  if (!parse.itemsRefused.empty()) {
    return {false, parse.itemsRefused};
  }
  HeifMetadata found;
  if (parse.exif) {
    found.exif = parse.exif->item;
  }
  if (parse.xmp) {
    found.xmp = parse.xmp->item;
  }
  out = found;
  return {};
}

}  // namespace imaging::metadata
