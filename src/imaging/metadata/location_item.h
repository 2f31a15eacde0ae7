// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// One piece of a photo's location (a GPS IFD entry, an XMP GPS property), as the facade reports
// it and the Exif store finds it.

#include <string>

namespace imaging {

struct LocationItem {
  std::string key;    // Exiv2's key: "Exif.GPSInfo.GPSLatitude", "Xmp.exif.GPSLongitude"
  std::string value;  // as Exiv2 shows the stored value: "43/1 28/1 281/100"
};

}  // namespace imaging
