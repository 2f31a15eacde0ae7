// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// HEIF files made from the samples for the tests of an Exif item added where there is none.

#include <QByteArray>

namespace support {

// The file as if it never had an Exif item: its 'infe' box, its 'iloc' entry and the 'iref'
// references from it taken out, its bytes zeroed, and every location past the shrunk 'meta' box
// moved back. Empty for a layout this does not follow (a 32-bit 'meta' size, 'iinf' version 0,
// 'iloc' version 0 or 1, 'iref' version 0 are).
QByteArray WithoutExifItem(const QByteArray& file);

}  // namespace support
