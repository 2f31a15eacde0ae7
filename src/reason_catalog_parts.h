// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The parts of the reason catalog, by area, each in the order its rows are tried; ReasonCatalog
// joins them, the more particular parts first.

#include <span>

#include "reason_text.h"

namespace messages::detail {

// The Exif block's IFDs, the containers' Exif, a RAF's parts, a raw's JPEGs, a JPEG's trailer.
std::span<const ReasonPattern> TiffReasons();
// Extended XMP, the XMP text and its encoding, IPTC, the multi-picture index, a JPEG's segments.
std::span<const ReasonPattern> PacketReasons();
// The read-back check of TIFF-based, HEIF and WebP files; WebP chunks, HEIF items, ISO boxes, CR3.
std::span<const ReasonPattern> BoxReasons();

}  // namespace messages::detail
