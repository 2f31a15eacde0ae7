// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/metadata/photo_container.h"

#include "imaging/metadata/raf/raf_file.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace imaging::metadata {
namespace {

// Names a photo's container from its leading bytes. SniffContainer compares fixed signatures
// through StartsWith and IsRaf, and hands a file with 'ftyp' at byte 4 to SniffIsoMedia, which
// decides by brand. An unknown file gives an empty result, while a recognised but refused one has
// a format and a reason without a kind.
bool StartsWith(std::span<const std::uint8_t> bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// Checks no bounds: the caller must know that four bytes lie at this position.
std::string_view FourCc(std::span<const std::uint8_t> bytes, std::size_t at) {
  return {reinterpret_cast<const char*>(bytes.data() + at), 4};
}

// The brands of an ISO media file's 'ftyp' box, which must come first.
ContainerSniff SniffIsoMedia(std::span<const std::uint8_t> bytes) {
  const std::size_t size = std::size_t{bytes[0]} << 24 | std::size_t{bytes[1]} << 16 |
                           std::size_t{bytes[2]} << 8 | bytes[3];
  // The whole box must be in the bytes given, since the brand loop reads up to its stated size.
  // Sizes 0 and 1, which ISO media gives special meanings, are turned away here too.
  if (size < 16 || size > bytes.size()) {
    return {};
  }
  const std::string_view major = FourCc(bytes, 8);
  if (major == "crx ") {
    return {PhotoContainer::Cr3, "CR3", {}};
  }
  static constexpr std::array<std::string_view, 10> kHeifBrands = {
      "heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "avif", "avis"};
  const auto isHeif = [](std::string_view brand) {
    return std::find(kHeifBrands.begin(), kHeifBrands.end(), brand) != kHeifBrands.end();
  };
  bool heif = isHeif(major);
  // Compatible brands follow the major brand at 8 and the minor version at 12; a 24-byte box has
  // two, at 16 and 20.
  for (std::size_t at = 16; at + 4 <= size && !heif; at += 4) {
    heif = isHeif(FourCc(bytes, at));
  }
  if (!heif) {
    return {};
  }
  return {PhotoContainer::Heif, major.starts_with("avi") ? "AVIF" : "HEIF", {}};
}

}  // namespace

ContainerSniff SniffContainer(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 16) {
    return {};
  }
  // The explicit length keeps the zero byte, at which a plain literal would end.
  if (StartsWith(bytes, std::string_view("II*\0", 4)) ||
      StartsWith(bytes, std::string_view("MM\0*", 4)) || StartsWith(bytes, "IIRO") ||
      StartsWith(bytes, "IIRS") || StartsWith(bytes, "MMOR")) {
    return {PhotoContainer::Tiff, "TIFF", {}};
  }
  if (StartsWith(bytes, std::string_view("IIU\0", 4))) {
    return {PhotoContainer::Tiff, "RW2", {}};
  }
  if (IsRaf(bytes)) {
    return {PhotoContainer::Raf, "RAF", {}};
  }
  if (StartsWith(bytes, std::string_view("II+\0", 4)) ||
      StartsWith(bytes, std::string_view("MM\0+", 4))) {
    return {std::nullopt, "BigTIFF", "a BigTIFF file's 64-bit offsets are not edited"};
  }
  // Bytes 4 to 7 hold the RIFF size, which is not compared.
  if (StartsWith(bytes, "RIFF") && FourCc(bytes, 8) == "WEBP") {
    return {PhotoContainer::Webp, "WebP", {}};
  }
  if (FourCc(bytes, 4) == "ftyp") {
    return SniffIsoMedia(bytes);
  }
  return {};
}

}  // namespace imaging::metadata
