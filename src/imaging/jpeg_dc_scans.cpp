#include "imaging/jpeg_dc_scans.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "imaging/jpeg_entropy.h"

namespace imaging::detail {

namespace {

// libjpeg-turbo keeps coefficients as 16-bit numbers; a DC beyond them is no photo, and is left
// to it rather than matched through its wrap-around.
constexpr int kMaxDc = 32767;

// --- the reduced inverse DCTs -------------------------------------------------------------------

// libjpeg-turbo's post-IDCT range limit: the sample for a descaled value, wrapping as its table
// does (values are masked to 10 bits).
std::uint8_t IdctSample(int value) {
  const int i = value & 1023;
  if (i < 128) {
    return static_cast<std::uint8_t>(i + 128);
  }
  if (i < 512) {
    return 255;
  }
  if (i < 896) {
    return 0;
  }
  return static_cast<std::uint8_t>(i - 896);
}

std::uint8_t Idct1x1(int coefficient, std::uint16_t quant) {
  const int dequantised = static_cast<std::int16_t>(coefficient) * static_cast<int>(quant);
  return IdctSample((dequantised + 4) >> 3);
}

bool FitsInt32(std::int64_t v) {
  return v >= INT32_MIN && v <= INT32_MAX;
}
bool FitsInt16(std::int64_t v) {
  return v >= INT16_MIN && v <= INT16_MAX;
}

std::int64_t Descale(std::int64_t v, int n) {
  return (v + (std::int64_t{1} << (n - 1))) >> n;
}

// The quantisation values of the 2x2 IDCT's inputs: rows and columns 0, 1, 3, 5 and 7.
using TwoByTwoQuant = std::array<std::array<std::int32_t, 5>, 5>;

TwoByTwoQuant QuantFor2x2(const std::array<std::uint16_t, 64>& quant) {
  constexpr std::array<int, 5> kLines{0, 1, 3, 5, 7};
  TwoByTwoQuant q{};
  for (std::size_t r = 0; r < 5; ++r) {
    for (std::size_t c = 0; c < 5; ++c) {
      q[r][c] = quant[static_cast<std::size_t>(kLines[r] * 8 + kLines[c])];
    }
  }
  return q;
}

// libjpeg-turbo's 2x2 reduced IDCT as its C code computes it. The SSE2 version that x86-64
// builds run instead keeps dequantised values and the row pass's odd inputs in 16 bits and its
// sums in 32; where a block's values would not fit those, the results may differ and the block
// is refused, as is a final value whose two range limits (wrapping and saturating) disagree.
// `kept` holds the AC inputs in the order of kKeptNatural: row 0's columns 1, 3, 5, 7, then rows
// 1, 3, 5 and 7 with columns 0, 1, 3, 5, 7 each.
bool Idct2x2(int dc, const std::int16_t* kept, const TwoByTwoQuant& q, std::uint8_t* top,
             std::uint8_t* bottom) {
  constexpr std::int64_t k0720959822 = 5906;
  constexpr std::int64_t k0850430095 = 6967;
  constexpr std::int64_t k1272758580 = 10426;
  constexpr std::int64_t k3624509785 = 29692;
  std::array<std::array<std::int64_t, 5>, 5> z{};
  z[0][0] = std::int64_t{static_cast<std::int16_t>(dc)} * q[0][0];
  int anyAc = 0;
  for (int i = 0; i < kKeptCoefficients; ++i) {
    anyAc |= kept[i];
  }
  if (anyAc == 0) {
    // The DC alone, which the passes below reduce to: both passes' checks on it, and four equal
    // samples of (z + 4) >> 3.
    const std::int64_t only = z[0][0];
    if (!FitsInt16(only) || !FitsInt32(only * 4 * (1 << 15))) {
      return false;
    }
    const std::int64_t value = (only + 4) >> 3;
    if (value < -512 || value > 511) {
      return false;
    }
    const std::uint8_t sample = IdctSample(static_cast<int>(value));
    top[0] = top[1] = bottom[0] = bottom[1] = sample;
    return true;
  }
  for (std::size_t c = 1; c < 5; ++c) {
    z[0][c] = std::int64_t{kept[c - 1]} * q[0][c];
  }
  for (std::size_t r = 1; r < 5; ++r) {
    for (std::size_t c = 0; c < 5; ++c) {
      z[r][c] = std::int64_t{kept[4 + (r - 1) * 5 + c]} * q[r][c];
    }
  }
  for (const auto& row : z) {
    for (std::int64_t v : row) {
      if (!FitsInt16(v)) {
        return false;
      }
    }
  }
  std::array<std::array<std::int64_t, 5>, 2> work{};
  for (std::size_t c = 0; c < 5; ++c) {
    const std::int64_t even = z[0][c] * (1 << 15);
    const std::int64_t odd = z[4][c] * -k0720959822 + z[3][c] * k0850430095 +
                             z[2][c] * -k1272758580 + z[1][c] * k3624509785;
    if (!FitsInt32(even + odd) || !FitsInt32(even - odd)) {
      return false;
    }
    work[0][c] = Descale(even + odd, 13);
    work[1][c] = Descale(even - odd, 13);
  }
  std::uint8_t* const out[2] = {top, bottom};
  for (std::size_t r = 0; r < 2; ++r) {
    const auto& w = work[r];
    if (!FitsInt16(w[1]) || !FitsInt16(w[2]) || !FitsInt16(w[3]) || !FitsInt16(w[4]) ||
        !FitsInt32(w[0] * (1 << 15))) {
      return false;
    }
    const std::int64_t even = w[0] * (1 << 15);
    const std::int64_t odd =
        w[4] * -k0720959822 + w[3] * k0850430095 + w[2] * -k1272758580 + w[1] * k3624509785;
    if (!FitsInt32(even + odd) || !FitsInt32(even - odd)) {
      return false;
    }
    const std::int64_t left = Descale(even + odd, 20);
    const std::int64_t right = Descale(even - odd, 20);
    if (left < -512 || left > 511 || right < -512 || right > 511) {
      return false;
    }
    out[r][0] = IdctSample(static_cast<int>(left));
    out[r][1] = IdctSample(static_cast<int>(right));
  }
  return true;
}

// Turns a block's coefficients into its samples; blocks outside the picture are only decoded.
struct PlaneWriter {
  SamplePlane* plane = nullptr;
  std::uint16_t dcQuant = 0;
  TwoByTwoQuant quant2x2{};

  bool Put(int bx, int by, int dc, const std::int16_t* kept) const {
    if (bx >= plane->neededWide || by >= plane->neededHigh) {
      return true;
    }
    const auto stride = static_cast<std::size_t>(plane->stride());
    if (plane->size == 1) {
      plane->samples[static_cast<std::size_t>(by) * stride + static_cast<std::size_t>(bx)] =
          Idct1x1(dc, dcQuant);
      return true;
    }
    std::uint8_t* top = plane->samples.data() + static_cast<std::size_t>(by) * 2 * stride +
                        static_cast<std::size_t>(bx) * 2;
    return Idct2x2(dc, kept, quant2x2, top, top + stride);
  }
};

constexpr const char* kBeyondIdct =
    "a chroma block's values are beyond what the SIMD IDCT computes alike";

// --- scan plans ---------------------------------------------------------------------------------

struct BlockPlace {
  int component = 0;
  int dx = 0;  // within the MCU, in blocks
  int dy = 0;
  int h = 1;  // blocks of the component per MCU
  int v = 1;
  bool keeps = false;  // the 2x2 IDCT's AC coefficients are kept
  const HuffmanDecoder* dc = nullptr;
  const HuffmanDecoder* ac = nullptr;
};

struct ScanPlan {
  std::vector<BlockPlace> mcu;  // the blocks of one MCU, in decoding order
  std::int64_t mcusWide = 0;
  std::int64_t mcus = 0;
  std::vector<std::unique_ptr<HuffmanDecoder>> decoders;
  std::vector<PlaneWriter> writers;  // per component
};

const HuffmanDecoder* DecoderFor(const JpegLayout& layout, int table, ScanPlan& plan) {
  if (table < 0) {
    return nullptr;
  }
  plan.decoders.push_back(
      std::make_unique<HuffmanDecoder>(layout.huffman[static_cast<std::size_t>(table)]));
  return plan.decoders.back().get();
}

ScanPlan Plan(const JpegLayout& layout, const JpegScan& scan, std::vector<SamplePlane>& planes) {
  ScanPlan plan;
  const bool interleaved = scan.components.size() > 1;
  if (interleaved) {
    plan.mcusWide = layout.mcusWide;
    plan.mcus = std::int64_t{layout.mcusWide} * layout.mcusHigh;
  } else {
    const JpegComponent& c = layout.components[static_cast<std::size_t>(scan.components[0])];
    plan.mcusWide = c.blocksWide;
    plan.mcus = std::int64_t{c.blocksWide} * c.blocksHigh;
  }
  for (std::size_t i = 0; i < scan.components.size(); ++i) {
    const int index = scan.components[i];
    const JpegComponent& c = layout.components[static_cast<std::size_t>(index)];
    const HuffmanDecoder* dc = DecoderFor(layout, scan.dcTable[i], plan);
    const HuffmanDecoder* ac = DecoderFor(layout, scan.acTable[i], plan);
    const int h = interleaved ? c.h : 1;
    const int v = interleaved ? c.v : 1;
    for (int dy = 0; dy < v; ++dy) {
      for (int dx = 0; dx < h; ++dx) {
        plan.mcu.push_back({index, dx, dy, h, v, c.idctSize == 2, dc, ac});
      }
    }
  }
  plan.writers.resize(layout.components.size());
  for (std::size_t c = 0; c < layout.components.size(); ++c) {
    const auto& quant = layout.quant[static_cast<std::size_t>(layout.components[c].quantTable)];
    plan.writers[c] = {&planes[c], quant[0], QuantFor2x2(quant)};
  }
  return plan;
}

// Walks the blocks of a scan in decoding order: the MCU, and the place in it.
struct BlockCursor {
  const ScanPlan* plan;
  std::int64_t mx = 0;
  std::int64_t my = 0;
  int j = 0;

  BlockCursor(const ScanPlan& p, std::int64_t block) : plan(&p) {
    const auto perMcu = static_cast<std::int64_t>(p.mcu.size());
    const std::int64_t mcu = block / perMcu;
    mx = mcu % p.mcusWide;
    my = mcu / p.mcusWide;
    j = static_cast<int>(block % perMcu);
  }
  const BlockPlace& place() const { return plan->mcu[static_cast<std::size_t>(j)]; }
  int bx() const { return static_cast<int>(mx * place().h + place().dx); }
  int by() const { return static_cast<int>(my * place().v + place().dy); }
  void Advance() {
    if (++j == static_cast<int>(plan->mcu.size())) {
      j = 0;
      if (++mx == plan->mcusWide) {
        mx = 0;
        ++my;
      }
    }
  }
};

// A run of MCUs ends where its bytes do, but for the padding bits of its last byte.
bool EndsCleanly(const BitReader& in) {
  return !in.Overran() && std::uint64_t{in.end()} * 8 - in.Position() < 8;
}

// MCUs [first, first + count) of a sequential scan from the start of a restart interval.
const char* DecodeRun(const PlainScanData& plain, std::size_t begin, std::size_t end,
                      std::int64_t first, std::int64_t count, const ScanPlan& plan) {
  BitReader in(plain.bytes.data(), begin, end);
  std::array<int, 4> predictor{};
  std::array<std::int16_t, kKeptCoefficients> kept{};
  const std::int64_t perMcu = static_cast<std::int64_t>(plan.mcu.size());
  BlockCursor cursor(plan, first * perMcu);
  for (std::int64_t b = 0; b < count * perMcu; ++b, cursor.Advance()) {
    const BlockPlace& place = cursor.place();
    int difference = 0;
    if (!DecodeSequentialBlock(in, *place.dc, *place.ac, difference,
                               place.keeps ? kept.data() : nullptr)) {
      return "a block does not decode";
    }
    int& dc = predictor[static_cast<std::size_t>(place.component)];
    dc += difference;
    if (std::abs(dc) > kMaxDc) {
      return "a DC coefficient beyond 16 bits";
    }
    if (!plan.writers[static_cast<std::size_t>(place.component)].Put(cursor.bx(), cursor.by(), dc,
                                                                     kept.data())) {
      return kBeyondIdct;
    }
  }
  return EndsCleanly(in) ? nullptr : "a scan's data does not end with its last block";
}

// --- speculative decoding of one restart interval in chunks ------------------------------------

enum : std::uint8_t { kAfterGuess = 1, kChunkEnd = 2 };

struct Record {
  std::uint64_t position;   // of the block's first bit
  std::int16_t difference;  // DC sizes go up to 15 bits: it fits
  std::uint8_t j;           // place in the MCU
  std::uint8_t flags;
  std::uint32_t kept;  // index of its kept coefficients in Chunk::kept
};

// What one worker decoded. Arrays are sized from the scan's mean bits per block and grow only
// when a chunk holds far more blocks than that.
struct Chunk {
  std::vector<Record> records;  // the last one marks where the chunk stopped
  std::unique_ptr<std::int16_t[]> kept;
  std::size_t keptCount = 0;  // blocks
  std::size_t keptCapacity = 0;

  void Reserve(std::size_t blocks, std::size_t keptBlocks) {
    records.reserve(blocks);
    kept = std::make_unique_for_overwrite<std::int16_t[]>(keptBlocks * kKeptCoefficients);
    keptCapacity = keptBlocks;
  }
  // Room for one more block's kept coefficients.
  std::int16_t* NextKept() {
    if (keptCount == keptCapacity) {
      const std::size_t grown = std::max<std::size_t>(64, keptCapacity * 2);
      auto larger = std::make_unique_for_overwrite<std::int16_t[]>(grown * kKeptCoefficients);
      std::copy_n(kept.get(), keptCount * kKeptCoefficients, larger.get());
      kept = std::move(larger);
      keptCapacity = grown;
    }
    return kept.get() + keptCount * kKeptCoefficients;
  }
  const std::int16_t* Kept(std::uint32_t index) const {
    return kept.get() + std::size_t{index} * kKeptCoefficients;
  }
};

BitReader ReaderAt(const PlainScanData& plain, std::uint64_t bit) {
  return BitReader(plain.bytes.data(), static_cast<std::size_t>(bit / 8), plain.bytes.size(),
                   static_cast<int>(bit % 8));
}

// Decodes from `begin` as if a block of the MCU's first place started there, until a block would
// start at or after `limit`. Where the guess runs into data that is no code, it guesses again one
// bit on; only what follows a synchronisation with the previous chunk is used.
void DecodeChunk(const PlainScanData& plain, std::uint64_t begin, std::uint64_t limit,
                 const ScanPlan& plan, Chunk& out) {
  const int perMcu = static_cast<int>(plan.mcu.size());
  BitReader in = ReaderAt(plain, begin);
  int j = 0;
  std::uint8_t flags = 0;
  for (;;) {
    const std::uint64_t position = in.Position();
    if (position >= limit) {
      out.records.push_back({position, 0, static_cast<std::uint8_t>(j),
                             static_cast<std::uint8_t>(flags | kChunkEnd), 0});
      return;
    }
    const BlockPlace& place = plan.mcu[static_cast<std::size_t>(j)];
    std::int16_t* kept = place.keeps ? out.NextKept() : nullptr;
    int difference = 0;
    const bool decoded = DecodeSequentialBlock(in, *place.dc, *place.ac, difference, kept);
    if (decoded && in.Overran()) {
      out.records.push_back({position, 0, static_cast<std::uint8_t>(j),
                             static_cast<std::uint8_t>(flags | kChunkEnd), 0});
      return;
    }
    if (!decoded) {
      in = ReaderAt(plain, position + 1);
      j = 0;
      flags = kAfterGuess;
      continue;
    }
    Record record{position, static_cast<std::int16_t>(difference), static_cast<std::uint8_t>(j),
                  flags, 0};
    if (kept != nullptr) {
      record.kept = static_cast<std::uint32_t>(out.keptCount++);
    }
    out.records.push_back(record);
    flags = 0;
    j = j + 1 == perMcu ? 0 : j + 1;
  }
}

// Blocks [from, to) of a chunk's records, which are the scan's blocks from `firstBlock` on.
struct Piece {
  const Chunk* chunk;
  std::size_t from;
  std::size_t to;
  std::int64_t firstBlock = 0;
  std::array<std::int64_t, 4> sums{};        // of its DC differences, per component
  std::array<std::int64_t, 4> predictors{};  // the DC before its first block, per component
};

// Where each chunk meets the true decode: the pieces of records that make up the scan, in order.
// Each chunk is used from the first block where the true decode (the previous chunks' and what
// is decoded here to bridge the gap) arrives at the same bit in the same MCU place.
const char* Synchronise(const PlainScanData& plain, const std::vector<Chunk>& decoded,
                        const ScanPlan& plan, std::vector<Chunk>& bridges,
                        std::vector<Piece>& pieces) {
  const std::uint64_t totalBits = std::uint64_t{plain.bytes.size()} * 8;
  const int perMcu = static_cast<int>(plan.mcu.size());
  const std::int64_t totalBlocks = plan.mcus * perMcu;
  const auto chunks = static_cast<int>(decoded.size());
  std::uint64_t truePosition = 0;
  int trueJ = 0;
  std::int64_t accepted = 0;
  std::uint64_t endPosition = 0;
  for (int w = 0; w < chunks && accepted < totalBlocks; ++w) {
    const std::vector<Record>& records = decoded[static_cast<std::size_t>(w)].records;
    const auto after = [&](std::uint64_t position) {
      return static_cast<std::size_t>(
          std::lower_bound(records.begin(), records.end(), position,
                           [](const Record& r, std::uint64_t p) { return r.position < p; }) -
          records.begin());
    };
    std::size_t e = after(truePosition);
    const auto synchronised = [&] {
      return e < records.size() && records[e].position == truePosition && records[e].j == trueJ;
    };
    if (!synchronised()) {
      Chunk& bridge = bridges[static_cast<std::size_t>(w)];
      BitReader in = ReaderAt(plain, truePosition);
      const std::size_t bridgeFrom = bridge.records.size();
      while (!synchronised()) {
        if (e >= records.size()) {
          return "a chunk does not synchronise";
        }
        const BlockPlace& place = plan.mcu[static_cast<std::size_t>(trueJ)];
        std::int16_t* kept = place.keeps ? bridge.NextKept() : nullptr;
        int difference = 0;
        if (!DecodeSequentialBlock(in, *place.dc, *place.ac, difference, kept) || in.Overran()) {
          return "a block does not decode";
        }
        Record record{truePosition, static_cast<std::int16_t>(difference),
                      static_cast<std::uint8_t>(trueJ), 0, 0};
        if (kept != nullptr) {
          record.kept = static_cast<std::uint32_t>(bridge.keptCount++);
        }
        bridge.records.push_back(record);
        truePosition = in.Position();
        trueJ = trueJ + 1 == perMcu ? 0 : trueJ + 1;
        if (++accepted == totalBlocks) {
          endPosition = truePosition;
          break;
        }
        e = after(truePosition);
      }
      pieces.push_back({&bridge, bridgeFrom, bridge.records.size()});
      if (accepted == totalBlocks) {
        break;
      }
    }
    const std::size_t last = records.size() - 1;  // the chunk's end mark
    const std::size_t take = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(last - e), totalBlocks - accepted));
    // A new guess among the blocks used means the true decode met data that is no code. Behind
    // the last block the chunk decoded the padding, and guessed there as it had to.
    for (std::size_t r = e + 1; r < e + take; ++r) {
      if ((records[r].flags & kAfterGuess) != 0) {
        return "a block does not decode";
      }
    }
    pieces.push_back({&decoded[static_cast<std::size_t>(w)], e, e + take});
    accepted += static_cast<std::int64_t>(take);
    if (accepted == totalBlocks && take > 0) {
      // Where the last block ends: the record behind it may be a guess in the padding.
      const Record& final = records[e + take - 1];
      const BlockPlace& place = plan.mcu[final.j];
      BitReader in = ReaderAt(plain, final.position);
      std::array<std::int16_t, kKeptCoefficients> kept{};
      int difference = 0;
      if (!DecodeSequentialBlock(in, *place.dc, *place.ac, difference, kept.data())) {
        return "a block does not decode";
      }
      endPosition = in.Position();
    }
    if (accepted < totalBlocks && (records[last].flags & kAfterGuess) != 0) {
      return "a block does not decode";  // the chunk's end is a guess, not the true decode
    }
    truePosition = records[last].position;
    trueJ = records[last].j;
  }
  if (accepted < totalBlocks) {
    return "the data ends before the last block";
  }
  if (endPosition > totalBits || totalBits - endPosition >= 8) {
    return "a scan's data does not end with its last block";
  }
  return nullptr;
}

const char* DecodeSpeculatively(const PlainScanData& plain, int chunks, TaskPool& pool,
                                const ScanPlan& plan) {
  const std::uint64_t totalBits = std::uint64_t{plain.bytes.size()} * 8;
  const auto perMcu = static_cast<std::int64_t>(plan.mcu.size());
  const std::int64_t totalBlocks = plan.mcus * perMcu;
  std::int64_t keptPerMcu = 0;
  for (const BlockPlace& place : plan.mcu) {
    keptPerMcu += place.keeps ? 1 : 0;
  }
  std::vector<std::uint64_t> starts(static_cast<std::size_t>(chunks) + 1);
  for (int w = 0; w <= chunks; ++w) {
    starts[static_cast<std::size_t>(w)] =
        plain.bytes.size() * static_cast<std::size_t>(w) / static_cast<std::size_t>(chunks) * 8;
  }
  std::vector<Chunk> decoded(static_cast<std::size_t>(chunks));
  if (const char* why = pool.Run(chunks, [&](int w) -> const char* {
        const auto at = static_cast<std::size_t>(w);
        const std::uint64_t limit = w + 1 == chunks ? totalBits : starts[at + 1];
        // The chunk's share of the blocks, with room for a denser stretch than the mean.
        const double share =
            double(limit - starts[at]) / double(std::max<std::uint64_t>(1, totalBits));
        const auto blocks = static_cast<std::size_t>(share * double(totalBlocks) * 1.25) + 64;
        decoded[at].Reserve(
            blocks,
            blocks * static_cast<std::size_t>(keptPerMcu) / static_cast<std::size_t>(perMcu) + 64);
        DecodeChunk(plain, starts[at], limit, plan, decoded[at]);
        return nullptr;
      })) {
    return why;
  }
  std::vector<Chunk> bridges(static_cast<std::size_t>(chunks));
  std::vector<Piece> pieces;
  if (const char* why = Synchronise(plain, decoded, plan, bridges, pieces)) {
    return why;
  }

  // The DC differences summed per piece, then across pieces; then each piece's blocks placed.
  const auto count = static_cast<int>(pieces.size());
  pool.Run(count, [&](int p) -> const char* {
    Piece& piece = pieces[static_cast<std::size_t>(p)];
    for (std::size_t r = piece.from; r < piece.to; ++r) {
      const Record& record = piece.chunk->records[r];
      piece.sums[static_cast<std::size_t>(plan.mcu[record.j].component)] += record.difference;
    }
    return nullptr;
  });
  std::int64_t block = 0;
  std::array<std::int64_t, 4> predictors{};
  for (Piece& piece : pieces) {
    piece.firstBlock = block;
    piece.predictors = predictors;
    block += static_cast<std::int64_t>(piece.to - piece.from);
    for (std::size_t c = 0; c < predictors.size(); ++c) {
      predictors[c] += piece.sums[c];
    }
  }
  return pool.Run(count, [&](int p) -> const char* {
    const Piece& piece = pieces[static_cast<std::size_t>(p)];
    BlockCursor cursor(plan, piece.firstBlock);
    std::array<std::int64_t, 4> predictor = piece.predictors;
    for (std::size_t r = piece.from; r < piece.to; ++r, cursor.Advance()) {
      const Record& record = piece.chunk->records[r];
      if (record.j != cursor.j) {
        return "a chunk does not synchronise";
      }
      const BlockPlace& place = cursor.place();
      std::int64_t& dc = predictor[static_cast<std::size_t>(place.component)];
      dc += record.difference;
      if (std::abs(dc) > kMaxDc) {
        return "a DC coefficient beyond 16 bits";
      }
      if (!plan.writers[static_cast<std::size_t>(place.component)].Put(
              cursor.bx(), cursor.by(), static_cast<int>(dc),
              place.keeps ? piece.chunk->Kept(record.kept) : nullptr)) {
        return kBeyondIdct;
      }
    }
    return nullptr;
  });
}

// --- scans --------------------------------------------------------------------------------------

const char* Intervals(const ScanPlan& plan, const JpegScan& scan, const PlainScanData& plain,
                      std::int64_t& perInterval) {
  perInterval = scan.restartInterval == 0 ? plan.mcus : scan.restartInterval;
  const std::int64_t intervals = (plan.mcus + perInterval - 1) / perInterval;
  return static_cast<std::int64_t>(plain.segmentStarts.size()) == intervals
             ? nullptr
             : "restart markers do not match the restart interval";
}

std::size_t SegmentEnd(const PlainScanData& plain, std::size_t s) {
  return s + 1 < plain.segmentStarts.size() ? plain.segmentStarts[s + 1] : plain.bytes.size();
}

const char* DecodeSequentialScan(const PlainScanData& plain, const JpegLayout& layout,
                                 const JpegScan& scan, TaskPool& pool,
                                 std::vector<SamplePlane>& planes) {
  const ScanPlan plan = Plan(layout, scan, planes);
  std::int64_t perInterval = 0;
  if (const char* why = Intervals(plan, scan, plain, perInterval)) {
    return why;
  }
  const auto intervals = static_cast<int>(plain.segmentStarts.size());
  if (intervals == 1 && pool.threads() > 1) {
    const auto chunks = static_cast<int>(std::min<std::size_t>(
        static_cast<std::size_t>(pool.threads()), plain.bytes.size() / pool.grainBytes()));
    if (chunks > 1) {
      return DecodeSpeculatively(plain, chunks, pool, plan);
    }
  }
  return pool.Run(intervals, [&](int s) {
    const auto at = static_cast<std::size_t>(s);
    const std::int64_t first = s * perInterval;
    return DecodeRun(plain, plain.segmentStarts[at], SegmentEnd(plain, at), first,
                     std::min(perInterval, plan.mcus - first), plan);
  });
}

// Each block's DC coefficient of a progressive frame, as its DC scans build it up.
struct DcGrid {
  int wide = 0;  // blocks, counting an interleaved scan's padding blocks
  int high = 0;
  std::vector<std::int32_t> dc;
  // For a component whose 2x2 IDCT reads AC bands: every block's 64 coefficients in natural
  // order (the DC unused), as its AC scans build them up. Refinements need all of them.
  std::vector<std::int16_t> ac;
};

// One block of an AC first scan (Ah = 0) as libjpeg-turbo decodes it. A run that passes the
// band's end, which it would write past the band, is refused.
bool DecodeAcFirst(BitReader& in, const HuffmanDecoder& ac, const JpegScan& scan, int& eobRun,
                   std::int16_t* block) {
  if (eobRun > 0) {
    --eobRun;
    return true;
  }
  for (int k = scan.ss; k <= scan.se; ++k) {
    if (in.bits() < 32) {
      in.Refill();
    }
    const int symbol = ac.Symbol(in);
    if (symbol < 0) {
      return false;
    }
    const int run = symbol >> 4;
    const int size = symbol & 15;
    if (size != 0) {
      k += run;
      if (k > scan.se) {
        return false;
      }
      const int value = Extend(in.Take(size), size);
      block[kZigzagToNatural[static_cast<std::size_t>(k)]] =
          static_cast<std::int16_t>(static_cast<unsigned>(value) << scan.al);
    } else if (run == 15) {
      k += 15;
    } else {
      eobRun = 1 << run;
      if (run != 0) {
        eobRun += static_cast<int>(in.Take(run));
      }
      --eobRun;
      break;
    }
  }
  return true;
}

// One block of an AC refinement scan (Ah > 0) as libjpeg-turbo decodes it. A new coefficient of
// a size other than 1, or one placed past the band's end, is refused: libjpeg-turbo would warn
// and go on.
bool DecodeAcRefinement(BitReader& in, const HuffmanDecoder& ac, const JpegScan& scan, int& eobRun,
                        std::int16_t* block) {
  const int plusOne = 1 << scan.al;
  const int minusOne = -plusOne;
  // A correction bit for a coefficient that is already nonzero.
  const auto correct = [&](std::int16_t& coefficient) {
    if (in.bits() < 8) {
      in.Refill();
    }
    if (in.Take(1) != 0 && (coefficient & plusOne) == 0) {
      coefficient =
          static_cast<std::int16_t>(coefficient + (coefficient >= 0 ? plusOne : minusOne));
    }
  };
  int k = scan.ss;
  if (eobRun == 0) {
    for (; k <= scan.se; ++k) {
      if (in.bits() < 32) {
        in.Refill();
      }
      const int symbol = ac.Symbol(in);
      if (symbol < 0) {
        return false;
      }
      int run = symbol >> 4;
      const int size = symbol & 15;
      int value = 0;
      if (size != 0) {
        if (size != 1) {
          return false;
        }
        value = in.Take(1) != 0 ? plusOne : minusOne;
      } else if (run != 15) {
        eobRun = 1 << run;
        if (run != 0) {
          eobRun += static_cast<int>(in.Take(run));
        }
        break;
      }
      do {
        std::int16_t& coefficient = block[kZigzagToNatural[static_cast<std::size_t>(k)]];
        if (coefficient != 0) {
          correct(coefficient);
        } else if (--run < 0) {
          break;
        }
        ++k;
      } while (k <= scan.se);
      if (value != 0) {
        if (k > scan.se) {
          return false;
        }
        block[kZigzagToNatural[static_cast<std::size_t>(k)]] = static_cast<std::int16_t>(value);
      }
    }
  }
  if (eobRun > 0) {
    for (; k <= scan.se; ++k) {
      std::int16_t& coefficient = block[kZigzagToNatural[static_cast<std::size_t>(k)]];
      if (coefficient != 0) {
        correct(coefficient);
      }
    }
    --eobRun;
  }
  return true;
}

// An AC scan of one component whose AC coefficients are kept; its MCUs are single blocks.
const char* DecodeProgressiveAcScan(const PlainScanData& plain, const JpegLayout& layout,
                                    const JpegScan& scan, DcGrid& grid) {
  const JpegComponent& c = layout.components[static_cast<std::size_t>(scan.components[0])];
  const HuffmanDecoder ac(layout.huffman[static_cast<std::size_t>(scan.acTable[0])]);
  const std::int64_t blocks = std::int64_t{c.blocksWide} * c.blocksHigh;
  const std::int64_t perInterval = scan.restartInterval == 0 ? blocks : scan.restartInterval;
  if (static_cast<std::int64_t>(plain.segmentStarts.size()) !=
      (blocks + perInterval - 1) / perInterval) {
    return "restart markers do not match the restart interval";
  }
  for (std::size_t s = 0; s < plain.segmentStarts.size(); ++s) {
    BitReader in(plain.bytes.data(), plain.segmentStarts[s], SegmentEnd(plain, s));
    int eobRun = 0;
    const std::int64_t first = static_cast<std::int64_t>(s) * perInterval;
    const std::int64_t end = std::min(first + perInterval, blocks);
    std::int64_t bx = first % c.blocksWide;
    std::int64_t by = first / c.blocksWide;
    for (std::int64_t b = first; b < end; ++b) {
      std::int16_t* block =
          grid.ac.data() + (static_cast<std::size_t>(by) * static_cast<std::size_t>(grid.wide) +
                            static_cast<std::size_t>(bx)) *
                               64;
      const bool decoded = scan.ah == 0 ? DecodeAcFirst(in, ac, scan, eobRun, block)
                                        : DecodeAcRefinement(in, ac, scan, eobRun, block);
      if (!decoded) {
        return "a block does not decode";
      }
      if (++bx == c.blocksWide) {
        bx = 0;
        ++by;
      }
    }
    if (!EndsCleanly(in)) {
      return "a scan's data does not end with its last block";
    }
  }
  return nullptr;
}

const char* DecodeProgressiveDcScan(const PlainScanData& plain, const JpegLayout& layout,
                                    const JpegScan& scan, std::vector<SamplePlane>& planes,
                                    std::vector<DcGrid>& grids) {
  const ScanPlan plan = Plan(layout, scan, planes);
  std::int64_t perInterval = 0;
  if (const char* why = Intervals(plan, scan, plain, perInterval)) {
    return why;
  }
  const auto perMcu = static_cast<std::int64_t>(plan.mcu.size());
  for (std::size_t s = 0; s < plain.segmentStarts.size(); ++s) {
    BitReader in(plain.bytes.data(), plain.segmentStarts[s], SegmentEnd(plain, s));
    std::array<int, 4> predictor{};
    const std::int64_t first = static_cast<std::int64_t>(s) * perInterval;
    const std::int64_t end = std::min(first + perInterval, plan.mcus);
    BlockCursor cursor(plan, first * perMcu);
    for (std::int64_t b = first * perMcu; b < end * perMcu; ++b, cursor.Advance()) {
      const BlockPlace& place = cursor.place();
      DcGrid& grid = grids[static_cast<std::size_t>(place.component)];
      std::int32_t& coefficient =
          grid.dc[static_cast<std::size_t>(cursor.by()) * static_cast<std::size_t>(grid.wide) +
                  static_cast<std::size_t>(cursor.bx())];
      if (scan.ah == 0) {
        int difference = 0;
        if (!DecodeDcDifference(in, *place.dc, difference)) {
          return "a block does not decode";
        }
        int& dc = predictor[static_cast<std::size_t>(place.component)];
        dc += difference;
        if (std::abs(dc) > (kMaxDc >> scan.al)) {
          return "a DC coefficient beyond 16 bits";
        }
        coefficient = dc * (1 << scan.al);
      } else {
        if (in.bits() < 8) {
          in.Refill();
        }
        if (in.Take(1) != 0) {
          coefficient |= 1 << scan.al;
        }
      }
    }
    if (!EndsCleanly(in)) {
      return "a scan's data does not end with its last block";
    }
  }
  return nullptr;
}

const char* DecodeProgressive(std::span<const std::uint8_t> file, const JpegLayout& layout,
                              TaskPool& pool, std::vector<SamplePlane>& planes) {
  std::vector<DcGrid> grids(layout.components.size());
  for (std::size_t c = 0; c < grids.size(); ++c) {
    const JpegComponent& component = layout.components[c];
    grids[c].wide =
        layout.components.size() == 1 ? component.blocksWide : layout.mcusWide * component.h;
    grids[c].high =
        layout.components.size() == 1 ? component.blocksHigh : layout.mcusHigh * component.v;
    grids[c].dc.assign(
        static_cast<std::size_t>(grids[c].wide) * static_cast<std::size_t>(grids[c].high), 0);
  }
  for (const JpegScan& scan : layout.scans) {
    if (scan.ss != 0 && planes[static_cast<std::size_t>(scan.components[0])].size == 1) {
      // An AC band, which a 1x1 IDCT does not read. Its restart markers must still be as
      // libjpeg-turbo expects them, lest it resynchronise into the scans that follow.
      const JpegComponent& c = layout.components[static_cast<std::size_t>(scan.components[0])];
      const std::int64_t blocks = std::int64_t{c.blocksWide} * c.blocksHigh;
      if (scan.restartInterval != 0 &&
          scan.restartMarkers != (blocks + scan.restartInterval - 1) / scan.restartInterval - 1) {
        return "restart markers do not match the restart interval";
      }
    }
  }
  // The AC scans of components with a 2x2 IDCT, one task per component, each in scan order,
  // beside the DC scans on this thread.
  std::vector<std::size_t> acComponents;
  for (std::size_t c = 0; c < grids.size(); ++c) {
    if (planes[c].size == 2) {
      acComponents.push_back(c);
    }
  }
  const auto decodeAcBands = [&](int task) -> const char* {
    const std::size_t c = acComponents[static_cast<std::size_t>(task)];
    DcGrid& grid = grids[c];
    grid.ac.assign(static_cast<std::size_t>(grid.wide) * static_cast<std::size_t>(grid.high) * 64,
                   0);
    PlainScanData plain;
    for (const JpegScan& scan : layout.scans) {
      if (scan.ss == 0 || static_cast<std::size_t>(scan.components[0]) != c) {
        continue;
      }
      if (!Destuff(file.subspan(scan.dataBegin, scan.dataEnd - scan.dataBegin), nullptr, plain)) {
        return "restart markers out of order";
      }
      if (const char* why = DecodeProgressiveAcScan(plain, layout, scan, grid)) {
        return why;
      }
    }
    return nullptr;
  };
  const auto decodeDc = [&]() -> const char* {
    PlainScanData plain;
    for (const JpegScan& scan : layout.scans) {
      if (scan.ss != 0) {
        continue;
      }
      if (!Destuff(file.subspan(scan.dataBegin, scan.dataEnd - scan.dataBegin), nullptr, plain)) {
        return "restart markers out of order";
      }
      if (const char* why = DecodeProgressiveDcScan(plain, layout, scan, planes, grids)) {
        return why;
      }
    }
    return nullptr;
  };
  const auto tasks = static_cast<int>(acComponents.size()) + 1;
  if (const char* why = pool.Run(
          tasks, [&](int task) { return task + 1 == tasks ? decodeDc() : decodeAcBands(task); })) {
    return why;
  }
  // Every block's coefficients are complete: the reduced IDCT, by rows of blocks.
  for (std::size_t c = 0; c < grids.size(); ++c) {
    const auto& quant = layout.quant[static_cast<std::size_t>(layout.components[c].quantTable)];
    const PlaneWriter writer{&planes[c], quant[0], QuantFor2x2(quant)};
    if (const char* why = pool.Run(planes[c].neededHigh, [&](int by) -> const char* {
          for (int bx = 0; bx < planes[c].neededWide; ++bx) {
            const std::int32_t dc =
                grids[c].dc[static_cast<std::size_t>(by) * static_cast<std::size_t>(grids[c].wide) +
                            static_cast<std::size_t>(bx)];
            std::array<std::int16_t, kKeptCoefficients> kept{};
            if (planes[c].size == 2) {
              const std::int16_t* block =
                  grids[c].ac.data() +
                  (static_cast<std::size_t>(by) * static_cast<std::size_t>(grids[c].wide) +
                   static_cast<std::size_t>(bx)) *
                      64;
              for (std::size_t i = 0; i < kept.size(); ++i) {
                kept[i] = block[kKeptNatural[i]];
              }
            }
            if (!writer.Put(bx, by, dc, kept.data())) {
              return kBeyondIdct;
            }
          }
          return nullptr;
        })) {
      return why;
    }
  }
  return nullptr;
}

}  // namespace

const char* DecodeScans(std::span<const std::uint8_t> file, const JpegLayout& layout,
                        TaskPool& pool, std::vector<SamplePlane>& planes) {
  for (std::size_t c = 0; c < planes.size(); ++c) {
    const JpegComponent& component = layout.components[c];
    SamplePlane& plane = planes[c];
    const int wide =
        layout.components.size() == 1 ? component.blocksWide : layout.mcusWide * component.h;
    const int high =
        layout.components.size() == 1 ? component.blocksHigh : layout.mcusHigh * component.v;
    if (plane.neededWide > wide || plane.neededHigh > high) {
      return "a component has fewer blocks than the picture needs";
    }
    // Every sample is written before it is read: each needed block is placed once.
    plane.samples.resize(static_cast<std::size_t>(plane.stride()) *
                         static_cast<std::size_t>(plane.neededHigh * plane.size));
  }
  if (layout.progressive) {
    return DecodeProgressive(file, layout, pool, planes);
  }
  PlainScanData plain;
  const JpegScan& scan = layout.scans.front();  // the layout allows one sequential scan
  if (!Destuff(file.subspan(scan.dataBegin, scan.dataEnd - scan.dataBegin), &pool, plain)) {
    return "restart markers out of order";
  }
  return DecodeSequentialScan(plain, layout, scan, pool, planes);
}

}  // namespace imaging::detail
