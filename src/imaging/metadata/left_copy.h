// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// An XMP copy that an edit could not reach safely and left as it was, as the facade reports it:
// the file's other values still changed, so the user is told which copy now disagrees.

#include <string>

namespace imaging {

struct LeftCopy {
  enum class Why {
    // Exiv2 cannot read the packet, and the packet holds this copy more than once: which one a
    // reader takes is not known.
    Repeated,
    // Neither Exiv2 nor our own reading can follow the packet; `name` is empty.
    PacketUnreadable,
    // Exiv2 cannot read the main packet, which names an extended XMP (in a JPEG's APP1 chunks):
    // the extension is not read, so its copies stay as they were; `name` is empty.
    ExtensionUnread,
  };
  std::string name;  // "exif:DateTimeOriginal"
  Why why = Why::Repeated;
  std::string detail;  // English, for logs
};

}  // namespace imaging
