// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What follows a JPEG's first picture, after its EOI. A new head of another length moves all of
// it, and some writers append trailers that locate their data by offsets from the file's start:
// AFCP's are moved with it; data of a kind the writer does not know, which reads as holding such
// offsets, makes a save that would move it refuse.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace imaging::metadata {

// Just after the first picture's EOI, found by following the markers from its first scan; none
// when the data runs to its end, or its markers cannot be followed, before one.
std::optional<std::size_t> PictureEnd(std::span<const std::uint8_t> jpeg, std::size_t scanFrom);

// An AFCP trailer: a 12-byte header ("AXS!" big-endian, "AXS*" little-endian, a version, the
// entry count, a checksum), 12-byte entries (a tag, a size and the data's offset from the file's
// start), their data, and a 12-byte end record closing the file (the signature, the header's
// offset, a checksum). Positions here are from the file's start.
struct AfcpEntry {
  std::uint32_t tag = 0;  // its four bytes as they lie, first byte highest
  std::uint32_t size = 0;
  std::uint32_t offset = 0;
  std::size_t fieldAt = 0;  // where the offset lies
};
struct AfcpTrailer {
  bool bigEndian = true;
  std::size_t from = 0;         // the header
  std::size_t endRecordAt = 0;  // its offset of the header lies 4 bytes on
  std::vector<AfcpEntry> entries;
};
struct AfcpFound {
  enum class Kind { None, Found, Broken } kind = Kind::None;
  AfcpTrailer trailer;
  std::string reason;  // Broken: what does not hold, in English
};
// The AFCP trailer closing a file whose bytes from position `base` to its end are `tail`.
// Broken: an end record whose header or entries are not where it says.
AfcpFound FindAfcp(std::span<const std::uint8_t> tail, std::size_t base);

// A 4-byte offset from the file's start, as it lies in the file.
struct OffsetField {
  std::size_t at = 0;
  bool bigEndian = true;
};

struct TrailerMove {
  bool ok = true;
  std::string subject;              // refused: what the data is
  std::string reason;               // refused: why, in English
  std::vector<OffsetField> fields;  // the offsets to move with the data
};

// What the bytes after the head of `jpeg` (its first scan at `scanFrom`) need when they all move
// by `growth` bytes. `indexedPictures`: the head's multi-picture index places what follows the
// first picture, and is told of the move by itself.
TrailerMove PlanTrailerMove(std::span<const std::uint8_t> jpeg, std::size_t scanFrom,
                            bool indexedPictures, std::int64_t growth);

// The offsets moved by `growth` in `file`, a copy of the source; PlanTrailerMove saw that they fit.
void MoveOffsets(std::span<std::uint8_t> file, std::span<const OffsetField> fields,
                 std::int64_t growth);

struct TrailerCheck {
  bool ok = true;
  std::string reason;  // English; empty when ok
};
// Whether the written file, whose bytes from `writtenBase` on are `writtenTail` and follow its new
// head, ends as the source did from `scanFrom` on: an AFCP trailer with the same bytes but for its
// offsets, which point at the same data as before; and, where the tail is not the source's own
// bytes, the compressed data before the trailer unchanged.
TrailerCheck CheckMovedTrailer(std::span<const std::uint8_t> source, std::size_t scanFrom,
                               std::span<const std::uint8_t> writtenTail, std::size_t writtenBase);

}  // namespace imaging::metadata
