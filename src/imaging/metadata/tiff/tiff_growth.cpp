// SPDX-License-Identifier: GPL-2.0-or-later
// The layout of an edit's growth: values and tables placed over their old bytes, into given-up
// room or at the block's end, and the bytes nothing uses any more zeroed.
#include "imaging/metadata/tiff/tiff_growth.h"

#include <algorithm>
#include <limits>

namespace imaging::metadata::tiff_detail {

// Places the bytes of an edit in the block and clears what the edit leaves behind. Removed ranges
// are zeroed, then released, so that Reuse can hand them out before Append extends the block.
// Whether bytes may be cleared or given up is decided against used_, the ranges recorded before
// the edit. Tables are built last, since they copy entry fields that hold the offsets the values
// were given.
std::optional<std::uint32_t> Writer::Append(std::span<const std::uint8_t> data) {
  // TIFF offsets are even, so an odd end is padded first and the pad byte counts towards the
  // 32-bit limit.
  if (bytes_.size() % 2 != 0) {
    bytes_.push_back(0);
  }
  if (bytes_.size() + data.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  const auto at = static_cast<std::uint32_t>(bytes_.size());
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  return at;
}

void Writer::Release(Range range) {
  if (!UsedElsewhere(range, range)) {
    free_.push_back(range);
  }
}

// First fit, from an even offset: 6 bytes put into 10 free at 101 go to 102 and leave 3 free at
// 108.
std::optional<std::uint32_t> Writer::Reuse(std::span<const std::uint8_t> data) {
  for (Range& range : free_) {
    const std::size_t from = range.from + range.from % 2;
    if (from + data.size() <= range.from + range.size) {
      Put(from, data);
      // The size is worked out before range.from moves, as it needs the old end.
      range.size = range.from + range.size - (from + data.size());
      range.from = from + data.size();
      return static_cast<std::uint32_t>(from);
    }
  }
  return std::nullopt;
}

void Writer::Put(std::size_t at, std::span<const std::uint8_t> data) {
  std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
}

// Only one record equal to `own` is skipped, so a second entry sharing the same value still counts
// as a user.
bool Writer::UsedElsewhere(Range range, Range own) const {
  bool ownSkipped = false;
  for (const Range& other : used_) {
    if (!ownSkipped && other.from == own.from && other.size == own.size) {
      ownSkipped = true;
    } else if (other.Overlaps(range)) {
      return true;
    }
  }
  return false;
}

// `own` is the whole recorded range even when `range` is just its tail; the tail alone would match
// no record, and its owner would block the zeroing.
void Writer::ZeroUnused(Range range, Range own) {
  std::vector<Range> others;
  bool ownSkipped = false;
  for (const Range& other : used_) {
    if (!ownSkipped && other.from == own.from && other.size == own.size) {
      ownSkipped = true;
    } else if (other.Overlaps(range)) {
      others.push_back(other);
    }
  }
  for (std::size_t at = range.from; at < range.from + range.size; ++at) {
    if (std::none_of(others.begin(), others.end(), [&](const Range& other) {
          return other.Overlaps({at, 1});
        })) {
      bytes_[at] = 0;
    }
  }
}

std::vector<std::uint8_t> Writer::Table(const Ifd& ifd, bool withNext) const {
  std::vector<std::uint8_t> table;
  table.reserve(2 + kEntrySize * ifd.entries.size() + 4);
  const auto put16 = [&](std::uint16_t value) {
    const auto field = order_.Field(value);
    if (order_.BigEndian()) {
      // Field gives four bytes; a big-endian 0x0112 is 00 00 01 12, so its low half comes last.
      table.insert(table.end(), field.begin() + 2, field.end());
    } else {
      table.insert(table.end(), field.begin(), field.begin() + 2);
    }
  };
  const auto put32 = [&](std::uint32_t value) {
    const auto field = order_.Field(value);
    table.insert(table.end(), field.begin(), field.end());
  };
  put16(static_cast<std::uint16_t>(ifd.entries.size()));
  for (const Entry& entry : ifd.entries) {
    put16(entry.tag);
    put16(entry.type);
    put32(entry.count);
    // Already in file order, so copied unswapped.
    table.insert(table.end(), entry.field.begin(), entry.field.end());
  }
  if (withNext) {
    table.insert(table.end(), ifd.next.begin(), ifd.next.end());
  }
  return table;
}

}  // namespace imaging::metadata::tiff_detail
