// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What exiftool reports besides a file's own metadata, by group, for leaving it out when two
// readings of a file are compared. Keys are exiftool's -G1 ones ("System:FileSize").

#include <QJsonObject>
#include <QString>

namespace support {

enum ExifToolGroup : unsigned {
  kSourceFileTag = 1u << 0,  // "SourceFile": the path it was given
  kSystemTags = 1u << 1,     // the file system's: size, dates, permissions
  kFileTags = 1u << 2,       // what it works out of the container: type, sizes, digests
  kCompositeTags = 1u << 3,  // worked out from other tags
  kExifToolTags = 1u << 4,   // its own warnings, errors and version
};

// Everything above: what no edit of the metadata is to be held to.
inline constexpr unsigned kAllButMetadata =
    kSourceFileTag | kSystemTags | kFileTags | kCompositeTags | kExifToolTags;

inline bool InGroups(const QString& key, unsigned groups) {
  if (key == QStringLiteral("SourceFile")) {
    return (groups & kSourceFileTag) != 0;
  }
  const QString group = key.section(u':', 0, 0);
  return ((groups & kSystemTags) != 0 && group == QStringLiteral("System")) ||
         ((groups & kFileTags) != 0 && group == QStringLiteral("File")) ||
         ((groups & kCompositeTags) != 0 && group == QStringLiteral("Composite")) ||
         ((groups & kExifToolTags) != 0 && group == QStringLiteral("ExifTool"));
}

// `tags` without those in `groups`.
inline QJsonObject Without(QJsonObject tags, unsigned groups) {
  for (const QString& key : tags.keys()) {
    if (InGroups(key, groups)) {
      tags.remove(key);
    }
  }
  return tags;
}

// The file system's times of the file (modified, accessed, inode changed): every write moves them.
inline bool IsFileTime(const QString& key) {
  return key.startsWith(QStringLiteral("System:File")) && key.endsWith(QStringLiteral("Date"));
}

}  // namespace support
