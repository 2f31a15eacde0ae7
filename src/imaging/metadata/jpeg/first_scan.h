// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A JPEG's segments, read without any library: where the compressed data begins.

#include <QByteArrayView>
#include <optional>

namespace imaging::detail {

// The offset of the first SOS marker (its last 0xFF) when SOI is followed by well-formed segments
// up to it, with fill bytes allowed before a marker; otherwise none. Exiv2 would skip stray bytes
// between segments where this gives up, so such files take the whole-file path.
std::optional<qsizetype> FirstScan(QByteArrayView jpeg);

}  // namespace imaging::detail
