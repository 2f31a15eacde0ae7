// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The preview pixels of a HEIF, HEIC or AVIF file, decoded with libheif. Before libheif decodes
// anything, the boxes of the item it would decode are checked: a grid or overlay whose canvas is
// not what its 'ispe' says, a grid whose tiles cannot make its canvas, and a coded image whose
// stream codes another size than its 'ispe' are refused, since libheif 1.15 allocates what the
// stream or the grid says and reports what the 'ispe' says.

#include <QImage>
#include <QSize>
#include <cstdint>
#include <span>

#include "imaging/status.h"

namespace imaging::pixels {

// The primary image's size as it is shown (libheif's transformations, 'irot', 'imir' and 'clap',
// applied), read from the file's boxes before anything is decoded. A file whose primary image's
// boxes do not hold together is refused here already; the decode budget is DecodeHeif's to judge,
// since a thumbnail may serve where the primary image would not. `shown` is untouched on failure.
Status ReadHeifSize(std::span<const std::uint8_t> file, QSize& shown);

// The primary image as shown, its transformations applied as libheif applies them, at no less than
// `needed` (in the shown orientation) where it has that many pixels: the smallest thumbnail item
// at least as wide and as high as `needed` and in the primary image's orientation, else the
// primary image, decoded with libheif's threads. The pixels are libheif's own, 8 bits a channel:
// RGBX8888, or RGBA8888 (premultiplied where the file says so) for an image with alpha; the caller
// scales them. `out` is untouched on failure.
Status DecodeHeif(std::span<const std::uint8_t> file, QSize needed, QImage& out);

}  // namespace imaging::pixels
