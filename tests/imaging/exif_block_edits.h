// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What the tests of the in-place Exif block editor share: Exiv2's reading of a block, as the
// reference, and a text value to set.

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "imaging/metadata/tiff/tiff_edit.h"

namespace exif_block_edits {

using Bytes = std::vector<std::uint8_t>;

// Exiv2's reading of a block: key -> the value as text.
inline std::map<std::string, std::string> Read(const Bytes& block) {
  Exiv2::ExifData exif;
  Exiv2::ExifParser::decode(exif, block.data(), static_cast<std::uint32_t>(block.size()));
  std::map<std::string, std::string> values;
  for (const Exiv2::Exifdatum& datum : exif) {
    values[datum.key()] = datum.value().toString();
  }
  return values;
}

inline imaging::metadata::TiffValue Ascii(const std::string& text) {
  Bytes bytes(text.begin(), text.end());
  bytes.push_back(0);
  return {2, static_cast<std::uint32_t>(bytes.size()), bytes};
}

}  // namespace exif_block_edits
