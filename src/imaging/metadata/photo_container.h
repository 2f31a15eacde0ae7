// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The photo files whose metadata the batch edits in their own format, told from their first
// bytes: TIFF-based files (TIFF, DNG and the raw formats built on TIFF), HEIF (HEIC, AVIF),
// WebP and Canon CR3. A file of a known kind whose layout the writer does not follow is named, with
// the reason, so that it is refused as such instead of as no picture.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace imaging::metadata {

enum class PhotoContainer { Tiff, Heif, Webp, Cr3 };

struct ContainerSniff {
  std::optional<PhotoContainer> kind;  // none: not one of them, or refused
  std::string format;   // "TIFF", "HEIF", "WebP", "CR3", or the refused format's name
  std::string refused;  // English: why a recognised file is not edited
};

ContainerSniff SniffContainer(std::span<const std::uint8_t> bytes);

}  // namespace imaging::metadata
