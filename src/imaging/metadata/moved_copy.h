// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A date copy that a shift moved, as the facade reports it and the Exif store makes it.

#include <string>

namespace imaging {

struct MovedCopy {
  std::string key;  // "Xmp.xmp.CreateDate"
  std::string before;
  std::string after;
};

}  // namespace imaging
