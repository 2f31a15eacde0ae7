// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A read-only walk over the IFDs of a TIFF-based file (TIFF, DNG, the raws built on TIFF): IFD0,
// the IFDs chained after it and the SubIFDs any of them names; the Exif IFD is left alone. Every
// offset and count the file gives is checked against its size before it is followed, and the walk
// ends on a loop or at kMaxTiffIfds, so a hostile file costs at most a bounded pass.
// metadata/tiff/tiff_edit.h edits three IFDs of an Exif block; this walk reads every image IFD,
// which that editor has no need of.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/status.h"

namespace imaging::pixels {

// No camera writes more than a few dozen IFDs; these end a walk built to take the machine.
inline constexpr std::size_t kMaxTiffIfds = 10000;
inline constexpr std::size_t kMaxTiffEntries = std::size_t{1} << 20;  // over all the IFDs

struct TiffEntry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  // Where the value's bytes lie: inside the entry, or at the offset it holds. None when the type
  // is unknown or the value does not lie whole in the file.
  std::optional<std::size_t> valueAt;
};

struct TiffIfd {
  std::string name;  // "IFD0", "IFD1", "SubIFD 0 of IFD0", for reasons given in English
  std::size_t offset = 0;
  std::vector<TiffEntry> entries;

  // The first entry with the tag; null when there is none.
  const TiffEntry* Find(std::uint16_t tag) const;
};

// The file's byte order and magic number, and its IFDs in the order they were met: each IFD of
// the chain followed by the SubIFDs it names.
class TiffIfds {
 public:
  // Damaged, with the reason, where the header is no TIFF header (a BigTIFF among them) or IFD0
  // cannot be read, or the walk meets more than kMaxTiffIfds IFDs or kMaxTiffEntries entries.
  // Any other IFD that cannot be read is left out, and `Broken` says why.
  static Status Walk(std::span<const std::uint8_t> file, TiffIfds& out);

  const std::vector<TiffIfd>& Ifds() const { return ifds_; }
  std::uint16_t Magic() const { return magic_; }
  std::span<const std::uint8_t> File() const { return file_; }
  // English, one clause for each IFD left out or chain cut short ("IFD1 lies outside the file");
  // empty when the walk met none.
  const std::string& Broken() const { return broken_; }

  // The entry's value at `index` as an unsigned number, for BYTE, SHORT, LONG and IFD values;
  // none for other types, an index past the count, or a value outside the file.
  std::optional<std::uint32_t> Number(const TiffEntry& entry, std::uint32_t index = 0) const;
  // The entry's single number (its count is 1), as Number gives it.
  std::optional<std::uint32_t> Single(const TiffEntry* entry) const;

 private:
  std::uint16_t U16(std::size_t at) const;
  std::uint32_t U32(std::size_t at) const;
  bool Has(std::size_t at, std::uint64_t size) const {
    return at <= file_.size() && size <= file_.size() - at;
  }
  std::optional<std::string> ReadIfd(std::size_t offset, TiffIfd& ifd, std::size_t& entries) const;
  void NoteBroken(const std::string& clause);

  std::span<const std::uint8_t> file_;
  bool bigEndian_ = false;
  std::uint16_t magic_ = 0;
  std::vector<TiffIfd> ifds_;
  std::string broken_;
  int brokenClauses_ = 0;
};

}  // namespace imaging::pixels
