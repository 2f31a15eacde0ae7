#include "imaging/metadata/first_scan.h"

namespace imaging::detail {

std::optional<qsizetype> FirstScan(QByteArrayView jpeg) {
  const auto at = [&](qsizetype i) {
    return static_cast<unsigned>(static_cast<unsigned char>(jpeg[i]));
  };
  if (jpeg.size() < 2 || at(0) != 0xff || at(1) != 0xd8) {
    return std::nullopt;
  }
  qsizetype pos = 2;
  for (;;) {
    if (pos >= jpeg.size() || at(pos) != 0xff) {
      return std::nullopt;
    }
    while (pos + 1 < jpeg.size() && at(pos + 1) == 0xff) {
      ++pos;
    }
    if (pos + 1 >= jpeg.size()) {
      return std::nullopt;
    }
    const unsigned marker = at(pos + 1);
    if (marker == 0xda) {
      return pos;
    }
    // A stuffed zero, TEM, RSTn, SOI or EOI carries no length and has no place before the scan.
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd9) ||
        pos + 4 > jpeg.size()) {
      return std::nullopt;
    }
    const qsizetype length = static_cast<qsizetype>(at(pos + 2) << 8 | at(pos + 3));
    if (length < 2) {
      return std::nullopt;
    }
    pos += 2 + length;
  }
}

}  // namespace imaging::detail
