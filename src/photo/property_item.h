// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// One property of a picture in the record form the imaging layer hands out and takes in.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// Exif field types by their standard codes.
enum PropertyTagType : std::uint16_t {
  PropertyTagTypeByte = 1,
  PropertyTagTypeASCII = 2,
  PropertyTagTypeShort = 3,
  PropertyTagTypeLong = 4,
  PropertyTagTypeRational = 5,
  PropertyTagTypeUndefined = 7,
  PropertyTagTypeSLONG = 9,
  PropertyTagTypeSRational = 10,
};

// Exif tag numbers that the program names (IFD0's and the Exif IFD's numbering).
namespace tags {
inline constexpr std::uint32_t kMake = 0x010f;
inline constexpr std::uint32_t kModel = 0x0110;
inline constexpr std::uint32_t kOrientation = 0x0112;
inline constexpr std::uint32_t kDateTime = 0x0132;
inline constexpr std::uint32_t kExposureTime = 0x829a;
inline constexpr std::uint32_t kDateTimeOriginal = 0x9003;
inline constexpr std::uint32_t kDateTimeDigitized = 0x9004;
inline constexpr std::uint32_t kOffsetTime = 0x9010;
inline constexpr std::uint32_t kOffsetTimeOriginal = 0x9011;
inline constexpr std::uint32_t kOffsetTimeDigitized = 0x9012;
inline constexpr std::uint32_t kMakerNote = 0x927c;
inline constexpr std::uint32_t kInteroperabilityIfd = 0xa005;
}  // namespace tags

// The published record layout: id, length, type, then a pointer to `length` value bytes,
// stored little-endian.
struct PropertyItem {
  std::uint32_t id;
  std::uint32_t length;
  std::uint16_t type;
  void* value;
};
static_assert(offsetof(PropertyItem, id) == 0);
static_assert(offsetof(PropertyItem, length) == 4);
static_assert(offsetof(PropertyItem, type) == 8);
static_assert(offsetof(PropertyItem, value) == (sizeof(void*) == 8 ? 16 : 12));

// An item that owns its value bytes; `item()` stays valid while this object lives unchanged.
class OwnedPropertyItem {
 public:
  OwnedPropertyItem(std::uint32_t id, std::uint16_t type, std::vector<std::uint8_t> value)
      : value_(std::move(value)),
        item_{id, static_cast<std::uint32_t>(value_.size()), type, value_.data()} {}
  OwnedPropertyItem(const OwnedPropertyItem& other)
      : OwnedPropertyItem(other.item_.id, other.item_.type, other.value_) {}
  OwnedPropertyItem(OwnedPropertyItem&& other) noexcept
      : value_(std::move(other.value_)), item_(other.item_) {
    item_.value = value_.data();  // a moved vector keeps its buffer
  }
  OwnedPropertyItem& operator=(OwnedPropertyItem other) noexcept {
    value_.swap(other.value_);
    item_ = other.item_;
    item_.value = value_.data();
    return *this;
  }

  const PropertyItem& item() const { return item_; }
  const std::vector<std::uint8_t>& bytes() const { return value_; }

 private:
  std::vector<std::uint8_t> value_;
  PropertyItem item_;
};
