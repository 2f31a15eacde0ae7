// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The main image of a TIFF that is not raw, decoded by libtiff from memory.

#include <QImage>
#include <cstdint>
#include <span>

#include "imaging/pixels/tiff_picture.h"
#include "imaging/status.h"

namespace imaging::pixels {

// The main image ReadTiffPicture finds, as stored (no Orientation applied), at 8 bits a channel:
// Format_RGBX8888, or Format_RGBA8888_Premultiplied where it carries alpha.
// The decode budget is judged twice, and where it refuses, its verdict is returned: on libtiff's
// RGBA raster before libtiff opens the file, then once libtiff has read the IFD, with the buffer of
// one decoded strip or tile and, for an image with alpha, the opaque RGB32 copy the JPEG encoding
// flattens it into. InvalidParameter for a raw (DecodeRawHalfSize shows those); Damaged, with the
// reason, where the image's data is cut short or libtiff refuses it.
Status DecodeTiffImage(std::span<const std::uint8_t> file, QImage& out);

}  // namespace imaging::pixels
