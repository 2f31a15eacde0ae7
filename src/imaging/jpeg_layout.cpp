/*
 * Walks a JPEG's segments from SOI to EOI and records its frame, tables, scans and the byte range
 * of each scan's entropy-coded data, decoding no coefficients. ReadJpegLayout owns the loop and
 * hands segment bodies to the Read functions, which return nullptr or the reason the file is
 * declined; the first reason ends the walk. The Huffman tables and restart interval in force are
 * kept as running state and copied into each scan as its header is read. FindDataEnd then locates
 * the marker after the scan's data, where the walk resumes.
 */
#include "imaging/jpeg_layout.h"

#include <algorithm>
#include <cstring>

namespace imaging::detail {

// Indexed by a coefficient's place in the file, it gives row * 8 + column: the third coefficient,
// k = 2, maps to 8, which is row 1, column 0.
const std::array<std::uint8_t, 64> kZigzagToNatural{
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

namespace {

// Beyond the limits the imaging layer opens at all.
constexpr std::int64_t kMaxPixels = std::int64_t{1} << 28;

// Rounds up for a non-negative `a` and positive `b`: 17 samples in blocks of 8 give 24 / 8 = 3.
// The 64-bit arguments leave room for a dimension times a sampling factor.
int CeilDiv(std::int64_t a, std::int64_t b) {
  return static_cast<int>((a + b - 1) / b);
}

// The code-space check libjpeg-turbo applies when it builds a decoding table; it also refuses a
// table whose longest codes reach the all-ones code.
bool CodesFit(const HuffmanSpec& spec) {
  // `code` is one past the last code given out at the current length. One 1-bit code leaves 1,
  // doubled to 2; one 2-bit code then makes 3, below 4, and fits. A second 2-bit code would make 4
  // and be refused, as it would be the all-ones code 11.
  std::int64_t code = 0;
  for (int length = 1; length <= 16; ++length) {
    code += spec.counts[static_cast<std::size_t>(length)];
    if (spec.counts[static_cast<std::size_t>(length)] != 0 && code >= (std::int64_t{1} << length)) {
      return false;
    }
    code <<= 1;
  }
  return true;
}

// A cursor over the file whose reads do not check bounds: a caller must first have established,
// through Has or a segment length already checked, that the bytes exist.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> file) : file_(file) {}
  // The position is compared first so that the unsigned subtraction cannot wrap after a Seek
  // beyond the end.
  bool Has(std::size_t n) const { return at_ <= file_.size() && file_.size() - at_ >= n; }
  std::uint8_t Byte() { return file_[at_++]; }
  int Word() {
    const int high = file_[at_];
    const int low = file_[at_ + 1];
    at_ += 2;
    return high << 8 | low;
  }
  std::size_t at() const { return at_; }
  void Seek(std::size_t at) { at_ = at; }
  std::span<const std::uint8_t> file() const { return file_; }

 private:
  std::span<const std::uint8_t> file_;
  std::size_t at_ = 0;
};

// Sized at the frame header, updated by each progressive scan header and moved into the layout
// once the walk succeeds.
struct Progression {
  // Per component and coefficient, the low bit last decoded (-1: none yet), as libjpeg-turbo
  // tracks it to warn about an inconsistent progression.
  std::vector<std::array<int, 64>> bits;
};

// `length` counts its own two bytes, which are already consumed. The fixed fields take six more,
// hence the minimum of 8; the caller has checked that the entire segment lies in the file.
const char* ReadFrame(Reader& in, int length, bool progressive, JpegLayout& layout) {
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
  if (layout.height == 0 || layout.width == 0) {
    return "no height in the frame header";
  }
  // Two 16-bit dimensions can multiply to more than an int holds, so the product is formed in 64
  // bits. 16384 x 16384 is exactly 2^28 and still passes.
  if (static_cast<std::int64_t>(layout.width) * layout.height > kMaxPixels) {
    return "too many pixels";
  }
  if (count != 1 && count != 3) {
    return "neither one nor three components";
  }
  // An exact match guarantees three bytes for each component before the loop reads them.
  if (length != 8 + 3 * count) {
    return "frame header length";
  }
  layout.progressive = progressive;
  for (int i = 0; i < count; ++i) {
    JpegComponent component;
    component.id = in.Byte();
    // The high four bits are the horizontal factor and the low four the vertical one: 0x21 means h
    // = 2, v = 1.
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
    for (const JpegComponent& other : layout.components) {
      if (other.id == component.id) {
        return "two components with one id";
      }
    }
    layout.components.push_back(component);
  }
  // With three components, chroma must be 1x1 and luma 1x1, 2x1, 1x2 or 2x2. A lone component may
  // keep any factors from 1 to 4.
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
    // libjpeg can take these ids to mean RGB samples where it would otherwise assume YCbCr.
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
  // Needs hMax and vMax from all components, hence a second loop. For width 17 and luma 2x2, luma
  // has 17 samples and 3 blocks across; chroma has 9 samples and 2 blocks. Blocks that only pad
  // the last MCU are not counted.
  for (JpegComponent& c : layout.components) {
    const int wide = CeilDiv(std::int64_t{layout.width} * c.h, layout.hMax);
    const int high = CeilDiv(std::int64_t{layout.height} * c.v, layout.vMax);
    c.blocksWide = CeilDiv(wide, 8);
    c.blocksHigh = CeilDiv(high, 8);
    // libjpeg-turbo's choice of each component's reduced IDCT size at the 1/8 scale.
    int size = 1;
    // The size doubles only while both directions allow it. With luma 2x2, chroma reaches 2
    // because 2 % 2 is 0, then stops because 2 % 4 is not; luma stays at 1. With luma 2x1, chroma
    // stays at 1 too, since vMax is 1.
    while (size < 8 && (layout.hMax % (c.h * size * 2)) == 0 &&
           (layout.vMax % (c.v * size * 2)) == 0) {
      size *= 2;
    }
    c.idctSize = size;
  }
  // A scan of one component is not interleaved, so its MCU is a single block whatever its factors.
  // At width 17 and h = 2 there are 3 MCUs across, where the interleaved formula would give 2.
  if (count == 1) {
    layout.mcusWide = layout.components[0].blocksWide;
    layout.mcusHigh = layout.components[0].blocksHigh;
  } else {
    layout.mcusWide = CeilDiv(layout.width, 8 * layout.hMax);
    layout.mcusHigh = CeilDiv(layout.height, 8 * layout.vMax);
  }
  return nullptr;
}

const char* ReadQuantTables(Reader& in, int length, JpegLayout& layout,
                            std::array<bool, 4>& defined) {
  // One segment may hold several tables, and `left` counts its unread bytes. A table takes 65
  // bytes at 8-bit precision and 129 at 16-bit, so each is checked to fit before it is read.
  int left = length - 2;
  while (left > 0) {
    const int pq = in.Byte();
    const int table = pq & 15;
    const int precision = pq >> 4;
    if (table > 3 || precision > 1) {
      return "quantisation table header";
    }
    const int size = precision == 0 ? 64 : 128;
    if (left < 1 + size) {
      return "quantisation table length";
    }
    for (int k = 0; k < 64; ++k) {
      const int value = precision == 0 ? in.Byte() : in.Word();
      // libjpeg-turbo's SIMD IDCTs hold quantisation values as 16-bit signed numbers.
      if (value > 32767) {
        return "quantisation value above 32767";
      }
      // Values arrive in zigzag order and are stored in natural order. A later table with the same
      // number replaces the earlier one.
      layout.quant[static_cast<std::size_t>(table)][kZigzagToNatural[static_cast<std::size_t>(k)]] =
          static_cast<std::uint16_t>(value);
    }
    defined[static_cast<std::size_t>(table)] = true;
    left -= 1 + size;
  }
  return left == 0 ? nullptr : "quantisation segment length";
}

const char* ReadHuffmanTables(Reader& in, int length, JpegLayout& layout, std::array<int, 4>& dcNow,
                              std::array<int, 4>& acNow) {
  int left = length - 2;
  while (left > 0) {
    // One byte for class and number, then sixteen counts, one for each code length.
    if (left < 17) {
      return "Huffman table length";
    }
    const int tc = in.Byte();
    // Only bit 4, the class, and bits 0 and 1, the number, may be set, so the accepted values are
    // 0x00 to 0x03 and 0x10 to 0x13.
    if ((tc & 0xec) != 0) {
      return "Huffman table class or number";
    }
    HuffmanSpec spec;
    int total = 0;
    for (int i = 1; i <= 16; ++i) {
      spec.counts[static_cast<std::size_t>(i)] = in.Byte();
      total += spec.counts[static_cast<std::size_t>(i)];
    }
    left -= 17;
    if (total > 256 || total > left) {
      return "Huffman table length";
    }
    spec.symbols.resize(static_cast<std::size_t>(total));
    for (int i = 0; i < total; ++i) {
      spec.symbols[static_cast<std::size_t>(i)] = in.Byte();
    }
    left -= total;
    if (!CodesFit(spec)) {
      return "Huffman codes overflow their lengths";
    }
    // Tables are appended and never overwritten; only the slot's index moves on. A scan already
    // recorded therefore keeps the table that was in force at its header, even when a later
    // segment redefines the same slot.
    layout.huffman.push_back(std::move(spec));
    auto& now = (tc & 0x10) != 0 ? acNow : dcNow;
    now[static_cast<std::size_t>(tc & 3)] = static_cast<int>(layout.huffman.size() - 1);
  }
  return left == 0 ? nullptr : "Huffman segment length";
}

// A DC symbol is the bit count of the difference that follows it. The test is made when a scan
// uses the table for DC, so an unused table with larger symbols does not decline the file.
bool DcSymbolsFit(const HuffmanSpec& spec) {
  for (std::uint8_t symbol : spec.symbols) {
    if (symbol > 15) {
      return false;
    }
  }
  return true;
}

const char* ReadScanHeader(Reader& in, int length, JpegLayout& layout,
                           const std::array<int, 4>& dcNow, const std::array<int, 4>& acNow,
                           int restartInterval, Progression& progression, JpegScan& scan) {
  if (length < 6) {
    return "short scan header";
  }
  const int count = in.Byte();
  // The header is two length bytes, the count, two bytes for each component and three closing
  // bytes, which makes 6 + 2 * count.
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
    for (int other : scan.components) {
      if (other == index) {
        return "scan names a component twice";
      }
    }
    if ((tables >> 4) > 3 || (tables & 15) > 3) {
      return "Huffman table number";
    }
    // An undefined slot is copied as -1 without complaint here, because whether the scan needs
    // that table depends on its kind, which is known only after the closing bytes.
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

  // A sequential file must hold all components in one scan over coefficients 0 to 63 at full
  // precision. Progression is left untouched on this path.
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

  // A DC scan covers coefficient 0 alone and may interleave components; an AC scan covers a range
  // within 1 to 63 of a single component.
  const bool dc = scan.ss == 0;
  if (dc ? scan.se != 0 : (scan.ss > scan.se || scan.se > 63 || count != 1)) {
    return "progressive scan's spectral range";
  }
  // A refining scan adds exactly one bit: with ah = 2, al must be 1.
  if ((scan.ah != 0 && scan.al != scan.ah - 1) || scan.al > 13) {
    return "progressive scan's successive approximation";
  }
  for (std::size_t i = 0; i < scan.components.size(); ++i) {
    // A refining DC scan holds plain bits with no Huffman codes, so only the first DC scan needs a
    // table. AC scans need theirs in both cases.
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
    // A first pass requires that the coefficient has not been seen, and a refinement that it
    // stopped at bit ah. After a first scan of 1 to 5 with al = 2, refining 1 to 63 with ah = 2
    // fails at coefficient 6, which is still -1.
    for (int k = scan.ss; k <= scan.se; ++k) {
      const int expected = bits[static_cast<std::size_t>(k)];
      if (scan.ah == 0 ? expected >= 0 : expected != scan.ah) {
        return "inconsistent progression";
      }
      bits[static_cast<std::size_t>(k)] = scan.al;
    }
  }
  return nullptr;
}

// What one stretch of entropy-coded data holds, up to its first marker that is not RSTn.
struct DataStretch {
  // `begin` and `end` are set before the stretch is read; ReadStretch fills in the rest.
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t dataEnd = 0;  // that marker's offset, when `ends`
  bool ends = false;
  const char* problem = nullptr;  // met before any such marker
  int firstRestart = -1;          // the number of its first RST marker
  int restarts = 0;
};

// Looks at the 0xFF bytes in [begin, end); a pair may reach one byte past `end`. A stretch that
// does not start the data skips a first byte that is the second of a pair the stretch before
// holds (an 0xFF is never a pair's second byte).
void ReadStretch(std::span<const std::uint8_t> file, bool startsData, bool restartsAllowed,
                 DataStretch& stretch) {
  const std::uint8_t* const base = file.data();
  std::size_t at = stretch.begin;
  if (!startsData && base[at - 1] == 0xff) {
    ++at;
  }
  // A pair straddling the boundary can leave `at` one past `end`, so this comparison must come
  // before the subtraction that gives memchr its length.
  while (at < stretch.end) {
    const void* found = std::memchr(base + at, 0xff, stretch.end - at);
    if (found == nullptr) {
      return;
    }
    at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - base);
    if (at + 1 >= file.size()) {
      stretch.problem = "the file ends inside a scan";
      return;
    }
    const std::uint8_t next = base[at + 1];
    if (next == 0x00) {
      at += 2;
    } else if (next >= 0xd0 && next <= 0xd7) {
      if (!restartsAllowed) {
        stretch.problem = "restart marker in a scan without restarts";
        return;
      }
      const int number = next - 0xd0;
      // A stretch cannot know how many markers precede it, so it checks only that its own follow
      // one another modulo 8: after a first RST6 come RST7 and RST0. FindDataEnd checks the first
      // number against the stretches before.
      if (stretch.restarts == 0) {
        stretch.firstRestart = number;
      } else if (number != ((stretch.firstRestart + stretch.restarts) & 7)) {
        stretch.problem = "restart markers out of order";
        return;
      }
      ++stretch.restarts;
      at += 2;
    } else if (next == 0xff) {
      stretch.problem = "fill bytes in the entropy-coded data";
      return;
    } else {
      stretch.dataEnd = at;
      stretch.ends = true;
      return;
    }
  }
}

// The end of the entropy-coded data that starts at `begin`: the first marker that is not RSTn.
// The first stretch is read here, which is where most scans end; the rest of the file, if need
// be, in stretches on the pool's threads.
const char* FindDataEnd(std::span<const std::uint8_t> file, std::size_t begin, bool restarts,
                        TaskPool* pool, std::size_t& end, int& markers) {
  // Without a pool the first stretch runs to the end of the file, which leaves nothing to split.
  const std::size_t firstStretch = pool == nullptr ? file.size() : pool->grainBytes() * 16;
  std::vector<DataStretch> stretches(1);
  stretches[0].begin = begin;
  stretches[0].end = begin + std::min(file.size() - begin, firstStretch);
  ReadStretch(file, true, restarts, stretches[0]);
  const std::size_t rest = file.size() - stretches[0].end;
  if (!stretches[0].ends && stretches[0].problem == nullptr && rest > 0) {
    const std::size_t count =
        pool == nullptr || rest < firstStretch ? 1 : static_cast<std::size_t>(pool->threads());
    const std::size_t from = stretches[0].end;
    stretches.resize(count + 1);
    for (std::size_t r = 0; r < count; ++r) {
      // Neighbouring stretches share a bound, so no byte is missed or read twice: 10 bytes in 3
      // stretches split at 0, 3, 6 and 10.
      stretches[r + 1].begin = from + rest * r / count;
      stretches[r + 1].end = from + rest * (r + 1) / count;
    }
    // Each task writes only its own element, and the vector has its final size before any task
    // starts. Problems stay in the stretch instead of being returned, since one found beyond the
    // true end of the data must not count.
    const auto read = [&](int r) -> const char* {
      ReadStretch(file, false, restarts, stretches[static_cast<std::size_t>(r) + 1]);
      return nullptr;
    };
    if (pool == nullptr) {
      read(0);
    } else {
      pool->Run(static_cast<int>(count), read);
    }
  }
  // Stretches are judged in file order, stopping at the first that holds the end, because whatever
  // later ones found lies in other segments. After 13 markers the next stretch must start with
  // RST5, as 13 & 7 is 5; the scan's very first must be RST0.
  markers = 0;
  for (const DataStretch& stretch : stretches) {
    if (stretch.restarts > 0 && stretch.firstRestart != (markers & 7)) {
      return "restart markers out of order";
    }
    if (stretch.problem != nullptr) {
      return stretch.problem;
    }
    markers += stretch.restarts;
    if (stretch.ends) {
      end = stretch.dataEnd;
      return nullptr;
    }
  }
  return "the file ends inside a scan";
}

}  // namespace

// Returns nullptr on success, otherwise the reason, in which case `layout` may be partly filled.
// `pool` may be null. Reading stops at EOI, and bytes after it are not examined.
const char* ReadJpegLayout(std::span<const std::uint8_t> file, JpegLayout& layout, TaskPool* pool) {
  layout = JpegLayout{};
  Reader in(file);
  if (!in.Has(2) || in.Byte() != 0xff || in.Byte() != 0xd8) {
    return "no SOI";
  }
  std::array<bool, 4> quantDefined{};
  // Index into layout.huffman of the table each slot holds now, or -1 while the slot is undefined.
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
    if (in.Byte() != 0xff) {
      return "bytes between segments";
    }
    std::uint8_t marker = in.Byte();
    while (marker == 0xff) {  // fill bytes
      if (!in.Has(1)) {
        return "the file ends before EOI";
      }
      marker = in.Byte();
    }
    if (marker == 0xd9) {
      break;
    }
    // These markers carry no length field, so they must be turned away before the next two bytes
    // are taken for one.
    if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) {
      return "stray marker";
    }
    if (!in.Has(2)) {
      return "the file ends in a segment header";
    }
    const int length = in.Word();
    // The Read functions rely on this check: a body that keeps within `length` cannot run past the
    // file.
    if (length < 2 || !in.Has(static_cast<std::size_t>(length - 2))) {
      return "segment length";
    }
    // Taken before the body is read, so a reader may stop anywhere in the segment and skipped
    // segments need no reading at all.
    const std::size_t next = in.at() + static_cast<std::size_t>(length - 2);
    const char* problem = nullptr;
    if (marker == 0xc0 || marker == 0xc1 || marker == 0xc2) {
      if (frame) {
        return "two frame headers";
      }
      frame = true;
      problem = ReadFrame(in, length, marker == 0xc2, layout);
      progression.bits.assign(layout.components.size(), {});
      for (auto& bits : progression.bits) {
        bits.fill(-1);
      }
    } else if ((marker >= 0xc3 && marker <= 0xcf) && marker != 0xc4 && marker != 0xc8 &&
               marker != 0xcc) {
      return "neither baseline, extended nor progressive Huffman coding";
    } else if (marker == 0xdb) {
      // The layout keeps one set of quantisation tables for the whole picture, so a redefinition
      // would change values that earlier scans depend on. Huffman tables may still change between
      // scans.
      if (!layout.scans.empty()) {
        return "quantisation table after the first scan";
      }
      problem = ReadQuantTables(in, length, layout, quantDefined);
    } else if (marker == 0xc4) {
      problem = ReadHuffmanTables(in, length, layout, dcNow, acNow);
    } else if (marker == 0xdd) {
      if (length != 4) {
        return "restart interval length";
      }
      // Holds for the scans that follow until another such segment; 0 turns restarts off, and RST
      // markers are then refused in the data.
      restartInterval = in.Word();
    } else if (marker == 0xda) {
      if (!frame) {
        return "scan before the frame header";
      }
      // Checked at the first scan, not at the frame header, because quantisation tables and the
      // Adobe segment may come after the frame header.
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
          // Resumes at the marker that ended the data. The `continue` is needed because the Seek
          // at the foot of the loop would go back to the start of the entropy-coded bytes.
          in.Seek(layout.scans.back().dataEnd);
          continue;
        }
      }
    } else if (marker == 0xe0) {
      const auto* data = file.data() + in.at();
      // The comparison includes the terminating zero. Fourteen bytes is a full JFIF body without a
      // thumbnail and covers the density fields read here, at offsets 7 to 11.
      if (length - 2 >= 14 && std::memcmp(data, "JFIF\0", 5) == 0) {
        layout.densityUnit = data[7];
        layout.xDensity = data[8] << 8 | data[9];
        layout.yDensity = data[10] << 8 | data[11];
      }
    } else if (marker == 0xee) {
      if (length - 2 >= 5 && std::memcmp(file.data() + in.at(), "Adobe", 5) == 0) {
        adobe = true;
      }
    } else if (!(marker >= 0xe1 && marker <= 0xef) && marker != 0xfe) {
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
  // Bit 0 must have been reached: -1 means no DC scan came, and 1 that the last refinement is
  // absent. AC coefficients may remain incomplete.
  for (const auto& bits : progression.bits) {
    if (layout.progressive && bits[0] != 0) {
      return "a component's DC is not complete";
    }
  }
  // For a sequential file the entries are all still -1.
  layout.coefficientBits = std::move(progression.bits);
  return nullptr;
}

}  // namespace imaging::detail
