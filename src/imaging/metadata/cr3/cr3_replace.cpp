// SPDX-License-Identifier: GPL-2.0-or-later
// A CR3's parts replaced: the bytes copied around them, the boxes holding them resized, and every
// chunk and CTBO offset past a part that changed size moved by as much.
#include <algorithm>

#include "imaging/metadata/cr3/cr3_boxes.h"
#include "imaging/metadata/cr3/cr3_tree.h"

namespace imaging::metadata {
namespace {

using cr3::Payload;
using cr3::Track;
using cr3::Tree;

// Builds a new CR3 from an old one by swapping the payloads of chosen boxes. Replace first turns
// the replacements into sorted regions of the source, then copies the bytes between them, and only
// when a size changed patches box sizes, chunk offsets and CTBO entries in the copy. Positions and
// old values are always taken from the source; the moved lambda translates them into the result.
// The caller's output is assigned last, so a refusal halfway leaves it as it was.
std::optional<BmffBox> PartBox(const Tree& tree, Cr3Part part) {
  return part == Cr3Part::Xmp ? tree.xmp : tree.cmt[static_cast<std::size_t>(part)];
}

Cr3Outcome Replace(std::span<const std::uint8_t> file, const Tree& tree,
                   std::span<const Cr3Replacement> replacements, std::vector<std::uint8_t>& out) {
  struct Region {
    std::size_t from;
    std::size_t end;
    std::span<const std::uint8_t> bytes;
    std::int64_t delta;
  };
  std::vector<Region> regions;
  bool resized = false;
  for (const Cr3Replacement& replacement : replacements) {
    const auto box = PartBox(tree, replacement.part);
    if (!box) {
      return {false, "the file has no box for the part to replace"};
    }
    const Cr3Span payload = Payload(*box, replacement.part == Cr3Part::Xmp ? 16 : 0);
    // Payloads of different boxes never start at the same byte, so an equal start means the same
    // part. Two regions over one payload would make the copy below step backwards.
    if (std::any_of(regions.begin(), regions.end(),
                    [&](const Region& r) { return r.from == payload.from; })) {
      return {false, "a part is replaced twice"};
    }
    const auto delta = static_cast<std::int64_t>(replacement.bytes.size()) -
                       static_cast<std::int64_t>(payload.size);
    // Set by any single change, even where a growth and a shrinkage cancel out, because the bytes
    // between the two parts still move.
    resized = resized || delta != 0;
    regions.push_back({payload.from, payload.from + payload.size, replacement.bytes, delta});
  }
  // The copy below goes through the source once from front to back, whatever order the caller
  // listed the parts in.
  std::sort(regions.begin(), regions.end(),
            [](const Region& a, const Region& b) { return a.from < b.from; });
  // With all sizes unchanged nothing moves, so an unknown box does no harm and is let through.
  if (resized && !tree.notUnderstood.empty()) {
    return {false, tree.notUnderstood + " may hold offsets into the file, which a part that " +
                       "changes size would leave behind"};
  }
  // Where a byte of the source lies in the result; none for one inside a replaced part.
  const auto moved = [&](std::uint64_t at) -> std::optional<std::uint64_t> {
    std::int64_t shift = 0;
    for (const Region& region : regions) {
      // A region's first byte still has a place, the start of the new bytes; only positions
      // strictly inside have none. With a region from 100 to 200 that grows by 30, 100 stays 100,
      // 150 has no place and 200 becomes 230.
      if (at > region.from && at < region.end) {
        return std::nullopt;
      }
      if (region.end <= at && region.delta != 0) {
        shift += region.delta;
      }
    }
    // A negative shift becomes a large unsigned value, and the sum wraps back to the right one:
    // 1000 with a shift of -20 gives 980.
    return at + static_cast<std::uint64_t>(shift);
  };
  std::vector<std::uint8_t> result;
  result.reserve(file.size());
  std::size_t copied = 0;
  for (const Region& region : regions) {
    result.insert(result.end(), file.begin() + static_cast<std::ptrdiff_t>(copied),
                  file.begin() + static_cast<std::ptrdiff_t>(region.from));
    result.insert(result.end(), region.bytes.begin(), region.bytes.end());
    copied = region.end;
  }
  result.insert(result.end(), file.begin() + static_cast<std::ptrdiff_t>(copied), file.end());
  if (!resized) {
    out = std::move(result);
    return {};
  }
  const auto put = [&](std::size_t at, std::uint64_t value, std::size_t width) {
    // Takes a position in the source. The fields written here lie in box headers and tables,
    // outside the replaced payloads, so moved has an answer for each.
    const std::size_t to = static_cast<std::size_t>(*moved(at));
    for (std::size_t i = 0; i < width; ++i) {
      result[to + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
    }
  };
  // The boxes around each part take its change of size.
  std::vector<BmffBox> around = {*tree.moov};
  // 'moov' and Canon's box enclose the CMT boxes, so a change in one of those is added at all
  // three levels. If CMT1 grows by 10 and CMT3 shrinks by 4, both outer boxes grow by 6.
  if (tree.canon) {
    around.push_back(*tree.canon);
  }
  for (const auto& box : tree.cmt) {
    if (box) {
      around.push_back(*box);
    }
  }
  if (tree.xmp) {
    around.push_back(*tree.xmp);
  }
  for (const BmffBox& box : around) {
    std::int64_t delta = 0;
    for (const Region& region : regions) {
      if (region.from >= box.content && region.end <= box.end) {
        delta += region.delta;
      }
    }
    // A box that runs to the end of its parent stores 0 as its size, which stays right whatever
    // its length.
    if (delta == 0 || box.sizeToEnd) {
      continue;
    }
    const std::uint64_t size = box.end - box.from + static_cast<std::uint64_t>(delta);
    // A 16-byte header means that the size is in the 64-bit field after the type; the 32-bit field
    // keeps its 1.
    if (box.content - box.from == 16) {
      put(box.from + 8, size, 8);
    } else if (size > 0xffffffffu) {
      return {false, "the " + BoxTypeName(box.type) + " box would outgrow its 32-bit size"};
    } else {
      put(box.from, size, 4);
    }
  }
  // Every absolute offset past a part that changed size moves with what it points at; the reason
  // names the field only when it cannot.
  const auto shift = [&](std::size_t at, std::size_t width) -> const char* {
    // Read from the source and not from the result, so that each offset is moved once, from its
    // old value.
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      value = value << 8 | file[at + i];
    }
    const auto now = moved(value);
    if (!now) {
      return " points into a part the edit replaces";
    }
    if (width == 4 && *now > 0xffffffffu) {
      return " would pass the 4 GB its 32 bits hold";
    }
    put(at, *now, width);
    return nullptr;
  };
  for (std::size_t t = 0; t < tree.tracks.size(); ++t) {
    const Track& track = tree.tracks[t];
    const bool wide = track.co64.has_value();
    const BmffBox& table = wide ? *track.co64 : *track.stco;
    const std::size_t width = wide ? 8 : 4;
    BoxCursor cursor(file, table.content + 4, table.end);
    const std::uint64_t count = cursor.Read(4);
    for (std::uint64_t i = 0; i < count; ++i) {
      // The entries start 8 bytes into the payload, after version, flags and count. The parse
      // checked the count against the box, so the loop stays within the table.
      if (const char* why = shift(table.content + 8 + static_cast<std::size_t>(i) * width, width)) {
        return {false,
                "chunk " + std::to_string(i + 1) + " of track " + std::to_string(t + 1) + why};
      }
    }
  }
  if (tree.ctbo) {
    BoxCursor cursor(file, tree.ctbo->content, tree.ctbo->end);
    const std::uint64_t count = cursor.Read(4);
    for (std::uint64_t i = 0; i < count; ++i) {
      // Skips the table's count, the entries before this one and the first 4 bytes of this one:
      // for the second entry that is 4 + 20 + 4, or 28 bytes into the payload.
      const std::size_t at = tree.ctbo->content + 4 + static_cast<std::size_t>(i) * 20 + 4;
      const std::string name = "'CTBO' entry " + std::to_string(i + 1);
      BoxCursor entry(file, at, tree.ctbo->end);
      const std::uint64_t offset = entry.Read(8);
      const std::uint64_t length = entry.Read(8);
      // Has to come before the end is worked out below, where the offset is subtracted from the
      // file's size.
      if (offset > file.size()) {
        return {false, name + " points past the file's end"};
      }
      if (const char* why = shift(at, 8)) {
        return {false, name + why};
      }
      // The entry's length takes the change of the parts it spans, as its box's size does.
      const std::uint64_t end = length > file.size() - offset ? file.size() : offset + length;
      std::int64_t delta = 0;
      for (const Region& region : regions) {
        // An entry at 1000 with length 500 spans to 1500; a part from 1024 to 1400 that grows by
        // 50 makes the length 550. A part wholly before the entry only moves its offset, which
        // shift has done.
        if (region.from >= offset && region.end <= end) {
          delta += region.delta;
        } else if (region.from < end && end < region.end) {
          return {false, name + " ends inside a part the edit replaces"};
        }
      }
      if (length != 0 && delta != 0) {
        put(at + 8, length + static_cast<std::uint64_t>(delta), 8);
      }
    }
  }
  out = std::move(result);
  return {};
}

}  // namespace

Cr3Outcome ReplaceCr3Parts(std::span<const std::uint8_t> file,
                           std::span<const Cr3Replacement> replacements,
                           std::vector<std::uint8_t>& out) {
  Tree tree;
  std::string reason;
  if (!cr3::ParseTree(file, tree, reason)) {
    return {false, reason};
  }
  return Replace(file, tree, replacements, out);
}

// Works from the tree already read, so the boxes are not followed again. Only a failed tree stops
// it; a failed layout or chunk list does not.
Cr3Outcome cr3::ReplaceParts(const Parse& source, std::span<const Cr3Replacement> replacements,
                             std::vector<std::uint8_t>& out) {
  if (!source.treeRead.ok) {
    return source.treeRead;
  }
  return Replace(source.file, source.tree, replacements, out);
}

}  // namespace imaging::metadata
