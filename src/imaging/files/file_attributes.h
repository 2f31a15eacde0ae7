// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What a replacement takes over from the file it replaces, before it is renamed over it: the
// owner and group, the exact mode, the POSIX ACL and every extended attribute the process may
// read and set. A file manager's tags and ratings, a share with one more user and a setgid bit
// survive a save.

#include <string>

#include <sys/stat.h>

#include "imaging/status.h"

namespace imaging::detail {

// `old` is the replaced file, open for reading, `oldInfo` its status; `replacement` the new file,
// open for writing. The owner comes first (a change of owner clears set-id bits), then the mode
// and ACL (libacl), then the extended attributes, each read back. An owner the process may not
// give is AccessDenied with Problem::OwnerNotKept; user.* attributes must all be kept, while
// security.* and trusted.* ones are kept where the system permits.
Status InheritAttributes(int old, const struct stat& oldInfo, int replacement,
                         const std::string& shown);

// Whether a replacement could take the old file's owner and group, as InheritAttributes would
// find out, without making one: for dry runs. Root may give any; others their own uid and groups.
Status CheckOwnerKeepable(const struct stat& oldInfo, const std::string& shown);

}  // namespace imaging::detail
