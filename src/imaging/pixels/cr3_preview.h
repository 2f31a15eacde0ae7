// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The JPEG a Canon CR3 file is shown by: the preview in its PRVW box (1620 x 1080 from an R6), else
// the thumbnail in its THMB box. Its sensor data is not decoded.

#include <span>

#include "imaging/pixels/tiff_picture.h"
#include "imaging/status.h"

namespace imaging::pixels {

Status FindCr3Preview(std::span<const std::uint8_t> file, EmbeddedJpeg& preview);

}  // namespace imaging::pixels
