// SPDX-License-Identifier: GPL-2.0-or-later
// The rewrite: the Exif and XMP items' bytes replaced where they lie, or, where the new value is
// larger, moved to a new 'mdat' at the end of the file, with their 'iloc' fields written again.
#include "imaging/metadata/heif/heif_items.h"

#include <algorithm>
#include <limits>
#include <tuple>
#include <utility>

#include "imaging/metadata/heif/heif_parse.h"

namespace imaging::metadata {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::uint32_t kMdat = FourCc("mdat");

// Writes the highest byte first and leaves the length alone, so field positions from the source's
// parse stay valid; `at + width` must lie inside `bytes`.
void WriteField(std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t width,
                std::uint64_t value) {
  for (std::size_t i = 0; i < width; ++i) {
    bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
  }
}

// Only widths 4 and 8 can hold anything: with a width of 0 even the value 0 does not fit, which
// refuses a move when 'iloc' has no length field.
bool Fits(std::uint64_t value, std::size_t width) {
  return width == 8 || (width == 4 && value <= std::numeric_limits<std::uint32_t>::max());
}

HeifEditOutcome Refused(std::string reason) {
  return {false, std::move(reason)};
}

}  // namespace
HeifEditOutcome ReplaceHeifItems(std::span<const std::uint8_t> file,
                                 std::optional<std::span<const std::uint8_t>> exif,
                                 std::optional<std::span<const std::uint8_t>> xmp,
                                 std::vector<std::uint8_t>& out) {
  HeifParse parse;
  std::string reason;
  if (!ParseHeif(file, parse, reason)) {
    return Refused(reason);
  }
  return ReplaceHeifItems(file, parse, exif, xmp, out);
}

// Edits the bytes and `after`, a copy of the parse, side by side, so that `written` can describe
// the new file without parsing it again. Nothing is inserted in the middle of the file, so the
// locations of other items need no change. `out` and `written` are assigned at the end, and a
// refusal leaves both as they were.
HeifEditOutcome ReplaceHeifItems(std::span<const std::uint8_t> file, const HeifParse& parse,
                                 std::optional<std::span<const std::uint8_t>> exif,
                                 std::optional<std::span<const std::uint8_t>> xmp,
                                 std::vector<std::uint8_t>& out, HeifParse* written) {
  if (!parse.itemsRefused.empty()) {
    return Refused(parse.itemsRefused);
  }
  HeifParse after = parse;
  // `item` points into `after`, so changes made through it reach the parse handed back; `value`
  // only views the caller's bytes.
  struct Replacement {
    const char* name;
    HeifItemEntry* item;
    Bytes value;
  };
  std::vector<Replacement> replacements;
  for (const auto& [name, item, value] :
       {std::tuple{"Exif", &after.exif, &exif}, std::tuple{"XMP", &after.xmp, &xmp}}) {
    if (!value->has_value()) {
      continue;
    }
    if (!item->has_value()) {
      return Refused(std::string("the file has no ") + name + " item to replace");
    }
    if ((*value)->empty()) {
      return Refused(std::string("the new ") + name + " item is empty");
    }
    replacements.push_back({name, &**item, **value});
  }
  // The written file's entry of an item: its one extent, which the edit places anew.
  const auto extentOf = [&after](std::uint32_t id) -> HeifExtent* {
    // `after` holds an item's place twice, in its Exif or XMP entry and in `locations`, and both
    // have to be updated together.
    for (HeifLocation& location : after.locations.items) {
      if (location.id == id && location.method == 0 && !location.extents.empty()) {
        return &location.extents.front();
      }
    }
    return nullptr;
  };

  std::vector<std::uint8_t> result(file.begin(), file.end());
  std::vector<std::uint8_t> appended;                             // the new 'mdat' box's payload
  std::vector<std::pair<const Replacement*, std::size_t>> moved;  // and where in it each lies
  for (const Replacement& r : replacements) {
    HeifItem& old = r.item->item;
    const auto oldBytes = result.begin() + static_cast<std::ptrdiff_t>(old.from);
    // A value of equal or smaller size stays in place and only its length changes: 80 new bytes
    // over 100 old ones leave 20 zeros and a length of 80.
    if (r.value.size() <= old.size) {
      std::copy(r.value.begin(), r.value.end(), oldBytes);
      std::fill(oldBytes + static_cast<std::ptrdiff_t>(r.value.size()),
                oldBytes + static_cast<std::ptrdiff_t>(old.size), std::uint8_t{0});
      WriteField(result, r.item->lengthField, parse.lengthSize, r.value.size());
      old.size = r.value.size();
      if (HeifExtent* extent = extentOf(old.id)) {
        extent->length = r.value.size();
      }
      continue;
    }
    std::fill(oldBytes, oldBytes + static_cast<std::ptrdiff_t>(old.size), std::uint8_t{0});
    // The place is relative to the payload, because the header's size is known only once all
    // larger values are gathered. A moved Exif item of 300 bytes puts a moved XMP item at 300.
    moved.push_back({&r, appended.size()});
    appended.insert(appended.end(), r.value.begin(), r.value.end());
  }

  if (!moved.empty()) {
    constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
    const std::uint64_t header = appended.size() + 8 <= kU32Max ? 8 : 16;
    const std::uint64_t payloadStart = file.size() + header;
    for (const auto& [r, at] : moved) {
      HeifItemEntry& entry = *r->item;
      // 'iloc' offsets count from the item's base, which is not rewritten: a 1000-byte file, an
      // 8-byte header, place 300 and base 200 give 1008 + 300 - 200 = 1108.
      const std::uint64_t offset = payloadStart + at - entry.base;
      if (parse.offsetSize == 0 || !Fits(offset, parse.offsetSize) ||
          !Fits(r->value.size(), parse.lengthSize)) {
        return Refused(std::string("the new ") + r->name +
                       " item's place at the end of the file does not fit the 'iloc' fields");
      }
      WriteField(result, entry.offsetField, parse.offsetSize, offset);
      WriteField(result, entry.lengthField, parse.lengthSize, r->value.size());
      entry.item.from = static_cast<std::size_t>(payloadStart + at);
      entry.item.size = r->value.size();
      if (HeifExtent* extent = extentOf(entry.item.id)) {
        extent->offset = offset;
        extent->length = r->value.size();
      }
    }
    // A last box that runs to the end of the file would swallow the new one.
    BmffBox& last = after.boxes.top.back();
    if (last.sizeToEnd) {
      const std::uint64_t size = file.size() - last.from;
      if (size > kU32Max) {
        return Refused("the last box runs to the end of the file and is too large for a size");
      }
      WriteField(result, last.from, 4, size);
      // Keeps `after` in line with the size just written.
      last.sizeToEnd = false;
    }
    const std::uint64_t boxSize = header + appended.size();
    std::vector<std::uint8_t> box(static_cast<std::size_t>(header));
    // The type sits at byte 4 in both forms; a 32-bit size of 1 says that the real size is the
    // 64-bit one at byte 8.
    if (header == 8) {
      WriteField(box, 0, 4, boxSize);
    } else {
      WriteField(box, 0, 4, 1);
      WriteField(box, 8, 8, boxSize);
    }
    WriteField(box, 4, 4, kMdat);
    result.insert(result.end(), box.begin(), box.end());
    result.insert(result.end(), appended.begin(), appended.end());
    // `result.size()` is the new box's end only after both inserts. The push may also move the
    // vector's elements, so `last` must not be used past it.
    after.boxes.top.push_back(BmffBox{
        kMdat, file.size(), file.size() + static_cast<std::size_t>(header), result.size(), false});
  }
  if (written != nullptr) {
    *written = std::move(after);
  }
  out = std::move(result);
  return {};
}

}  // namespace imaging::metadata
