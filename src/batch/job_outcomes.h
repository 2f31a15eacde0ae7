// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The outcomes that end a file's job early, and the steps every job starts with: the walk's file
// reopened, and its picture checked.

#include <QString>

#include <optional>
#include <string>

#include <sys/stat.h>

#include "batch/file_job.h"
#include "batch/file_walk.h"
#include "imaging/imaging.h"

namespace batch::detail {

// The outcome that ends a file's job early, skipped or failed; none to go on.
using Stop = std::optional<FileOutcome>;

FileOutcome Failed(QString reason);
FileOutcome Skipped(QString reason);
Stop CannotRead(const imaging::Status& status);
// Why the location could not be found: TooLarge is XMP that was left unread, and may hold one.
QString LocationReason(const imaging::Status& status);
// A file of run `runId` that was changed since.
FileOutcome LeftAlone(const std::string& runId);

// Reopens the file the walk took, and notes its times when --keep-time puts them back.
Stop ReopenFile(const BatchFile& file, bool keepTime, imaging::FilePlace& place,
                std::optional<struct stat>& times);
// Only a JPEG, TIFF-based, HEIF or WebP file whose properties read is edited, each in its own
// format.
Stop CheckPicture(const imaging::PhotoFile& picture);

}  // namespace batch::detail
