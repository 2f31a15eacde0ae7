// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/metadata/jpeg/mpf_index.h"

#include <limits>

namespace imaging::metadata {
namespace {

// Moves the sizes and offsets in a multi-picture index by the amounts given. Fields reads and
// writes numbers in the byte order the payload declares, Moved does the range-checked arithmetic,
// and AdjustMpfIndex follows the IFD to the picture entries. The edits are made on a copy that
// replaces the caller's payload once every picture has been handled, so a refusal leaves the
// payload as it was.
constexpr std::uint16_t kMpEntry = 0xb002;
constexpr std::size_t kEntrySize = 16;  // attributes, size, offset, two dependent pictures
constexpr std::size_t kTiffStart = 4;   // after "MPF\0"

class Fields {
 public:
  Fields(std::vector<std::uint8_t>& bytes, bool big) : bytes_(bytes), big_(big) {}
  // Compares by subtraction, so a huge offset cannot wrap round. Get and Put32 check nothing, so
  // their range must be known to fit first.
  bool Has(std::size_t at, std::size_t size) const {
    return at <= bytes_.size() && size <= bytes_.size() - at;
  }
  std::uint32_t Get(std::size_t at, std::size_t size) const {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
      // Takes the highest byte first: little-endian bytes 10 00 are read from the end, 00 and then
      // 10, giving 0x10.
      const std::uint32_t byte = bytes_[at + (big_ ? i : size - 1 - i)];
      value = value << 8 | byte;
    }
    return value;
  }
  void Put32(std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
      bytes_[at + (big_ ? 3 - i : i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
  }

 private:
  std::vector<std::uint8_t>& bytes_;
  bool big_;
};

bool Moved(std::uint32_t value, std::int64_t by, std::uint32_t& out) {
  // Signed 64-bit arithmetic lets a shrinking edit show as negative: 100 moved by -200 gives -100
  // and is refused, where 32 bits would wrap.
  const std::int64_t moved = std::int64_t{value} + by;
  if (moved < 0 || moved > std::numeric_limits<std::uint32_t>::max()) {
    return false;
  }
  out = static_cast<std::uint32_t>(moved);
  return true;
}

}  // namespace

MpfOutcome AdjustMpfIndex(std::vector<std::uint8_t>& payload, std::int64_t growth,
                          std::int64_t shift) {
  if (payload.size() < kTiffStart + 8) {
    return {false, "the picture index is shorter than its header"};
  }
  const bool big = payload[kTiffStart] == 'M' && payload[kTiffStart + 1] == 'M';
  if (!big && !(payload[kTiffStart] == 'I' && payload[kTiffStart + 1] == 'I')) {
    return {false, "the picture index has no byte order mark"};
  }
  std::vector<std::uint8_t> edited = payload;
  Fields fields(edited, big);
  // The IFD offset counts from the TIFF header, so 8 means payload position 12.
  const std::size_t ifd = kTiffStart + fields.Get(kTiffStart + 4, 4);
  if (!fields.Has(ifd, 2)) {
    return {false, "the picture index's IFD lies outside its segment"};
  }
  const std::size_t count = fields.Get(ifd, 2);
  if (!fields.Has(ifd + 2, 12 * count)) {
    return {false, "the picture index's IFD runs past its segment"};
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = ifd + 2 + 12 * i;
    if (fields.Get(entry, 2) != kMpEntry) {
      continue;
    }
    const std::size_t bytes = fields.Get(entry + 4, 4);  // UNDEFINED: one byte each
    const std::size_t at = kTiffStart + fields.Get(entry + 8, 4);
    // Zero bytes pass the remainder test, so the second condition rejects them; a value of 4 bytes
    // or fewer would lie in the entry itself, not at an offset.
    if (bytes % kEntrySize != 0 || bytes <= 4 || !fields.Has(at, bytes)) {
      return {false, "the picture index's entries lie outside its segment"};
    }
    for (std::size_t picture = at; picture < at + bytes; picture += kEntrySize) {
      const std::uint32_t offset = fields.Get(picture + 8, 4);
      std::uint32_t value = 0;
      // Only the first picture's entry is the one that grew; a later entry at offset 0 (a
      // picture the index does not place) keeps its size.
      if (picture == at && offset == 0) {
        if (!Moved(fields.Get(picture + 4, 4), growth, value)) {
          return {false, "the first picture's size in the index would overflow"};
        }
        fields.Put32(picture + 4, value);
      } else if (offset != 0) {
        if (!Moved(offset, shift, value)) {
          return {false, "a picture's offset in the index would overflow"};
        }
        fields.Put32(picture + 8, value);
      }
    }
    // The first matching tag ends the walk.
    payload = std::move(edited);
    return {};
  }
  return {};
}

}  // namespace imaging::metadata
