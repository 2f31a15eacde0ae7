// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The save of a file whose other names lie where the save does not look: the old file itself is
// written, its old bytes kept in a backup beside it meanwhile.

#include <QByteArrayView>
#include <span>

#include <sys/stat.h>

#include "imaging/files/file_place.h"
#include "imaging/status.h"

namespace imaging::detail {

// The old file itself gets the new content, for a file whose other names lie where the save does
// not look. Its old bytes are kept in a hidden backup beside it until the new ones are written,
// read back and flushed; without that backup nothing is written. After a failure the old bytes are
// put back; after a crash the backup (".NAME.xxxxxxxx.bak", see backup_repair.h) holds them, and
// the next open of the folder repairs the photo from it.
Status WriteInPlace(const FilePlace& place, int oldFile, const struct stat& old,
                    std::span<const QByteArrayView> content);

}  // namespace imaging::detail
