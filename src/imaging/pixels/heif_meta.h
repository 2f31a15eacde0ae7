// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The items of a HEIF file's 'meta' box as the checks before libheif's decode need them: each
// item's type, properties, references and location, and its bytes.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "imaging/metadata/bmff_boxes.h"
#include "imaging/status.h"

namespace imaging::pixels::heif_detail {

using Bytes = std::span<const std::uint8_t>;
using Box = metadata::BmffBox;

struct Extent {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;  // 0: to the end of the file or of 'idat'
};

struct Item {
  std::uint32_t type = 0;                  // 0: no 'infe' names it
  std::vector<std::uint32_t> properties;   // 1-based indexes into 'ipco', as 'ipma' lists them
  std::vector<std::uint32_t> inputs;       // its 'dimg' references, in order
  std::vector<std::uint32_t> auxiliaries;  // the items whose 'auxl' references name it
  bool located = false;
  std::uint64_t method = 0;  // 0: in the file, 1: in 'idat'
  std::vector<Extent> extents;
};

// What the 'meta' box says of the items: enough to tell what libheif will allocate for one.
struct Meta {
  Bytes file;
  std::vector<Box> properties;
  std::map<std::uint32_t, Item> items;
  std::optional<Box> idat;
};

// The items of the file's 'meta' box. libheif has read the same boxes already; what it accepted
// and this cannot follow is refused all the same, since what the decode would allocate is unknown.
Status ReadMeta(Bytes file, Meta& meta);

const Box* PropertyOf(const Meta& meta, const Item& item, std::uint32_t type);

// The item's bytes, in the file or in 'idat'; several extents are joined in `joined`.
Status ItemData(const Meta& meta, std::uint32_t id, const Item& item,
                std::vector<std::uint8_t>& joined, Bytes& data);

}  // namespace imaging::pixels::heif_detail
