// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Where an edit's bytes go in the block: over the old ones, into room a removed entry gave up, or
// appended at the end; and which bytes that nothing uses any more are zeroed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "imaging/metadata/tiff/tiff_entries.h"

namespace imaging::metadata::tiff_detail {

class Writer {
 public:
  Writer(std::vector<std::uint8_t>& bytes, const Reader& order, const std::vector<Range>& used)
      : bytes_(bytes), order_(order), used_(used) {}

  // Appends at the next even offset, as TIFF wants values to start on a word.
  std::optional<std::uint32_t> Append(std::span<const std::uint8_t> data);

  // A place that an entry taken out by this edit gave up, and that nothing else uses, may take a
  // value that grew, so that a removal makes room for a growth instead of the block's end.
  void Release(Range range);
  std::optional<std::uint32_t> Reuse(std::span<const std::uint8_t> data);

  void Put(std::size_t at, std::span<const std::uint8_t> data);

  // Whether a range that something else in the block uses overlaps `range`; `own` is the range
  // of what asks (it is in the used list once for itself).
  bool UsedElsewhere(Range range, Range own) const;

  // Zeroes the bytes of `range` that nothing but `own` uses.
  void ZeroUnused(Range range, Range own);

  std::vector<std::uint8_t> Table(const Ifd& ifd, bool withNext) const;

  std::size_t Size() const { return bytes_.size(); }

 private:
  std::vector<std::uint8_t>& bytes_;
  const Reader& order_;
  const std::vector<Range>& used_;
  std::vector<Range> free_;
};

}  // namespace imaging::metadata::tiff_detail
