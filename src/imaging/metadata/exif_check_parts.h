// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Internal to the read-back check (exif_check, exif_check_entries, exif_check_tiff,
// exif_check_container): the comparisons a JPEG's check and a container's share.

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "imaging/metadata/exif_internal.h"

namespace imaging::detail {

// Exiv2's decoded maker note: the makers' groups and its own "MakerNote" group (offset, order).
inline bool IsDecodedMakerNote(const std::string& group) {
  return group == "MakerNote" || Exiv2::ExifTags::isMakerGroup(group);
}

// exif_check_entries.cpp

// Every Exif entry, IFD by IFD and in order, what it was but for the edits; the maker note keeps
// its bytes, and the TIFF structure around them is walked (CheckTiffStructure).
Status CheckExif(const Exiv2::ExifData& before, const Exiv2::ExifData& after,
                 std::span<const std::uint8_t> writtenExif, const HeadRewrite& rewrite,
                 bool makeOrModelChanged,
                 metadata::TiffLayout layout = metadata::TiffLayout::ExifBlock);

// Each XMP or IPTC item as its key and its value's text, in order; IPTC repeats keys.
using TextEntry = std::tuple<std::string, std::string>;
template <class Data>
std::vector<TextEntry> Texts(const Data& data) {
  std::vector<TextEntry> entries;
  for (const auto& datum : data) {
    entries.emplace_back(datum.key(), datum.toString());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The first item of `expected` that `actual` lacks or holds differently.
Status TextDifference(const std::vector<TextEntry>& expected, const std::vector<TextEntry>& actual);

// exif_check_tiff.cpp

Status ImageDataChanged(const std::string& what);

// What Exiv2 does not read, walked as other readers walk it: every page, SubIFD and their chains.
// No next pointer may lead into the bytes the edit appended (or, once something grew, past the
// end), and every strip, tile and thumbnail of every IFD keeps its place and its bytes.
Status CheckTiffStructure(std::span<const std::uint8_t> source,
                          std::span<const std::uint8_t> written, metadata::TiffLayout layout);

// Every strip, tile and embedded preview an IFD of the source points at: the same offsets in the
// written file, and the same bytes there, as far as the source holds them.
Status CheckTiffImageData(const Exiv2::ExifData& before, const Exiv2::ExifData& after,
                          std::span<const std::uint8_t> source,
                          std::span<const std::uint8_t> written);

}  // namespace imaging::detail
