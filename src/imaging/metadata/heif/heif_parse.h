// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A HEIF file's box tree read once: its top-level boxes, the 'meta' box's children, the Exif and
// XMP items the replace edits and every 'iloc' entry the add moves. A save parses its source once
// and hands the result to the writer and the check; the check parses the written file once more
// itself. What only one of them refuses (two boxes of a kind, an 'iloc' that counts too few
// entries) is kept as that one's reason, so each refuses as it would on its own.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/metadata/bmff_boxes.h"
#include "imaging/metadata/heif/heif_items.h"

namespace imaging::metadata {

// One entry of 'iloc', with where its fields lie so that an edit can write them again.
struct HeifExtent {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;  // 0: the rest of the file (or of the 'idat')
  std::size_t offsetField = 0;
  std::size_t lengthField = 0;
};
struct HeifLocation {
  std::uint32_t id = 0;
  std::uint16_t method = 0;  // 0 file offsets, 1 'idat' offsets, 2 other items' extents
  std::uint16_t dataReference = 0;
  std::uint64_t base = 0;
  std::size_t baseField = 0;
  std::uint16_t extentCount = 0;  // as counted; `extents` holds one for many that take no bytes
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
// The same read that keeps what it could: the entries read whole, and `refused` what the strict
// read refuses (empty when nothing).
struct HeifLocationsRead {
  bool header = false;  // its version and field sizes followed
  bool whole = false;   // every entry it counts read
};
void ReadHeifLocationEntries(std::span<const std::uint8_t> file, const BmffBox& iloc,
                             HeifLocations& out, HeifLocationsRead& read, std::string& refused);

// A metadata item with where the fields of its one extent lie in 'iloc', which the replace
// writes again.
struct HeifItemEntry {
  HeifItem item;
  std::uint64_t base = 0;
  std::size_t offsetField = 0;
  std::size_t lengthField = 0;
};

struct HeifParse {
  HeifMetaBoxes boxes;
  std::string boxesRefused;  // why the 'meta' box's children cannot be edited; empty when fine
  // The first 'iinf' box's entry count, its field's width, and the boxes it holds.
  std::uint64_t infoCount = 0;
  std::size_t infoCountSize = 2;
  std::vector<BmffBox> infos;
  std::string infosRefused;  // why its boxes cannot be followed; empty when fine
  std::optional<HeifItemEntry> exif;
  std::optional<HeifItemEntry> xmp;
  std::size_t offsetSize = 0;  // of the 'iloc' fields the items' entries hold
  std::size_t lengthSize = 0;
  std::string itemsRefused;  // why the Exif and XMP items cannot be located; empty when fine
  HeifLocations locations;   // the entries read whole, even where refused
  HeifLocationsRead locationsRead;
  std::string locationsRefused;  // why the 'iloc' entries cannot be followed; empty when fine
};

// False with the reason where the file has no box tree with one 'meta' box; else `out` gets the
// parse, and what its parts refuse.
bool ParseHeif(std::span<const std::uint8_t> file, HeifParse& out, std::string& reason);

// The Exif and XMP items of a parse whose boxes are read (part of ParseHeif).
void ReadHeifItems(std::span<const std::uint8_t> file, HeifParse& parse);

// The files ParseHeif parses on this thread while a watch lives, in order: what a save costs.
class HeifParseWatch {
 public:
  HeifParseWatch();
  ~HeifParseWatch();
  HeifParseWatch(const HeifParseWatch&) = delete;
  HeifParseWatch& operator=(const HeifParseWatch&) = delete;
  std::vector<std::span<const std::uint8_t>> parsed;

 private:
  HeifParseWatch* outer_;
};

}  // namespace imaging::metadata
