// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The boxes of an ISO base media file (HEIF, AVIF): their headers read with every size checked
// against the parent, and a cursor over big-endian fields. The metadata writer finds a HEIF file's
// items with it, and the pixels' reader checks what libheif will allocate.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace imaging::metadata {

constexpr std::uint32_t FourCc(const char (&name)[5]) {
  return std::uint32_t{static_cast<std::uint8_t>(name[0])} << 24 |
         std::uint32_t{static_cast<std::uint8_t>(name[1])} << 16 |
         std::uint32_t{static_cast<std::uint8_t>(name[2])} << 8 |
         std::uint32_t{static_cast<std::uint8_t>(name[3])};
}

// "'ispe'", with any byte that is no printable ASCII as '?', for reasons.
std::string BoxTypeName(std::uint32_t type);

// Big-endian fields of a given width; reading past `end` leaves Ok() false and yields 0, so that a
// parser reads a whole record and checks once.
class BoxCursor {
 public:
  BoxCursor(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t end)
      : bytes_(bytes), at_(at), end_(end) {}

  std::uint64_t Read(std::size_t width);
  std::span<const std::uint8_t> Take(std::size_t size);
  // A NUL-terminated string; one cut off by the end of its box ends there, as some writers leave
  // out the last NUL.
  std::string String();
  std::size_t At() const { return at_; }
  bool Ok() const { return ok_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_;
  std::size_t end_;
  bool ok_ = true;
};

struct BmffBox {
  std::uint32_t type = 0;
  std::size_t from = 0;
  std::size_t content = 0;  // where the box's payload starts, past size, type and largesize
  std::size_t end = 0;
  bool sizeToEnd = false;  // its 32-bit size is 0: it runs to the end of its parent
};

// The boxes of [begin, end); false with the reason when a header or a size runs past `parent`
// (named in the reason: "its 'meta' box").
bool ReadBoxes(std::span<const std::uint8_t> file, std::size_t begin, std::size_t end,
               const std::string& parent, std::vector<BmffBox>& boxes, std::string& reason);

}  // namespace imaging::metadata
