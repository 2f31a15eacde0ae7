// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A source read whole, within the layer's size limit (kMaxSourceBytes).

#include <QByteArray>

#include "imaging/files/file_place.h"
#include "imaging/status.h"
#include "platform/stream.h"

namespace imaging::detail {

// The file must still be the one the place noted.
Status ReadWholeFile(const FilePlace& place, QByteArray& bytes);
Status ReadWholeStream(platform::IStream& stream, QByteArray& bytes);

}  // namespace imaging::detail
