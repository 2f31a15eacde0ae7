// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What the tests of the in-place Exif block editor share: Exiv2's reading of a block, as the
// reference, a text value to set, and the check of a refusal.

#include <gtest/gtest.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "imaging/metadata/tiff/tiff_edit.h"

namespace exif_block_edits {

using imaging::metadata::EditTiff;
using imaging::metadata::TiffEntryEdit;
using imaging::metadata::TiffIfd;
using imaging::metadata::TiffValue;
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

inline TiffValue Ascii(const std::string& text) {
  Bytes bytes(text.begin(), text.end());
  bytes.push_back(0);
  return {2, static_cast<std::uint32_t>(bytes.size()), bytes};
}

// The edits refused with a reason, and nothing written.
inline void ExpectRefused(const Bytes& block, const std::vector<TiffEntryEdit>& edits) {
  Bytes out{1, 2, 3};
  const auto outcome = EditTiff(block, edits, out);
  EXPECT_FALSE(outcome.ok);
  EXPECT_FALSE(outcome.reason.empty());
  EXPECT_EQ(out, (Bytes{1, 2, 3}));
}

// The test name of a row of edits on a block in one byte order: (row, big-endian).
struct RowInByteOrderName {
  template <typename Info>
  std::string operator()(const Info& info) const {
    std::string name = std::get<0>(info.param).name;
    std::replace_if(
        name.begin(), name.end(),
        [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name + (std::get<1>(info.param) ? "_big" : "_little");
  }
};

}  // namespace exif_block_edits
