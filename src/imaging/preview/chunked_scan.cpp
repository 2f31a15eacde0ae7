// SPDX-License-Identifier: GPL-2.0-or-later
// The speculative decode of one restart interval and the merge of its chunks; see
// chunked_scan.h. The interval-by-interval decode is in sequential_scan.cpp.
#include "imaging/preview/chunked_scan.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace imaging::detail {

namespace {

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
          break;  // the chunk never fell into step: the true decode goes on into the next one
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
      if (!synchronised()) {
        continue;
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

}  // namespace

const char* DecodeChunkedScan(const PlainScanData& plain, int chunks, TaskPool& pool,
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
  if (const char* why = pool.Run(count, [&](int p) -> const char* {
        Piece& piece = pieces[static_cast<std::size_t>(p)];
        for (std::size_t r = piece.from; r < piece.to; ++r) {
          const Record& record = piece.chunk->records[r];
          piece.sums[static_cast<std::size_t>(plan.mcu[record.j].component)] += record.difference;
        }
        return nullptr;
      })) {
    return why;
  }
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

}  // namespace imaging::detail
