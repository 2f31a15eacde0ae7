// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/metadata/jpeg/first_scan.h"
#include "imaging/jpeg_markers.h"

namespace imaging::detail {

std::optional<qsizetype> FirstScan(QByteArrayView jpeg) {
  // Goes through unsigned char because a plain char may be signed, and 0xFF would then never equal
  // the marker prefix.
  const auto at = [&](qsizetype i) {
    return static_cast<unsigned>(static_cast<unsigned char>(jpeg[i]));
  };
  if (jpeg.size() < 2 || at(0) != markers::kMarkerPrefix || at(1) != markers::kSoi) {
    return std::nullopt;
  }
  qsizetype pos = 2;
  for (;;) {
    if (pos >= jpeg.size() || at(pos) != markers::kMarkerPrefix) {
      return std::nullopt;
    }
    // Stops on the last 0xFF of a run, so that pos + 1 is the marker code: for FF FF E1 pos moves
    // on by one.
    while (pos + 1 < jpeg.size() && at(pos + 1) == markers::kMarkerPrefix) {
      ++pos;
    }
    if (pos + 1 >= jpeg.size()) {
      return std::nullopt;
    }
    const auto marker = static_cast<std::uint8_t>(at(pos + 1));
    if (marker == markers::kSos) {
      return pos;
    }
    // A stuffed zero, TEM, RSTn, SOI or EOI carries no length and has no place before the scan.
    if (markers::CarriesNoLength(marker) || pos + 4 > jpeg.size()) {
      return std::nullopt;
    }
    // The length counts its own two bytes but not the marker's: 00 10 moves pos by 18. A length
    // past the data is caught at the top of the loop.
    const qsizetype length = static_cast<qsizetype>(at(pos + 2) << 8 | at(pos + 3));
    if (length < 2) {
      return std::nullopt;
    }
    pos += 2 + length;
  }
}

}  // namespace imaging::detail
