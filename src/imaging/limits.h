// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What the imaging layer refuses to open, so that no file can make an open hang or exhaust the
// machine. Each limit sits well above what any camera, scanner or editor writes.

#include <cstdint>

namespace imaging {

// A source is held whole in memory. 2 GiB is twice an uncompressed 32-bit BMP that the decode
// budget lets through and far more than any JPEG or PNG of that size; a larger one is refused
// before it is read.
inline constexpr std::int64_t kMaxSourceBytes = std::int64_t{2} << 30;

// A decode may take this much memory, counted by the format's decoded bytes per pixel (16-bit
// channels included).
inline constexpr std::uint64_t kDecodeBudgetBytes = std::uint64_t{1} << 30;
// A decode that needs more than kBombFactor times the file's size, and more than kBombFloorBytes,
// is a decompression bomb: real pictures compress far less.
inline constexpr std::uint64_t kBombFactor = 64;
inline constexpr std::uint64_t kBombFloorBytes = std::uint64_t{256} << 20;

// libjpeg-turbo's tools offer -maxscans for the same reason: a progressive JPEG needs about ten
// scans, and each further one costs a pass over the whole picture.
inline constexpr int kMaxJpegScans = 1000;
// libjpeg's JPEG_MAX_DIMENSION: a frame wider or taller is refused by the decoder.
inline constexpr std::uint32_t kMaxJpegSide = 65500;

// XMP: beyond any bound a picture's XMP is not parsed, and its copies do not follow the edits.
// Exiv2 0.27 here: 5,000 sibling properties parse in 0.28 s, 16,000 in 2.4 s; 64,000 array items
// in 0.24 s, 400,000 in 1.1 s; 1 MB of text in 0.015 s.
inline constexpr std::uint64_t kMaxXmpBytes = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kMaxXmpProperties = 100000;     // array items included
inline constexpr std::uint64_t kMaxXmpNamedProperties = 5000;  // all but array items

}  // namespace imaging
