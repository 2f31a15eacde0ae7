// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The entries Exif wants of an IFD the JPEG writer makes anew (IFD0's resolution, the Exif IFD's
// versions and picture size, the GPS IFD's version), taken from the JPEG where it says them.

#include <cstdint>
#include <span>
#include <vector>

#include "imaging/metadata/jpeg/jpeg_metadata_segments.h"
#include "imaging/metadata/tiff/tiff_edit.h"

namespace imaging::detail {

// The entries Exif wants of an IFD the writer makes: added to the edits, before them, where the
// edits themselves do not set the tag.
void AddWhatNewIfdsNeed(std::span<const std::uint8_t> jpeg, const metadata::JpegHead& head,
                        const metadata::TiffIfdsPresent& present,
                        std::vector<metadata::TiffEntryEdit>& edits);

}  // namespace imaging::detail
