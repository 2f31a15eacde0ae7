// SPDX-License-Identifier: GPL-2.0-or-later
// The outcomes that end a file's job early, and its first steps: the file reopened, the picture
// checked.
#include "batch/job_outcomes.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>

#include "batch/batch_text.h"
#include "batch/status_reason.h"

namespace batch::detail {

using imaging::Status;
using imaging::StatusCode;

// Supplies the outcomes that stop a file's job and the two checks that return them. ReopenFile and
// CheckPicture give no value when the job may go on, and otherwise a failed or skipped outcome
// with its reason, which the caller has to return as the job's end.
FileOutcome Failed(QString reason) {
  return {Result::Failed, std::move(reason), {}};
}

FileOutcome Skipped(QString reason) {
  return {Result::Skipped, std::move(reason), {}};
}

Stop CannotRead(const Status& status) {
  return Failed(BatchText::tr("its properties cannot be read: %1").arg(StatusReason(status)));
}

QString LocationReason(const Status& status) {
  return status.code == StatusCode::TooLarge
             ? BatchText::tr("its XMP is beyond the limits of what is read, and may hold one")
             : StatusReason(status);
}

FileOutcome LeftAlone(const std::string& runId) {
  return Failed(
      BatchText::tr("changed since run %1; left alone").arg(QString::fromStdString(runId)));
}

Stop ReopenFile(const BatchFile& file, bool keepTime, imaging::FilePlace& place,
                std::optional<struct stat>& times) {
  if (const Status reopened = imaging::FilePlace::Reopen(file.seen, place); !reopened.ok()) {
    return Failed(BatchText::tr("cannot be opened: %1").arg(StatusReason(reopened)));
  }
  // Needs the place filled by Reopen, whose folder descriptor and name it uses. Without `keepTime`
  // the emplace is not reached, so `times` stays as the caller passed it.
  if (keepTime && ::fstatat(place.FolderDescriptor(), place.Name().c_str(), &times.emplace(),
                            AT_SYMLINK_NOFOLLOW) != 0) {
    return Failed(SystemReason(errno));
  }
  return std::nullopt;
}

Stop CheckPicture(const imaging::PhotoFile& picture) {
  if (const Status opened = picture.GetLastStatus(); !opened.ok()) {
    return Failed(BatchText::tr("cannot be opened: %1").arg(StatusReason(opened)));
  }
  // Another format is a skip and not a failure, and it is settled before the properties, whose
  // status would otherwise turn it into one.
  if (!picture.IsJpeg() && !picture.KeepsOwnFormat()) {
    return Skipped(
        BatchText::tr("its content is none of JPEG, TIFF, HEIF and WebP; no file is converted"));
  }
  if (const Status properties = picture.GetPropertyStatus(); !properties.ok()) {
    return CannotRead(properties);
  }
  return std::nullopt;
}

}  // namespace batch::detail
