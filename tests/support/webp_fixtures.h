// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// WebP files for the tests of an EXIF chunk added where there is none.

#include <QByteArray>

namespace support {

// The extended file with its EXIF chunk taken out and VP8X's Exif flag cleared; the RIFF size
// follows. Empty when it has no VP8X first or no EXIF chunk.
inline QByteArray WebpWithoutExif(QByteArray file) {
  const auto le32 = [&](qsizetype at) {
    return quint32(quint8(file[at])) | quint32(quint8(file[at + 1])) << 8 |
           quint32(quint8(file[at + 2])) << 16 | quint32(quint8(file[at + 3])) << 24;
  };
  if (file.size() < 30 || file.mid(12, 4) != "VP8X") {
    return {};
  }
  for (qsizetype at = 12; at + 8 <= file.size();) {
    const qsizetype size = qsizetype(le32(at + 4));
    const qsizetype end = at + 8 + size + (size & 1);
    if (file.mid(at, 4) == "EXIF") {
      file.remove(at, end - at);
      file[20] = char(quint8(file[20]) & ~0x08);
      const quint32 riff = le32(4) - quint32(end - at);
      for (int i = 0; i < 4; ++i) {
        file[4 + i] = char(riff >> (8 * i));
      }
      return file;
    }
    at = end;
  }
  return {};
}

}  // namespace support
