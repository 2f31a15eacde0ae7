// SPDX-License-Identifier: GPL-2.0-or-later
// The walk over a JPEG's segments up to EOI that fills its layout; see segment_walk.h.
#include "imaging/preview/segment_walk.h"
#include "imaging/jpeg_markers.h"

#include <cstring>

#include "imaging/preview/jpeg_headers.h"
#include "imaging/preview/scan_end.h"

namespace imaging::detail {

using namespace markers;

const char* ReadJpegLayout(std::span<const std::uint8_t> file, JpegLayout& layout, TaskPool* pool) {
  layout = JpegLayout{};
  SegmentReader in(file);
  if (!in.Has(2) || in.Byte() != kMarkerPrefix || in.Byte() != kSoi) {
    return "no SOI";
  }
  std::array<bool, 4> quantDefined{};
  std::array<int, 4> dcNow{-1, -1, -1, -1};
  std::array<int, 4> acNow{-1, -1, -1, -1};
  int restartInterval = 0;
  bool frame = false;
  bool adobe = false;
  Progression progression;
  for (;;) {
    if (!in.Has(2)) {
      return "the file ends before EOI";
    }
    if (in.Byte() != kMarkerPrefix) {
      return "bytes between segments";
    }
    std::uint8_t marker = in.Byte();
    while (marker == kMarkerPrefix) {  // B.1.1.2: fill bytes
      if (!in.Has(1)) {
        return "the file ends before EOI";
      }
      marker = in.Byte();
    }
    if (marker == kEoi) {
      break;
    }
    if (StandsAlone(marker)) {
      return "stray marker";
    }
    if (!in.Has(2)) {
      return "the file ends in a segment header";
    }
    const int length = in.Word();
    if (length < 2 || !in.Has(static_cast<std::size_t>(length - 2))) {
      return "segment length";
    }
    const std::size_t next = in.at() + static_cast<std::size_t>(length - 2);
    const char* problem = nullptr;
    if (marker == kSof0 || marker == kSof1 || marker == kSof2) {
      if (frame) {
        return "two frame headers";
      }
      frame = true;
      problem = ReadFrame(in, length, marker == kSof2, layout);
      progression.bits.assign(layout.components.size(), {});
      for (auto& bits : progression.bits) {
        bits.fill(-1);
      }
    } else if (IsStartOfFrame(marker)) {
      return "neither baseline, extended nor progressive Huffman coding";
    } else if (marker == kDqt) {
      if (!layout.scans.empty()) {
        return "quantisation table after the first scan";
      }
      problem = ReadQuantTables(in, length, layout, quantDefined);
    } else if (marker == kDht) {
      problem = ReadHuffmanTables(in, length, layout, dcNow, acNow);
    } else if (marker == kDri) {
      if (length != 4) {
        return "restart interval length";
      }
      restartInterval = in.Word();
    } else if (marker == kSos) {
      if (!frame) {
        return "scan before the frame header";
      }
      if (layout.scans.empty()) {
        if (layout.components.size() == 3 && adobe) {
          return "Adobe colour transform";
        }
        for (const JpegComponent& c : layout.components) {
          if (!quantDefined[static_cast<std::size_t>(c.quantTable)]) {
            return "component without a quantisation table";
          }
        }
      }
      JpegScan scan;
      problem =
          ReadScanHeader(in, length, layout, dcNow, acNow, restartInterval, progression, scan);
      if (problem == nullptr) {
        scan.dataBegin = next;
        problem =
            FindDataEnd(file, next, restartInterval != 0, pool, scan.dataEnd, scan.restartMarkers);
        if (problem == nullptr) {
          layout.scans.push_back(std::move(scan));
          in.Seek(layout.scans.back().dataEnd);
          continue;
        }
      }
    } else if (marker == kApp0) {
      const auto* data = file.data() + in.at();
      if (length - 2 >= 14 && std::memcmp(data, "JFIF\0", 5) == 0) {
        layout.densityUnit = data[7];
        layout.xDensity = data[8] << 8 | data[9];
        layout.yDensity = data[10] << 8 | data[11];
      }
    } else if (marker == kApp14) {
      if (length - 2 >= 5 && std::memcmp(file.data() + in.at(), "Adobe", 5) == 0) {
        adobe = true;
      }
    } else if (!IsApplication(marker) && marker != kCom) {
      return "unknown marker";
    }
    if (problem != nullptr) {
      return problem;
    }
    in.Seek(next);
  }
  if (!frame || layout.scans.empty()) {
    return "no scan";
  }
  for (const auto& bits : progression.bits) {
    if (layout.progressive && bits[0] != 0) {
      return "a component's DC is not complete";
    }
  }
  layout.coefficientBits = std::move(progression.bits);
  return nullptr;
}

}  // namespace imaging::detail
