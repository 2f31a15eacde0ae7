// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// An Exif item added to a HEIF file that has none, and what the read-back check needs to follow
// every item of a file whose boxes moved.
// The item is named in 'iinf', located in 'iloc', described ('cdsc') as being about the primary
// item in 'iref', and its bytes go into a new 'mdat' at the end. The 'meta' box grows, so every
// byte after it moves: each location in the file past 'meta' is moved with it. A file that holds
// offsets the writer does not know after 'meta' (a 'moov' of an image sequence) is refused.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/metadata/bmff_boxes.h"
#include "imaging/metadata/heif/heif_items.h"

namespace imaging::metadata {

// `exif` is the item's whole content: the 4-byte offset to the TIFF header, then the TIFF
// structure. `out` gets the new file; untouched on failure.
HeifEditOutcome AddHeifExifItem(std::span<const std::uint8_t> file,
                                std::span<const std::uint8_t> exif, std::vector<std::uint8_t>& out);

// One entry of 'iloc', with where its fields lie so that an edit can write them again.
struct HeifExtent {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;  // 0: the rest of the file (or of the 'idat')
  std::size_t offsetField = 0;
};
struct HeifLocation {
  std::uint32_t id = 0;
  std::uint16_t method = 0;  // 0 file offsets, 1 'idat' offsets, 2 other items' extents
  std::uint16_t dataReference = 0;
  std::uint64_t base = 0;
  std::size_t baseField = 0;
  std::vector<HeifExtent> extents;
};
struct HeifLocations {
  int version = 0;
  std::size_t offsetSize = 0;
  std::size_t lengthSize = 0;
  std::size_t baseSize = 0;
  std::size_t indexSize = 0;
  std::size_t idSize = 2;
  std::size_t countField = 0;
  std::vector<HeifLocation> items;
};

// A file's top-level boxes and its 'meta' box's children, each of those the writer edits found
// once (several of one type are refused).
struct HeifMetaBoxes {
  std::vector<BmffBox> top;
  std::size_t meta = 0;  // in `top`
  std::vector<BmffBox> children;
  std::optional<BmffBox> pitm, iinf, iloc, iref;
};
bool ReadHeifMetaBoxes(std::span<const std::uint8_t> file, HeifMetaBoxes& out, std::string& reason);

// Every entry of the 'iloc' box; an entry count that the box's bytes do not hold exactly is
// refused. Reading costs no more than the box's size.
bool ReadHeifLocations(std::span<const std::uint8_t> file, const BmffBox& iloc, HeifLocations& out,
                       std::string& reason);

// The read-back check of a file an item was added to: `written` is `source` with its 'meta' box
// grown ('iinf', 'iloc' and 'iref' by one entry each) and one 'mdat' appended; every other box
// keeps its bytes, and each item of the source reads the same bytes through the written file's
// 'iloc'; but for the `edited` items of the source (its XMP), whose old bytes may be overwritten
// or zeroed and which may have moved to another new 'mdat'. False with the reason otherwise.
bool SameItemsAfterAdding(std::span<const std::uint8_t> source,
                          std::span<const std::uint8_t> written, std::span<const HeifItem> edited,
                          std::string& reason);

}  // namespace imaging::metadata
