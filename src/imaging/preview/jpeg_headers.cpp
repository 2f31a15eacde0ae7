// SPDX-License-Identifier: GPL-2.0-or-later
// The frame, table and scan header segments read and checked; see jpeg_headers.h.
#include "imaging/preview/jpeg_headers.h"

#include <algorithm>

#include "imaging/limits.h"

namespace imaging::detail {

namespace {

// Beyond the limits the imaging layer opens at all.
constexpr std::int64_t kMaxPixels = std::int64_t{1} << 28;

// Rounds the quotient up, so that a partly filled block or MCU still counts as one: 17 samples in
// blocks of 8 give (17 + 7) / 8 = 3. It needs a >= 0 and b > 0; the sum is taken in 64 bits and
// only the quotient is narrowed.
int CeilDiv(std::int64_t a, std::int64_t b) {
  return static_cast<int>((a + b - 1) / b);
}

// The code-space check libjpeg-turbo applies when it builds a decoding table; it also refuses a
// table whose longest codes reach the all-ones code.
bool CodesFit(const HuffmanTableData& table) {
  // `code` runs through the canonical codes: after the addition it is the first code left free at
  // this length. Two 1-bit codes bring it to 2, which is not below 1 << 1, so the table is
  // refused; one 1-bit code leaves 1, which doubles to 2 as the first 2-bit code.
  std::int64_t code = 0;
  for (int length = 1; length <= 16; ++length) {
    code += table.counts[static_cast<std::size_t>(length)];
    if (table.counts[static_cast<std::size_t>(length)] != 0 &&
        code >= (std::int64_t{1} << length)) {
      return false;
    }
    code <<= 1;
  }
  return true;
}

// A DC symbol is the number of extra bits that follow it, and DecodeDcDifference passes it to Take
// and Extend unchecked, so this test is what bounds it. It runs when a scan picks a table for DC,
// since AC symbols pack a run above the size and may well exceed 15.
bool DcSymbolsFit(const HuffmanTableData& table) {
  for (std::uint8_t symbol : table.symbols) {
    if (symbol > 15) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Fills the layout as it reads, so after a refusal the layout is only partly set. Components are
// appended, and the checks below index them from 0, so the layout must come in without any.
const char* ReadFrame(SegmentReader& in, int length, bool progressive, JpegLayout& layout) {
  // The 8 bytes are the length field (2), precision (1), height (2), width (2) and component count
  // (1). Each component adds 3, so three components need exactly 17.
  if (length < 8) {
    return "short frame header";
  }
  const int precision = in.Byte();
  layout.height = in.Word();
  layout.width = in.Word();
  const int count = in.Byte();
  if (precision != 8) {
    return "not 8-bit";
  }
  // JPEG lets a height of 0 stand for a line count sent later in a DNL segment; here the block
  // counts are worked out at once and need it now.
  if (layout.height == 0 || layout.width == 0) {
    return "no height in the frame header";
  }
  // libjpeg-turbo refuses such a side even where the frame holds few pixels.
  if (static_cast<std::uint32_t>(layout.width) > kMaxJpegSide ||
      static_cast<std::uint32_t>(layout.height) > kMaxJpegSide) {
    return "a side longer than libjpeg-turbo decodes";
  }
  if (static_cast<std::int64_t>(layout.width) * layout.height > kMaxPixels) {
    return "too many pixels";
  }
  if (count != 1 && count != 3) {
    return "neither one nor three components";
  }
  if (length != 8 + 3 * count) {
    return "frame header length";
  }
  layout.progressive = progressive;
  for (int i = 0; i < count; ++i) {
    JpegComponent component;
    component.id = in.Byte();
    const int factors = in.Byte();
    component.h = factors >> 4;
    component.v = factors & 15;
    component.quantTable = in.Byte();
    if (component.h < 1 || component.h > 4 || component.v < 1 || component.v > 4) {
      return "sampling factors";
    }
    if (component.quantTable > 3) {
      return "quantisation table number";
    }
    // Scan headers find their components by id, so a repeated id would make that lookup ambiguous.
    for (const JpegComponent& other : layout.components) {
      if (other.id == component.id) {
        return "two components with one id";
      }
    }
    layout.components.push_back(component);
  }
  // With both chroma components at 1x1, hMax and vMax below are simply the luma factors, at most 2
  // each.
  if (count == 3) {
    const auto& c = layout.components;
    if (c[1].h != 1 || c[1].v != 1 || c[2].h != 1 || c[2].v != 1) {
      return "chroma sampling factors";
    }
    const bool common = (c[0].h == 1 && c[0].v == 1) || (c[0].h == 2 && c[0].v == 1) ||
                        (c[0].h == 2 && c[0].v == 2) || (c[0].h == 1 && c[0].v == 2);
    if (!common) {
      return "luma sampling factors";
    }
    // The preview decoder converts three-component samples from YCbCr, which would falsify samples
    // that are RGB already.
    if (c[0].id == 'R' && c[1].id == 'G' && c[2].id == 'B') {
      return "RGB components";
    }
  }
  layout.hMax = 1;
  layout.vMax = 1;
  for (const JpegComponent& c : layout.components) {
    layout.hMax = std::max(layout.hMax, c.h);
    layout.vMax = std::max(layout.vMax, c.v);
  }
  // Needs the final hMax and vMax, hence a second loop. For a width of 17 with 2x1 luma, luma has
  // 17 samples and 3 blocks across, chroma 9 samples and 2 blocks.
  for (JpegComponent& c : layout.components) {
    const int wide = CeilDiv(std::int64_t{layout.width} * c.h, layout.hMax);
    const int high = CeilDiv(std::int64_t{layout.height} * c.v, layout.vMax);
    c.blocksWide = CeilDiv(wide, 8);
    c.blocksHigh = CeilDiv(high, 8);
    // libjpeg-turbo's choice of each component's reduced IDCT size at the 1/8 scale.
    int size = 1;
    // Doubles only while both directions still divide. Chroma at 1x1 under 2x2 luma reaches 2 and
    // stops, as 2 % 4 is not 0; under 2x1 luma it stays 1, as vMax 1 % 2 is not 0. Luma stays 1 as
    // well.
    while (size < 8 && (layout.hMax % (c.h * size * 2)) == 0 &&
           (layout.vMax % (c.v * size * 2)) == 0) {
      size *= 2;
    }
    c.idctSize = size;
  }
  // The only component's scan is not interleaved, so its MCU is one block whatever its sampling
  // factors say. Otherwise an MCU spans 8 * hMax by 8 * vMax pixels: 100x50 at 2x2 gives 7x4 MCUs.
  if (count == 1) {
    layout.mcusWide = layout.components[0].blocksWide;
    layout.mcusHigh = layout.components[0].blocksHigh;
  } else {
    layout.mcusWide = CeilDiv(layout.width, 8 * layout.hMax);
    layout.mcusHigh = CeilDiv(layout.height, 8 * layout.vMax);
  }
  return nullptr;
}

// One segment may hold several tables, read until its length is used up. A table number defined
// again overwrites the earlier values.
const char* ReadQuantTables(SegmentReader& in, int length, JpegLayout& layout,
                            std::array<bool, 4>& defined) {
  int left = length - 2;
  while (left > 0) {
    const int pq = in.Byte();
    const int table = pq & 15;
    const int precision = pq >> 4;
    if (table > 3 || precision > 1) {
      return "quantisation table header";
    }
    const int size = precision == 0 ? 64 : 128;
    // `left` still counts the header byte just read, hence the 1. Testing before the loop keeps
    // the reads inside the segment.
    if (left < 1 + size) {
      return "quantisation table length";
    }
    for (int k = 0; k < 64; ++k) {
      const int value = precision == 0 ? in.Byte() : in.Word();
      // libjpeg-turbo's SIMD IDCTs hold quantisation values as 16-bit signed numbers.
      if (value > 32767) {
        return "quantisation value above 32767";
      }
      // The file sends the values in zigzag order; they are stored in natural order, as the IDCT
      // side looks them up.
      layout.quant[static_cast<std::size_t>(table)][kZigzagToNatural[static_cast<std::size_t>(k)]] =
          static_cast<std::uint16_t>(value);
    }
    defined[static_cast<std::size_t>(table)] = true;
    left -= 1 + size;
  }
  // The checks in the loop never let `left` drop below 0, so a nonzero rest here means a length
  // field smaller than its own 2 bytes.
  return left == 0 ? nullptr : "quantisation segment length";
}

const char* ReadHuffmanTables(SegmentReader& in, int length, JpegLayout& layout,
                              std::array<int, 4>& dcNow, std::array<int, 4>& acNow) {
  int left = length - 2;
  while (left > 0) {
    // A table starts with one class and number byte and 16 counts.
    if (left < 17) {
      return "Huffman table length";
    }
    const int tc = in.Byte();
    // The mask leaves bits 0 and 1 for the number and bit 4 for the class: 0x11 is AC table 1,
    // while 0x04 is refused.
    if ((tc & 0xec) != 0) {
      return "Huffman table class or number";
    }
    HuffmanTableData table;
    int total = 0;
    for (int i = 1; i <= 16; ++i) {
      table.counts[static_cast<std::size_t>(i)] = in.Byte();
      total += table.counts[static_cast<std::size_t>(i)];
    }
    left -= 17;
    // Sixteen counts can add up to 4080, but a symbol is one byte and HuffmanDecoder has room for
    // 256. The second test keeps the symbol reads within the segment.
    if (total > 256 || total > left) {
      return "Huffman table length";
    }
    table.symbols.resize(static_cast<std::size_t>(total));
    for (int i = 0; i < total; ++i) {
      table.symbols[static_cast<std::size_t>(i)] = in.Byte();
    }
    left -= total;
    if (!CodesFit(table)) {
      return "Huffman codes overflow their lengths";
    }
    // Appended even when the number was in use before: scans already read hold indices into this
    // list and must keep the table they were given. Only the map from number to index moves on.
    layout.huffman.push_back(std::move(table));
    auto& now = (tc & 0x10) != 0 ? acNow : dcNow;
    now[static_cast<std::size_t>(tc & 3)] = static_cast<int>(layout.huffman.size() - 1);
  }
  return left == 0 ? nullptr : "Huffman segment length";
}

// Expects `scan` fresh, because component indices are appended and the order check looks at the
// last one. `progression` carries over from scan to scan and needs an entry for each component of
// the frame.
const char* ReadScanHeader(SegmentReader& in, int length, JpegLayout& layout,
                           const std::array<int, 4>& dcNow, const std::array<int, 4>& acNow,
                           int restartInterval, Progression& progression, JpegScan& scan) {
  if (length < 6) {
    return "short scan header";
  }
  const int count = in.Byte();
  if (count < 1 || count > 4 || length != 6 + 2 * count) {
    return "scan header length";
  }
  for (int i = 0; i < count; ++i) {
    const int id = in.Byte();
    const int tables = in.Byte();
    int index = -1;
    for (std::size_t c = 0; c < layout.components.size(); ++c) {
      if (layout.components[c].id == id) {
        index = static_cast<int>(c);
      }
    }
    if (index < 0) {
      return "scan names no component of the frame";
    }
    // libjpeg-turbo takes a scan's components only in the frame's order (which also rules out
    // naming one twice); the preview must refuse what the reference refuses.
    if (!scan.components.empty() && index <= scan.components.back()) {
      return "scan names its components out of the frame's order";
    }
    if ((tables >> 4) > 3 || (tables & 15) > 3) {
      return "Huffman table number";
    }
    // Resolved now, since a later segment may give the number to another table. The index may be
    // -1 here; that is refused below only if the scan needs the table.
    scan.dcTable[static_cast<std::size_t>(i)] = dcNow[static_cast<std::size_t>(tables >> 4)];
    scan.acTable[static_cast<std::size_t>(i)] = acNow[static_cast<std::size_t>(tables & 15)];
    scan.components.push_back(index);
  }
  scan.ss = in.Byte();
  scan.se = in.Byte();
  const int a = in.Byte();
  scan.ah = a >> 4;
  scan.al = a & 15;
  scan.restartInterval = restartInterval;

  // A sequential frame must come as a single scan with every component and the full range 0 to 63
  // at full precision.
  if (!layout.progressive) {
    if (!layout.scans.empty()) {
      return "more than one sequential scan";
    }
    if (scan.components.size() != layout.components.size()) {
      return "sequential scan without every component";
    }
    if (scan.ss != 0 || scan.se != 63 || scan.ah != 0 || scan.al != 0) {
      return "sequential scan with a spectral range";
    }
    for (std::size_t i = 0; i < scan.components.size(); ++i) {
      if (scan.dcTable[i] < 0 || scan.acTable[i] < 0) {
        return "scan uses an undefined Huffman table";
      }
      if (!DcSymbolsFit(layout.huffman[static_cast<std::size_t>(scan.dcTable[i])])) {
        return "DC table with a symbol above 15";
      }
    }
    return nullptr;
  }

  // A progressive scan carries either the DC alone (0 to 0) or an AC band such as 1 to 5, and an
  // AC band belongs to one component.
  const bool dc = scan.ss == 0;
  if (dc ? scan.se != 0 : (scan.ss > scan.se || scan.se > 63 || count != 1)) {
    return "progressive scan's spectral range";
  }
  // A refinement adds exactly one bit: Ah 2 with Al 1 passes, Ah 2 with Al 0 does not. Ah 0 marks
  // a first pass, free to start at any Al up to 13.
  if ((scan.ah != 0 && scan.al != scan.ah - 1) || scan.al > 13) {
    return "progressive scan's successive approximation";
  }
  for (std::size_t i = 0; i < scan.components.size(); ++i) {
    // Only a first DC pass decodes Huffman symbols for the DC; a refinement reads one plain bit
    // per block and needs no table.
    if (dc && scan.ah == 0) {
      if (scan.dcTable[i] < 0) {
        return "scan uses an undefined Huffman table";
      }
      if (!DcSymbolsFit(layout.huffman[static_cast<std::size_t>(scan.dcTable[i])])) {
        return "DC table with a symbol above 15";
      }
    }
    if (!dc && scan.acTable[i] < 0) {
      return "scan uses an undefined Huffman table";
    }
    auto& bits = progression.bits[static_cast<std::size_t>(scan.components[i])];
    if (!dc && bits[0] < 0) {
      return "AC scan before the DC scan";
    }
    for (int k = scan.ss; k <= scan.se; ++k) {
      const int expected = bits[static_cast<std::size_t>(k)];
      // A first pass may touch only coefficients still at -1, and a refinement must continue from
      // the bit last left. After a first pass with Al 1 the entry is 1, so Ah 1 with Al 0 fits and
      // leaves 0, which means exact.
      if (scan.ah == 0 ? expected >= 0 : expected != scan.ah) {
        return "inconsistent progression";
      }
      bits[static_cast<std::size_t>(k)] = scan.al;
    }
  }
  return nullptr;
}

}  // namespace imaging::detail
