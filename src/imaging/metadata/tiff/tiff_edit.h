// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// An Exif block (a TIFF structure) edited where it lies. A value that fits goes over the old one
// and the bytes it leaves unused are zeroed; a value that grows goes where an entry removed by the
// same edit gave up room, else to the end of the block; an IFD that gains an entry is written
// again at the end and its parent points to the copy; a removed entry leaves its IFD and its value
// bytes are zeroed; a removed GPS IFD takes its table and values with it. Every other byte stays
// where it was, so a maker note's inner offsets, which only hold where the camera put the note,
// stay valid.
// Glossary: an IFD is a table of 12-byte entries (tag, type, count, value or offset); values of
// more than four bytes lie elsewhere in the block, at the offset the entry holds.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace imaging::metadata {

// The IFDs whose entries an edit reaches.
enum class TiffIfd { Ifd0, Exif, Gps };

// What the TIFF structure is: a JPEG's Exif block, or a whole TIFF-based file (TIFF, DNG and the
// raw formats built on it), whose header may carry a maker's own magic number (Olympus ORF) and
// whose end, where values that grow go, is the file's end.
enum class TiffLayout { ExifBlock, File };

struct TiffValue {
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::vector<std::uint8_t> littleEndian;  // count values of the type, little-endian
};

struct TiffEntryEdit {
  TiffIfd ifd = TiffIfd::Ifd0;
  std::uint16_t tag = 0;
  // The first entry with the tag takes the value, or a new entry is made; none takes every entry
  // with the tag out of the IFD. The GPS IFD's pointer in IFD0 is the one pointer an edit may
  // name, and only to take it out: the whole GPS IFD then goes, every entry and value of it.
  std::optional<TiffValue> value;
};

struct TiffEditOutcome {
  bool ok = true;
  std::string reason;  // English, what in the block stopped the edit; empty when ok
};

// IFD0's pointers to the Exif and GPS IFDs, the Exif IFD's to the interoperability IFD, and
// IFD0's XMP packet.
inline constexpr std::uint16_t kExifIfdPointerTag = 0x8769;
inline constexpr std::uint16_t kGpsIfdPointerTag = 0x8825;
inline constexpr std::uint16_t kInteropIfdPointerTag = 0xa005;
inline constexpr std::uint16_t kXmlPacketTag = 0x02bc;

// Bytes per value of a TIFF type; 0 for a code that is no type.
std::size_t TiffTypeSize(std::uint16_t type);

// Tags whose values are offsets into the block (the IFD pointers, strips, tiles, the thumbnail)
// or the sizes of what they point at: an edit of one would cut what it points to loose.
bool IsTiffPointerTag(std::uint16_t tag);

// Which of the edited IFDs the block has; an empty block has none. The GPS IFD is found by a
// pointer of any integer type, as readers follow it.
struct TiffIfdsPresent {
  bool ifd0 = false;
  bool exif = false;
  bool gps = false;
};
TiffEditOutcome FindTiffIfds(std::span<const std::uint8_t> block, TiffIfdsPresent& present,
                             TiffLayout layout = TiffLayout::ExifBlock);

// Every IFD a reader reaches: IFD0 and the IFDs its next pointers chain (the pages), the SubIFDs
// of any of them and their chains, the Exif, GPS and interoperability IFDs; and the image data
// (strips, tiles, the thumbnail) each names. An IFD is named by how it is reached ("IFD4",
// "IFD0 SubIFD1", "IFD0 SubIFD1 next1"), so the same IFD has the same name after an edit moved it.
struct TiffMapIfd {
  std::string name;
  std::size_t offset = 0;
  std::size_t end = 0;  // past the table and its next-IFD field, as far as the block holds them
  bool hasNextField = true;
  bool chained = false;    // a page or a SubIFD, whose next pointer readers follow
  std::uint32_t next = 0;  // the next-IFD field's value, 0 when it has none
};
struct TiffMapPiece {
  std::size_t ifd = 0;  // in TiffMap::ifds
  std::uint16_t tag = 0;
  std::uint32_t index = 0;
  std::uint64_t from = 0;
  std::uint64_t size = 0;
};
struct TiffMap {
  std::vector<TiffMapIfd> ifds;
  std::vector<TiffMapPiece> pieces;
  std::vector<std::uint32_t> subIfdLinks;  // every SubIFD pointer's value
};
// A structure naming more strips and tiles than this is refused rather than walked.
inline constexpr std::size_t kMostTiffPieces = std::size_t{1} << 20;
TiffEditOutcome MapTiff(std::span<const std::uint8_t> block, TiffMap& map,
                        TiffLayout layout = TiffLayout::ExifBlock);

// Applies `edits` in order to `block` (no "Exif\0\0" header: the TIFF header first). An empty
// block is made anew, little-endian. `out` gets the result; untouched on failure.
TiffEditOutcome EditTiff(std::span<const std::uint8_t> block, std::span<const TiffEntryEdit> edits,
                         std::vector<std::uint8_t>& out, TiffLayout layout = TiffLayout::ExifBlock);

// The bytes of the first entry with `tag` in the IFD (file byte order), for checks; none when the
// IFD or the entry is missing or its value lies outside the block.
std::optional<std::vector<std::uint8_t>> TiffEntryBytes(std::span<const std::uint8_t> block,
                                                        TiffIfd ifd, std::uint16_t tag,
                                                        TiffLayout layout = TiffLayout::ExifBlock);

}  // namespace imaging::metadata
