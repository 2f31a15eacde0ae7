// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The photo files whose metadata the batch edits in their own format, told from their first
// bytes: TIFF-based files (TIFF, DNG and the raw formats built on TIFF, RW2 among them), HEIF
// (HEIC, AVIF), WebP, Fujifilm RAF and Canon CR3. A file of a known kind whose layout the writer
// does not follow is named, with the reason, so that it is refused as such instead of as no
// picture.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace imaging::metadata {

enum class PhotoContainer { Tiff, Heif, Webp, Raf, Cr3 };

struct ContainerSniff {
  std::optional<PhotoContainer> kind;  // none: not one of them, or refused
  std::string format;   // "TIFF", "RW2", "HEIF", "WebP", "RAF", "CR3", or the refused format's name
  std::string refused;  // English: why a recognised file is not edited
};

ContainerSniff SniffContainer(std::span<const std::uint8_t> bytes);

}  // namespace imaging::metadata
