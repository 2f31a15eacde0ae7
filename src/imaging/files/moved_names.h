// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A save of a photo with several names gives each name the new file in turn (a link made beside
// the name, renamed over it), the photo's own name last. Cut midway, some names hold the new photo
// and some the old. The temporary file, complete and flushed before the first name moved, still
// holds the new photo under its own name: finishing the move gives it the photo's name too.

#include <optional>
#include <string>

namespace imaging::detail {

struct MovedNames {
  bool finished = false;  // the photo's name holds the new photo now
  std::string photo;      // `prefix` and the photo's name, when known
  std::string reason;     // English: why not finished, or what failed after
};

// `temporary` is one of our temporary names in the folder `listing`. Nothing when it is no move
// cut short: a plain leftover, or a file a save still holds.
std::optional<MovedNames> FinishMovedNames(int listing, const std::string& temporary,
                                           const std::string& prefix);

}  // namespace imaging::detail
