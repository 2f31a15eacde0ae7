// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/files/system_status.h"

#include <cerrno>
#include <system_error>

namespace imaging::detail {

// Turns an errno into a Status with a coarse code, a message naming the action and path, and the
// errno itself.
StatusCode CodeForErrno(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
      return StatusCode::AccessDenied;
    case ENOSPC:
    case EDQUOT:
      return StatusCode::NoSpace;
    case ENOENT:
    case ENOTDIR:
      return StatusCode::FolderMissing;
    case EISDIR:
      return StatusCode::TargetIsFolder;
    default:
      return StatusCode::WriteFailed;
  }
}

// Takes the errno as an argument, so a caller can save it before cleanup calls that may change it.
Status ErrnoStatus(int error, const std::string& what, const std::string& path) {
  return {CodeForErrno(error), what + " " + path + ": " + std::generic_category().message(error),
          error};
}

}  // namespace imaging::detail
