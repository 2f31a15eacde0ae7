// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A TIFF structure's IFDs as the editor sees them: the entries of one table, where their values
// lie, and the byte order they are read and written in.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/metadata/tiff/tiff_edit.h"

namespace imaging::metadata::tiff_detail {

inline constexpr std::uint16_t kExifIfdPointer = kExifIfdPointerTag;
inline constexpr std::uint16_t kGpsIfdPointer = kGpsIfdPointerTag;
inline constexpr std::uint16_t kInteropIfdPointer = kInteropIfdPointerTag;
inline constexpr std::uint16_t kTypeLong = 4;
inline constexpr std::size_t kEntrySize = 12;

struct Range {
  std::size_t from = 0;
  std::size_t size = 0;
  bool Overlaps(const Range& other) const {
    return size > 0 && other.size > 0 && from < other.from + other.size && other.from < from + size;
  }
};

struct Entry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::array<std::uint8_t, 4> field{};  // the value or its offset, as the file holds it
  std::optional<Range> oldValue;        // where the value lay outside the entry, if it did
  bool isNew = false;
  std::optional<std::vector<std::uint8_t>> newValue;  // file byte order
};

struct Ifd {
  bool present = false;
  bool created = false;
  bool dirty = false;
  std::size_t offset = 0;
  std::size_t oldCount = 0;
  bool hasNextField = true;
  std::vector<Entry> entries;
  std::array<std::uint8_t, 4> next{};  // the next IFD's offset as the file holds it

  Range Table() const { return {offset, 2 + kEntrySize * oldCount + (hasNextField ? 4 : 0)}; }
};

class Reader {
 public:
  Reader(std::span<const std::uint8_t> bytes, bool bigEndian) : bytes_(bytes), big_(bigEndian) {}

  bool Has(std::size_t at, std::size_t size) const {
    return at <= bytes_.size() && size <= bytes_.size() - at;
  }
  std::uint16_t U16(std::size_t at) const {
    return big_ ? static_cast<std::uint16_t>(bytes_[at] << 8 | bytes_[at + 1])
                : static_cast<std::uint16_t>(bytes_[at + 1] << 8 | bytes_[at]);
  }
  std::uint32_t U32(std::size_t at) const {
    const std::uint32_t b0 = bytes_[at], b1 = bytes_[at + 1], b2 = bytes_[at + 2],
                        b3 = bytes_[at + 3];
    return big_ ? (b0 << 24 | b1 << 16 | b2 << 8 | b3) : (b3 << 24 | b2 << 16 | b1 << 8 | b0);
  }
  std::uint16_t U16(const std::array<std::uint8_t, 4>& field) const {
    return big_ ? static_cast<std::uint16_t>(field[0] << 8 | field[1])
                : static_cast<std::uint16_t>(field[1] << 8 | field[0]);
  }
  std::uint32_t U32(const std::array<std::uint8_t, 4>& field) const {
    return big_ ? (std::uint32_t{field[0]} << 24 | std::uint32_t{field[1]} << 16 |
                   std::uint32_t{field[2]} << 8 | field[3])
                : (std::uint32_t{field[3]} << 24 | std::uint32_t{field[2]} << 16 |
                   std::uint32_t{field[1]} << 8 | field[0]);
  }
  std::array<std::uint8_t, 4> Field(std::uint32_t value) const {
    if (big_) {
      return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
              static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    }
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  }
  std::span<const std::uint8_t> Bytes() const { return bytes_; }
  bool BigEndian() const { return big_; }

 private:
  std::span<const std::uint8_t> bytes_;
  bool big_;
};

const char* IfdName(TiffIfd ifd);

// The IFD at `offset` with its entries; a reason when it does not lie inside the block. An IFD
// whose next-IFD field was cut off by the block's end is read without it, as readers do.
std::optional<std::string> ReadIfd(const Reader& reader, std::size_t offset, Ifd& ifd);

const Entry* FindEntry(const Ifd& ifd, std::uint16_t tag);

// The offset an IFD pointer entry holds; none when it is no single LONG (or IFD) value.
std::optional<std::size_t> PointerOf(const Reader& reader, const Entry* entry);

// The offset a pointer of any integer type holds: readers follow a GPS IFD pointer stored as a
// SHORT or an SLONG as well as a LONG.
std::optional<std::size_t> AnyPointerOf(const Reader& reader, const Entry* entry);

// Notes in `used` the IFD's table and the values that lie outside it.
void NoteUsed(const Ifd& ifd, std::vector<Range>& used);

// Whether the header is a TIFF header this writer edits; the reason when not.
std::optional<std::string> ReadHeader(std::span<const std::uint8_t> block, TiffLayout layout,
                                      bool& bigEndian);

}  // namespace imaging::metadata::tiff_detail
