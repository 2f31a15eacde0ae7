// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Replacing a file in one step: the new content goes to a temporary file beside the target, is
// flushed to disk and read back, and only then renamed over the target.

#include <QByteArrayView>
#include <span>
#include <string>

#include "imaging/files/file_place.h"
#include "imaging/status.h"

namespace imaging::detail {

// The content is `parts` one after the other. The name must still hold the file the place noted,
// or nothing (the file was deleted: it is written anew); otherwise, or when it holds no regular
// file, the save is Replaced and nothing is written. A target the user may not write, or one with
// no write bit at all, is AccessDenied and left alone. On failure the old file is untouched and no
// temporary file is left behind. Once the target is replaced the status is Ok, with a detail when
// the folder could not be flushed after the rename, and the place notes the new file. A file of
// several names ends with the new content under each: the names in `otherNames` and in the place's
// own folder are moved onto the new file, each in one step; when that does not find them all, the
// old file is written in place, with a backup of its old bytes while it is written.
Status ReplaceFile(FilePlace& place, std::span<const QByteArrayView> parts,
                   std::span<const FilePlace> otherNames = {});

// Whether ReplaceFile would get as far as writing: the target as it checks it, and the folder's
// write permission. Writes nothing; for dry runs.
Status CheckReplaceable(const FilePlace& place);

// Called once each other name of the file has moved, before the photo's own; for tests.
void SetBetweenNamesForTesting(void (*hook)());

}  // namespace imaging::detail
