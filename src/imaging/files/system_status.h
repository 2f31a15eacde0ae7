// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A failed system call as a status: the errno's kind of failure, what was being done, and the
// system's own reason.

#include <string>

#include "imaging/status.h"

namespace imaging::detail {

StatusCode CodeForErrno(int error);
Status ErrnoStatus(int error, const std::string& what, const std::string& path);

}  // namespace imaging::detail
