// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What a save checks of its target before it writes and again before the rename: that the name
// still holds the file the place noted (or nothing), a regular file the user may write.

#include <sys/stat.h>

#include "imaging/files/file_place.h"
#include "imaging/files/temporary_files.h"
#include "imaging/status.h"

namespace imaging::detail {

// The target as ReplaceFile finds it before it writes anything.
struct Target {
  bool exists = false;
  struct stat old {};
};

// The name must hold what the place noted, still a regular file, or nothing. Anything else was
// put there since, and is neither written through nor replaced.
Status CheckStillNoted(const FilePlace& place, Target& target);

// The file the place noted, open for reading what the replacement takes over from it.
Status OpenNoted(const FilePlace& place, UniqueFd& fd);

// The two above, and a target the user may write.
Status CheckTarget(const FilePlace& place, Target& target);

}  // namespace imaging::detail
