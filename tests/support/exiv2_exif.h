// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Exif written and read back by Exiv2, independent of our layer, so that a fault in one is not
// hidden by the same fault in the other.

#include <QByteArray>
#include <optional>
#include <string>
#include <vector>

namespace support {

struct ExifEntry {
  std::string key;   // Exiv2's key, "Exif.Image.Make"
  int type;          // TIFF type code
  std::string text;  // Exiv2's text form of the value, "Canon", "1/125", "6"
};
// The JPEG with these Exif items, written by Exiv2 in the byte order given.
QByteArray WithExif(const QByteArray& jpeg, const std::vector<ExifEntry>& entries,
                    bool bigEndian = false);

// Exif entries as Exiv2 reads them back: key -> (type, text).
struct ReadBack {
  std::string key;
  int type;
  std::string text;
};
std::vector<ReadBack> ExifOf(const QByteArray& encoded);
std::optional<ReadBack> ExifEntryOf(const QByteArray& encoded, const std::string& key);

}  // namespace support
