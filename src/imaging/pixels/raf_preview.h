// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A Fujifilm RAF's picture as the window shows it: the JPEG its header locates, decoded as a
// raw's embedded JPEG is.

#include <cstdint>
#include <span>

#include "imaging/pixels/tiff_picture.h"
#include "imaging/status.h"

namespace imaging::pixels {

Status ReadRafPreview(std::span<const std::uint8_t> file, EmbeddedJpeg& jpeg);

}  // namespace imaging::pixels
