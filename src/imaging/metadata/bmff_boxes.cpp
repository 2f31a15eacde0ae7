// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/metadata/bmff_boxes.h"

namespace imaging::metadata {

// Walks the boxes of an ISO media file and reads their fields, refusing a size that leaves the
// enclosing range. ReadBoxes lists one level only; a caller descends by calling it again with a
// box's content and end. It reads each header through a fresh BoxCursor, whose first failed read
// sticks, so a single Ok() after several reads covers them all.
std::string BoxTypeName(std::uint32_t type) {
  std::string name = "'";
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>(type >> shift & 0xff);
    name += (c >= 0x20 && c < 0x7f) ? c : '?';
  }
  return name + "'";
}

std::uint64_t BoxCursor::Read(std::size_t width) {
  if (!ok_ || width > end_ - at_) {
    ok_ = false;
    return 0;
  }
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    value = value << 8 | bytes_[at_ + i];
  }
  at_ += width;
  return value;
}

std::span<const std::uint8_t> BoxCursor::Take(std::size_t size) {
  if (!ok_ || size > end_ - at_) {
    ok_ = false;
    return {};
  }
  const std::span<const std::uint8_t> taken = bytes_.subspan(at_, size);
  at_ += size;
  return taken;
}

std::string BoxCursor::String() {
  std::string text;
  while (ok_ && at_ < end_ && bytes_[at_] != 0) {
    text += static_cast<char>(bytes_[at_++]);
  }
  if (at_ < end_) {
    ++at_;
  }
  return text;
}

bool ReadBoxes(std::span<const std::uint8_t> file, std::size_t begin, std::size_t end,
               const std::string& parent, std::vector<BmffBox>& boxes, std::string& reason) {
  std::size_t at = begin;
  while (at < end) {
    BoxCursor cursor(file, at, end);
    BmffBox box;
    box.from = at;
    std::uint64_t size = cursor.Read(4);
    box.type = static_cast<std::uint32_t>(cursor.Read(4));
    // A 32-bit size of 1 says that the real size follows the type as 64 bits, which makes the
    // header 16 bytes long instead of 8.
    if (cursor.Ok() && size == 1) {
      size = cursor.Read(8);
    } else if (cursor.Ok() && size == 0) {
      size = end - at;
      box.sizeToEnd = true;
    }
    if (!cursor.Ok()) {
      reason = "a box header at offset " + std::to_string(at) + " runs past " + parent;
      return false;
    }
    box.content = cursor.At();
    // The size counts the header too, so a plain box needs at least 8. Refusing less also makes
    // each turn of the loop move forward.
    if (size < box.content - at) {
      reason = "box " + BoxTypeName(box.type) + " at offset " + std::to_string(at) +
               " is shorter than its header";
      return false;
    }
    if (size > end - at) {
      reason = "box " + BoxTypeName(box.type) + " at offset " + std::to_string(at) + " runs past " +
               parent;
      return false;
    }
    box.end = at + static_cast<std::size_t>(size);
    boxes.push_back(box);
    at = box.end;
  }
  return true;
}

}  // namespace imaging::metadata
