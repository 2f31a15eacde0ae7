// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The tests' own walk over a JPEG's segments, independent of the program's, so that a fault in
// one is not hidden by the same fault in the other.

#include <QByteArray>

namespace support {

// The offset of the first SOS marker, or -1. Segments from SOI: FF xx, then a 2-byte big-endian
// length that counts itself. As readers do, stray bytes before a marker are skipped, and so are
// fill bytes (more FFs); the scan starts at the FF right before its DA.
inline qsizetype StartOfScan(const QByteArray& jpeg) {
  qsizetype at = 2;
  for (;;) {
    while (at < jpeg.size() && static_cast<unsigned char>(jpeg[at]) != 0xff) {
      ++at;
    }
    while (at + 1 < jpeg.size() && static_cast<unsigned char>(jpeg[at + 1]) == 0xff) {
      ++at;
    }
    if (at + 4 > jpeg.size()) {
      return -1;
    }
    const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
    if (marker == 0xda) {
      return at;
    }
    const int length =
        (static_cast<unsigned char>(jpeg[at + 2]) << 8) | static_cast<unsigned char>(jpeg[at + 3]);
    at += 2 + length;
  }
}

// The compressed data: from the first SOS marker to the end; empty when there is none.
inline QByteArray ScanData(const QByteArray& jpeg) {
  const qsizetype scan = StartOfScan(jpeg);
  return scan < 0 ? QByteArray() : jpeg.mid(scan);
}

}  // namespace support
