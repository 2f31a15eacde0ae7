// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A raw's sensor data developed by LibRaw, for a TIFF-based raw that carries no usable preview.

#include <QImage>
#include <cstdint>
#include <span>

#include "imaging/status.h"

namespace imaging::pixels {

// The raw's main image, developed by LibRaw at half size (half_size: one pixel for each 2 x 2 of
// a colour filter array, without interpolation; a LinearRaw DNG has no array and comes whole),
// with the camera's white balance, at 8 bits a channel, as Format_RGB32. LibRaw applies the raw's
// own flip, so the image is upright: unlike the other decoders here it is not as stored.
// The file's IFDs are read first (ReadTiffPicture): its failures are returned, InvalidParameter
// where the file is not raw, and Damaged where the main image's data is cut short, which LibRaw
// 0.20 would decode into black without a word. The decode budget is judged on the TIFF's size,
// then on LibRaw's sizes before unpack(), and its verdict returned where it refuses; LibRaw's own
// allocation limit (max_raw_memory_mb) is the budget. LibRaw's refusals and the data errors it
// meets are Damaged (TooLarge where it runs out of memory), with its reason.
Status DecodeRawHalfSize(std::span<const std::uint8_t> file, QImage& out);

}  // namespace imaging::pixels
