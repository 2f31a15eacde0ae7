// SPDX-License-Identifier: GPL-2.0-or-later
// Every 'iloc' entry of a HEIF file read whole, and the check that a file an Exif
// item was added to keeps every other item's bytes at their new places.

#include <algorithm>
#include <limits>
#include <map>

#include "imaging/metadata/heif/heif_item_add.h"

namespace imaging::metadata {
namespace {

using Bytes = std::span<const std::uint8_t>;

bool ValidFieldSize(std::size_t size) {
  return size == 0 || size == 4 || size == 8;
}

}  // namespace

void ReadHeifLocationEntries(Bytes file, const BmffBox& iloc, HeifLocations& out,
                             HeifLocationsRead& read, std::string& refused) {
  BoxCursor cursor(file, iloc.content, iloc.end);
  HeifLocations found;
  read = {};
  found.version = static_cast<int>(cursor.Read(1));
  cursor.Read(3);
  const auto sizes = cursor.Read(1);
  const auto moreSizes = cursor.Read(1);
  if (!cursor.Ok()) {
    refused = "the 'iloc' box is cut short";
    return;
  }
  if (found.version > 2) {
    refused = "the 'iloc' box has version " + std::to_string(found.version);
    return;
  }
  found.offsetSize = static_cast<std::size_t>(sizes >> 4);
  found.lengthSize = static_cast<std::size_t>(sizes & 0xf);
  found.baseSize = static_cast<std::size_t>(moreSizes >> 4);
  found.indexSize = found.version == 0 ? 0 : static_cast<std::size_t>(moreSizes & 0xf);
  if (!ValidFieldSize(found.offsetSize) || !ValidFieldSize(found.lengthSize) ||
      !ValidFieldSize(found.baseSize) || !ValidFieldSize(found.indexSize)) {
    refused = "the 'iloc' box has a field size other than 0, 4 or 8";
    return;
  }
  read.header = true;
  found.idSize = found.version < 2 ? 2 : 4;
  found.countField = cursor.At();
  const auto count = cursor.Read(found.idSize);
  const std::size_t extentSize = found.indexSize + found.offsetSize + found.lengthSize;
  // Each entry takes at least six bytes, so a count the box cannot hold ends the loop early.
  for (std::uint64_t i = 0; i < count && cursor.Ok(); ++i) {
    HeifLocation location;
    location.id = static_cast<std::uint32_t>(cursor.Read(found.idSize));
    if (found.version > 0) {
      location.method = static_cast<std::uint16_t>(cursor.Read(2) & 0xf);
    }
    location.dataReference = static_cast<std::uint16_t>(cursor.Read(2));
    location.baseField = cursor.At();
    location.base = cursor.Read(found.baseSize);
    location.extentCount = static_cast<std::uint16_t>(cursor.Read(2));
    // Extents without fields take no bytes; one stands for them all.
    const std::uint16_t toRead =
        extentSize == 0 ? std::min<std::uint16_t>(location.extentCount, 1) : location.extentCount;
    for (std::uint16_t e = 0; e < toRead && cursor.Ok(); ++e) {
      HeifExtent extent;
      cursor.Read(found.indexSize);
      extent.offsetField = cursor.At();
      extent.offset = cursor.Read(found.offsetSize);
      extent.lengthField = cursor.At();
      extent.length = cursor.Read(found.lengthSize);
      location.extents.push_back(extent);
    }
    if (cursor.Ok()) {
      found.items.push_back(std::move(location));
    }
  }
  read.whole = cursor.Ok();
  if (!read.whole) {
    refused = "the 'iloc' box is cut short of the " + std::to_string(count) + " entries it counts";
  } else if (cursor.At() != iloc.end) {
    refused = "the 'iloc' box holds more than the " + std::to_string(count) + " entries it counts";
  }
  out = std::move(found);
}

bool ReadHeifLocations(Bytes file, const BmffBox& iloc, HeifLocations& out, std::string& reason) {
  HeifLocations found;
  HeifLocationsRead read;
  std::string refused;
  ReadHeifLocationEntries(file, iloc, found, read, refused);
  if (!refused.empty()) {
    reason = refused;
    return false;
  }
  out = std::move(found);
  return true;
}

namespace {

// An item's bytes as a reader puts them together: its extents in order, from the file or from
// the 'idat' box. False for a location that names no bytes of this file.
bool ItemBytes(Bytes file, const HeifMetaBoxes& boxes, const HeifLocation& location,
               std::vector<std::uint8_t>& bytes) {
  std::size_t from = 0;
  std::size_t end = file.size();
  if (location.method == 1) {
    const auto idat = std::find_if(boxes.children.begin(), boxes.children.end(),
                                   [](const BmffBox& box) { return box.type == FourCc("idat"); });
    if (idat == boxes.children.end()) {
      return false;
    }
    from = idat->content;
    end = idat->end;
  } else if (location.method != 0 || location.dataReference != 0) {
    return false;
  }
  bytes.clear();
  for (const HeifExtent& extent : location.extents) {
    if (location.base > end - from || extent.offset > end - from - location.base) {
      return false;
    }
    const std::size_t at = from + static_cast<std::size_t>(location.base + extent.offset);
    const std::size_t size =
        extent.length == 0 ? end - at : static_cast<std::size_t>(extent.length);
    if (extent.length > end - at) {
      return false;
    }
    bytes.insert(bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(at),
                 file.begin() + static_cast<std::ptrdiff_t>(at + size));
  }
  return true;
}

Bytes BoxBytes(Bytes file, const BmffBox& box) {
  return file.subspan(box.from, box.end - box.from);
}

bool Same(Bytes a, Bytes b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// The written box's content past its header holds the source's first, then what was added.
bool GrewAtItsEnd(Bytes source, const BmffBox& before, Bytes written, const BmffBox& after,
                  std::size_t fixedFields) {
  const Bytes old =
      source.subspan(before.content + fixedFields, before.end - before.content - fixedFields);
  const std::size_t start = after.content + fixedFields;
  return after.end - start >= old.size() && Same(old, written.subspan(start, old.size()));
}

}  // namespace

bool SameItemsAfterAdding(Bytes source, Bytes written, std::span<const HeifItem> edited,
                          std::string& reason) {
  HeifParse before;
  HeifParse after;
  return ParseHeif(source, before, reason) && ParseHeif(written, after, reason) &&
         SameItemsAfterAdding(source, before, written, after, edited, reason);
}

bool SameItemsAfterAdding(Bytes source, const HeifParse& sourceParse, Bytes written,
                          const HeifParse& writtenParse, std::span<const HeifItem> edited,
                          std::string& reason) {
  for (const HeifParse* parse : {&sourceParse, &writtenParse}) {
    if (!parse->boxesRefused.empty()) {
      reason = parse->boxesRefused;
      return false;
    }
  }
  const HeifMetaBoxes& before = sourceParse.boxes;
  const HeifMetaBoxes& after = writtenParse.boxes;
  // Top-level boxes: the same ones, 'meta' grown, one 'mdat' more at the end; a last box that ran
  // to the end of the file now says its size.
  const std::size_t added = after.top.size() - std::min(after.top.size(), before.top.size());
  if (added < 1 || added > 2 || after.meta != before.meta ||
      std::any_of(after.top.end() - static_cast<std::ptrdiff_t>(added), after.top.end(),
                  [](const BmffBox& box) { return box.type != FourCc("mdat"); })) {
    reason = "the top-level boxes are not the source's and a new 'mdat'";
    return false;
  }
  const auto isEdited = [&](std::size_t at) {
    return std::any_of(edited.begin(), edited.end(), [at](const HeifItem& item) {
      return at >= item.from && at - item.from < item.size;
    });
  };
  for (std::size_t i = 0; i < before.top.size(); ++i) {
    const BmffBox& a = before.top[i];
    const BmffBox& b = after.top[i];
    if (i == before.meta) {
      continue;
    }
    bool same = a.type == b.type && a.end - a.from == b.end - b.from;
    // A box that ran to the end of the file says its size now; the edited items' old bytes were
    // overwritten or zeroed.
    for (std::size_t at = a.sizeToEnd ? 4 : 0; same && at < a.end - a.from; ++at) {
      same = source[a.from + at] == written[b.from + at] || isEdited(a.from + at);
    }
    if (!same) {
      reason = "box " + BoxTypeName(a.type) + " at offset " + std::to_string(a.from) + " changed";
      return false;
    }
  }
  // The 'meta' box's children: 'iinf' and 'iref' hold the source's entries first, 'iloc' is
  // compared item by item below, every other child keeps its bytes; a new 'iref' may follow.
  const bool newIref = !before.iref && after.iref;
  if (after.children.size() != before.children.size() + (newIref ? 1 : 0)) {
    reason = "the 'meta' box's children are not the source's";
    return false;
  }
  for (std::size_t i = 0; i < before.children.size(); ++i) {
    const BmffBox& a = before.children[i];
    const BmffBox& b = after.children[i];
    bool same = a.type == b.type;
    if (same && a.type == FourCc("iinf")) {
      // Its version and flags, then the entry count, which grew by one.
      same = source[a.content] == written[b.content] &&
             GrewAtItsEnd(source, a, written, b, source[a.content] == 0 ? 6 : 8);
    } else if (same && a.type == FourCc("iref")) {
      same = GrewAtItsEnd(source, a, written, b, 0);
    } else if (same && a.type != FourCc("iloc")) {
      same = Same(BoxBytes(source, a), BoxBytes(written, b));
    }
    if (!same) {
      reason = "box " + BoxTypeName(a.type) + " in the 'meta' box changed";
      return false;
    }
  }
  if (!before.iloc || !after.iloc || !after.iref || !after.pitm) {
    reason = "the written file has no 'iloc', 'iref' or 'pitm' box";
    return false;
  }
  // What 'iref' gained: one 'cdsc' from the new Exif item to the primary item.
  if (!writtenParse.itemsRefused.empty() || !writtenParse.exif) {
    reason = "the written file has no Exif item";
    return false;
  }
  const HeifItem& exifItem = writtenParse.exif->item;
  BoxCursor pitm(written, after.pitm->content, after.pitm->end);
  const std::size_t primarySize = pitm.Read(1) == 0 ? 2 : 4;
  pitm.Read(3);
  const std::uint64_t primary = pitm.Read(primarySize);
  const std::size_t idSize = written[after.iref->content] == 0 ? 2 : 4;
  const std::size_t from =
      after.iref->content + (before.iref ? before.iref->end - before.iref->content : 4);
  BoxCursor cdsc(written, from, after.iref->end);
  const bool described = cdsc.Read(4) == after.iref->end - from && cdsc.Read(4) == FourCc("cdsc") &&
                         cdsc.Read(idSize) == exifItem.id && cdsc.Read(2) == 1 &&
                         cdsc.Read(idSize) == primary && pitm.Ok() && cdsc.Ok();
  if (!described) {
    reason = "'iref' does not describe the primary item by the Exif item alone";
    return false;
  }
  for (const HeifParse* parse : {&sourceParse, &writtenParse}) {
    if (!parse->locationsRefused.empty()) {
      reason = parse->locationsRefused;
      return false;
    }
  }
  const HeifLocations& oldLocations = sourceParse.locations;
  const HeifLocations& newLocations = writtenParse.locations;
  if (newLocations.items.size() != oldLocations.items.size() + 1) {
    reason = "'iloc' does not hold one entry more than the source's";
    return false;
  }
  std::vector<std::uint8_t> oldBytes;
  std::vector<std::uint8_t> newBytes;
  for (std::size_t i = 0; i < oldLocations.items.size(); ++i) {
    const HeifLocation& a = oldLocations.items[i];
    const HeifLocation& b = newLocations.items[i];
    const std::string item = "item " + std::to_string(a.id);
    if (std::any_of(edited.begin(), edited.end(),
                    [&](const HeifItem& metadata) { return metadata.id == a.id; })) {
      continue;  // the metadata item the edit replaced, read back on its own
    }
    if (a.id != b.id || a.method != b.method || a.dataReference != b.dataReference ||
        a.extents.size() != b.extents.size()) {
      reason = item + "'s location changed";
      return false;
    }
    if (a.method == 2) {
      // Built from other items' extents, which are compared as those items.
      for (std::size_t e = 0; e < a.extents.size(); ++e) {
        if (a.extents[e].offset != b.extents[e].offset ||
            a.extents[e].length != b.extents[e].length) {
          reason = item + "'s construction changed";
          return false;
        }
      }
      continue;
    }
    const bool readable = ItemBytes(source, before, a, oldBytes);
    if (readable != ItemBytes(written, after, b, newBytes) || (readable && oldBytes != newBytes)) {
      reason = item + "'s bytes changed";
      return false;
    }
    // Bytes in another file stay where they were.
    const auto sameExtents = [&] {
      return std::equal(a.extents.begin(), a.extents.end(), b.extents.begin(),
                        [](const HeifExtent& x, const HeifExtent& y) {
                          return x.offset == y.offset && x.length == y.length;
                        });
    };
    if (!readable && (a.base != b.base || !sameExtents())) {
      reason = item + "'s bytes changed";
      return false;
    }
  }
  return true;
}

}  // namespace imaging::metadata
