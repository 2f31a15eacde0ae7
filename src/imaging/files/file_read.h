// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A source read whole, within the layer's size limit (kMaxSourceBytes) or a smaller one.

#include <QByteArray>

#include <cstdint>

#include "imaging/files/file_place.h"
#include "imaging/limits.h"
#include "imaging/status.h"
#include "platform/stream.h"

namespace imaging::detail {

// The file must still be the one the place noted. A file larger than `maxBytes` is refused
// (TooLarge) by its size before any byte of it is read, as is one that grows past it meanwhile.
Status ReadWholeFile(const FilePlace& place, QByteArray& bytes,
                     std::int64_t maxBytes = kMaxSourceBytes);
Status ReadWholeStream(platform::IStream& stream, QByteArray& bytes);

}  // namespace imaging::detail
