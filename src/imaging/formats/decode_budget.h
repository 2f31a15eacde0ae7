// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The memory a picture's decode takes, counted from its header before any pixel is decoded, and
// the verdict of the layer's budget (limits.h) on it. A PNG, BMP or GIF is counted as the save
// decodes it: Qt's image, then the opaque RGB32 copy the JPEG encoding flattens it into unless it
// is RGB32 already. A JPEG is counted as the preview decodes it at full scale, since a save keeps
// its compressed data.

#include <QSize>
#include <cstdint>
#include <optional>
#include <span>

#include "imaging/formats/bmp_header.h"
#include "imaging/formats/gif_file.h"
#include "imaging/formats/png_file.h"
#include "imaging/metadata/jpeg/jpeg_metadata_segments.h"
#include "imaging/status.h"

namespace imaging::detail {

// The output image (1 byte a pixel for grey, else 4) and, where the frame is progressive or sends
// its components in scans of their own, libjpeg's buffer of every block's 64 coefficients at 2
// bytes each, per component with its sampling. Without a readable head (none), three full-size
// components are assumed.
std::uint64_t JpegDecodeBytes(std::uint64_t width, std::uint64_t height,
                              std::span<const std::uint8_t> jpeg,
                              const std::optional<metadata::JpegHead>& head);
// A 16-bit PNG at 4 bytes a pixel, as DecodePngAt8Bits gives it.
std::uint64_t PngDecodeBytes(const PngHead& head);
std::uint64_t BmpDecodeBytes(const BmpHeader& header);
std::uint64_t GifDecodeBytes(const GifHead& head);

// DecodeBomb past kBombFactor times the file's size (and kBombFloorBytes), the more telling of the
// two where both hold; OverMemoryBudget past kDecodeBudgetBytes; else Ok.
Status JudgeDecodeNeed(QSize size, std::uint64_t need, std::uint64_t fileSize);

}  // namespace imaging::detail
