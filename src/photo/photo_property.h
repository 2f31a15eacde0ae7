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
  int fieldIndex;  // 0 to 3: LabeledEdit1 to LabeledEdit4
};

inline constexpr std::array<PhotoProperty, 4> kPhotoProperties{{
    {"Make", 271, PropertyTagTypeASCII, 0},
    {"Model", 272, PropertyTagTypeASCII, 1},
    {"DateTimeOriginal", 36867, PropertyTagTypeASCII, 2},
    {"ExposureTime", 33434, PropertyTagTypeRational, 3},
}};
