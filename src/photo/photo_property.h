// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The four photo properties the window shows and edits, in the order every command takes them.

#include <array>
#include <cstdint>
#include <string_view>

#include "photo/property_item.h"

struct PhotoProperty {
  std::string_view exifName;  // for logs and tests; never shown
  std::uint32_t tag;
  std::uint16_t type;
};

// The window shows them in this order, one field each.
inline constexpr std::array<PhotoProperty, 4> kPhotoProperties{{
    {"Make", tags::kMake, PropertyTagTypeASCII},
    {"Model", tags::kModel, PropertyTagTypeASCII},
    {"DateTimeOriginal", tags::kDateTimeOriginal, PropertyTagTypeASCII},
    {"ExposureTime", tags::kExposureTime, PropertyTagTypeRational},
}};
