#include "imaging/jpeg_dc_scans.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "imaging/jpeg_entropy.h"

namespace imaging::detail {

namespace {

// libjpeg-turbo keeps coefficients as 16-bit numbers; a DC beyond them is no photo, and is left
// to it rather than matched through its wrap-around.
constexpr int kMaxDc = 32767;

struct BlockPlace {
  int component = 0;
  int dx = 0;
  int dy = 0;
};

struct ScanPlan {
  std::vector<BlockPlace> mcu;  // the blocks of one MCU, in decoding order
  bool interleaved = false;
  std::int64_t mcusWide = 0;
  std::int64_t mcus = 0;
  std::vector<std::unique_ptr<HuffmanDecoder>> decoders;
  std::vector<const HuffmanDecoder*> dc;  // per block of the MCU
  std::vector<const HuffmanDecoder*> ac;
  std::vector<bool> keeps;
};

const HuffmanDecoder* DecoderFor(const JpegLayout& layout, int table, ScanPlan& plan) {
  if (table < 0) {
    return nullptr;
  }
  plan.decoders.push_back(
      std::make_unique<HuffmanDecoder>(layout.huffman[static_cast<std::size_t>(table)]));
  return plan.decoders.back().get();
}

ScanPlan Plan(const JpegLayout& layout, const JpegScan& scan) {
  ScanPlan plan;
  plan.interleaved = scan.components.size() > 1;
  if (plan.interleaved) {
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
    const int h = plan.interleaved ? c.h : 1;
    const int v = plan.interleaved ? c.v : 1;
    for (int dy = 0; dy < v; ++dy) {
      for (int dx = 0; dx < h; ++dx) {
        plan.mcu.push_back({index, dx, dy});
        plan.dc.push_back(dc);
        plan.ac.push_back(ac);
        plan.keeps.push_back(c.idctSize == 2);
      }
    }
  }
  return plan;
}

std::size_t GridIndex(const JpegLayout& layout, const ScanPlan& plan,
                      const std::vector<CoefficientGrid>& grids, std::int64_t mcu, int j) {
  const BlockPlace& place = plan.mcu[static_cast<std::size_t>(j)];
  const auto& grid = grids[static_cast<std::size_t>(place.component)];
  const std::int64_t mx = mcu % plan.mcusWide;
  const std::int64_t my = mcu / plan.mcusWide;
  if (!plan.interleaved) {
    return static_cast<std::size_t>(my * grid.wide + mx);
  }
  const JpegComponent& c = layout.components[static_cast<std::size_t>(place.component)];
  return static_cast<std::size_t>((my * c.v + place.dy) * grid.wide + mx * c.h + place.dx);
}

// A run of MCUs ends where its bytes do, but for the padding bits of its last byte.
bool EndsCleanly(const BitReader& in) {
  return !in.Overran() && std::uint64_t{in.end()} * 8 - in.Position() < 8;
}

// Runs task(0) to task(count - 1) on up to `threads` threads, this one among them. The first
// task's refusal (or an exception) is the answer; the remaining tasks are then skipped.
template <class Task>
const char* RunTasks(int count, int threads, Task&& task) {
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  const char* reason = nullptr;
  std::mutex reasonMutex;
  const auto fail = [&](const char* why) {
    std::lock_guard lock(reasonMutex);
    if (reason == nullptr) {
      reason = why;
    }
    failed = true;
  };
  const auto work = [&] {
    try {
      for (int i = next++; i < count && !failed; i = next++) {
        if (const char* why = task(i)) {
          fail(why);
        }
      }
    } catch (const std::bad_alloc&) {
      fail("out of memory");
    } catch (const std::exception&) {
      fail("a worker failed");
    }
  };
  std::vector<std::thread> pool;
  try {
    for (int t = 1; t < std::min(threads, count); ++t) {
      pool.emplace_back(work);
    }
  } catch (const std::system_error&) {
    // Fewer threads than asked for: the ones made, and this one, do all the tasks.
  }
  work();
  for (std::thread& thread : pool) {
    thread.join();
  }
  return reason;
}

// MCUs [first, first + count) of a sequential scan from the start of a restart interval.
const char* DecodeRun(const PlainScanData& plain, std::size_t begin, std::size_t end,
                      std::int64_t first, std::int64_t count, const JpegLayout& layout,
                      const ScanPlan& plan, std::vector<CoefficientGrid>& grids) {
  BitReader in(plain.bytes.data(), begin, end);
  std::array<int, 4> predictor{};
  const int perMcu = static_cast<int>(plan.mcu.size());
  for (std::int64_t m = first; m < first + count; ++m) {
    for (int j = 0; j < perMcu; ++j) {
      const int component = plan.mcu[static_cast<std::size_t>(j)].component;
      auto& grid = grids[static_cast<std::size_t>(component)];
      const std::size_t at = GridIndex(layout, plan, grids, m, j);
      std::int16_t* kept = plan.keeps[static_cast<std::size_t>(j)]
                               ? grid.kept.data() + at * kKeptCoefficients
                               : nullptr;
      int difference = 0;
      if (!DecodeSequentialBlock(in, *plan.dc[static_cast<std::size_t>(j)],
                                 *plan.ac[static_cast<std::size_t>(j)], difference, kept)) {
        return "a block does not decode";
      }
      int& dc = predictor[static_cast<std::size_t>(component)];
      dc += difference;
      if (std::abs(dc) > kMaxDc) {
        return "a DC coefficient beyond 16 bits";
      }
      grid.dc[at] = dc;
    }
  }
  return EndsCleanly(in) ? nullptr : "a scan's data does not end with its last block";
}

// --- speculative decoding of one restart interval in chunks ------------------------------------

enum : std::uint8_t { kAfterGuess = 1, kChunkEnd = 2 };

struct Record {
  std::uint64_t position;  // of the block's first bit
  std::int32_t difference;
  std::uint32_t kept;  // index of its kept coefficients in Chunk::kept
  std::uint8_t j;      // place in the MCU
  std::uint8_t flags;
};

struct Chunk {
  std::vector<Record> records;  // the last one marks where the chunk stopped
  std::vector<std::int16_t> kept;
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
  out.records.reserve(static_cast<std::size_t>((limit - begin) / 16));
  BitReader in = ReaderAt(plain, begin);
  int j = 0;
  std::uint8_t flags = 0;
  std::array<std::int16_t, kKeptCoefficients> kept{};
  for (;;) {
    const std::uint64_t position = in.Position();
    if (position >= limit) {
      out.records.push_back({position, 0, 0, static_cast<std::uint8_t>(j),
                             static_cast<std::uint8_t>(flags | kChunkEnd)});
      return;
    }
    const bool keeps = plan.keeps[static_cast<std::size_t>(j)];
    int difference = 0;
    const bool decoded = DecodeSequentialBlock(in, *plan.dc[static_cast<std::size_t>(j)],
                                               *plan.ac[static_cast<std::size_t>(j)], difference,
                                               keeps ? kept.data() : nullptr);
    if (decoded && in.Overran()) {
      out.records.push_back({position, 0, 0, static_cast<std::uint8_t>(j),
                             static_cast<std::uint8_t>(flags | kChunkEnd)});
      return;
    }
    if (!decoded) {
      in = ReaderAt(plain, position + 1);
      j = 0;
      flags = kAfterGuess;
      continue;
    }
    Record record{position, difference, 0, static_cast<std::uint8_t>(j), flags};
    if (keeps) {
      record.kept = static_cast<std::uint32_t>(out.kept.size() / kKeptCoefficients);
      out.kept.insert(out.kept.end(), kept.begin(), kept.end());
    }
    out.records.push_back(record);
    flags = 0;
    j = j + 1 == perMcu ? 0 : j + 1;
  }
}

const char* DecodeSpeculatively(const PlainScanData& plain, int chunks, int threads,
                                const JpegLayout& layout, const ScanPlan& plan,
                                std::vector<CoefficientGrid>& grids) {
  const std::uint64_t totalBits = std::uint64_t{plain.bytes.size()} * 8;
  std::vector<std::uint64_t> starts(static_cast<std::size_t>(chunks) + 1);
  for (int w = 0; w <= chunks; ++w) {
    starts[static_cast<std::size_t>(w)] =
        plain.bytes.size() * static_cast<std::size_t>(w) / static_cast<std::size_t>(chunks) * 8;
  }
  std::vector<Chunk> decoded(static_cast<std::size_t>(chunks));
  if (const char* why = RunTasks(chunks, threads, [&](int w) -> const char* {
        const auto at = static_cast<std::size_t>(w);
        DecodeChunk(plain, starts[at], w + 1 == chunks ? totalBits : starts[at + 1], plan,
                    decoded[at]);
        return nullptr;
      })) {
    return why;
  }

  // Each chunk is used from the first block where the true decode (the previous chunks' and
  // what is decoded here to bridge the gap) arrives at the same bit in the same MCU place.
  const int perMcu = static_cast<int>(plan.mcu.size());
  const std::int64_t totalBlocks = plan.mcus * perMcu;
  struct Piece {
    const Chunk* chunk;
    std::size_t from;
    std::size_t to;
  };
  std::vector<Piece> pieces;
  std::vector<Chunk> bridges(static_cast<std::size_t>(chunks));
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
      std::array<std::int16_t, kKeptCoefficients> kept{};
      while (!synchronised()) {
        if (e >= records.size()) {
          return "a chunk does not synchronise";
        }
        const bool keeps = plan.keeps[static_cast<std::size_t>(trueJ)];
        int difference = 0;
        if (!DecodeSequentialBlock(in, *plan.dc[static_cast<std::size_t>(trueJ)],
                                   *plan.ac[static_cast<std::size_t>(trueJ)], difference,
                                   keeps ? kept.data() : nullptr) ||
            in.Overran()) {
          return "a block does not decode";
        }
        Record record{truePosition, difference, 0, static_cast<std::uint8_t>(trueJ), 0};
        if (keeps) {
          record.kept = static_cast<std::uint32_t>(bridge.kept.size() / kKeptCoefficients);
          bridge.kept.insert(bridge.kept.end(), kept.begin(), kept.end());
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
      pieces.push_back({&bridge, 0, bridge.records.size()});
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
      BitReader in = ReaderAt(plain, final.position);
      std::array<std::int16_t, kKeptCoefficients> kept{};
      int difference = 0;
      if (!DecodeSequentialBlock(in, *plan.dc[final.j], *plan.ac[final.j], difference,
                                 kept.data())) {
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

  std::array<int, 4> predictor{};
  std::int64_t block = 0;
  for (const Piece& piece : pieces) {
    for (std::size_t r = piece.from; r < piece.to; ++r, ++block) {
      const Record& record = piece.chunk->records[r];
      const std::int64_t mcu = block / perMcu;
      const int j = static_cast<int>(block % perMcu);
      if (record.j != j) {
        return "a chunk does not synchronise";
      }
      const int component = plan.mcu[static_cast<std::size_t>(j)].component;
      auto& grid = grids[static_cast<std::size_t>(component)];
      const std::size_t at = GridIndex(layout, plan, grids, mcu, j);
      int& dc = predictor[static_cast<std::size_t>(component)];
      dc += record.difference;
      if (std::abs(dc) > kMaxDc) {
        return "a DC coefficient beyond 16 bits";
      }
      grid.dc[at] = dc;
      if (plan.keeps[static_cast<std::size_t>(j)]) {
        std::copy_n(piece.chunk->kept.data() + std::size_t{record.kept} * kKeptCoefficients,
                    kKeptCoefficients, grid.kept.data() + at * kKeptCoefficients);
      }
    }
  }
  return nullptr;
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
                                 const JpegScan& scan, int threads, std::size_t minChunkBytes,
                                 std::vector<CoefficientGrid>& grids) {
  const ScanPlan plan = Plan(layout, scan);
  std::int64_t perInterval = 0;
  if (const char* why = Intervals(plan, scan, plain, perInterval)) {
    return why;
  }
  const auto intervals = static_cast<int>(plain.segmentStarts.size());
  if (intervals == 1 && threads > 1) {
    const auto chunks = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(threads),
                                                               plain.bytes.size() / minChunkBytes));
    if (chunks > 1) {
      return DecodeSpeculatively(plain, chunks, threads, layout, plan, grids);
    }
  }
  return RunTasks(intervals, threads, [&](int s) {
    const auto at = static_cast<std::size_t>(s);
    const std::int64_t first = s * perInterval;
    return DecodeRun(plain, plain.segmentStarts[at], SegmentEnd(plain, at), first,
                     std::min(perInterval, plan.mcus - first), layout, plan, grids);
  });
}

const char* DecodeProgressiveDcScan(const PlainScanData& plain, const JpegLayout& layout,
                                    const JpegScan& scan, std::vector<CoefficientGrid>& grids) {
  const ScanPlan plan = Plan(layout, scan);
  std::int64_t perInterval = 0;
  if (const char* why = Intervals(plan, scan, plain, perInterval)) {
    return why;
  }
  const int perMcu = static_cast<int>(plan.mcu.size());
  for (std::size_t s = 0; s < plain.segmentStarts.size(); ++s) {
    BitReader in(plain.bytes.data(), plain.segmentStarts[s], SegmentEnd(plain, s));
    std::array<int, 4> predictor{};
    const std::int64_t first = static_cast<std::int64_t>(s) * perInterval;
    const std::int64_t end = std::min(first + perInterval, plan.mcus);
    for (std::int64_t m = first; m < end; ++m) {
      for (int j = 0; j < perMcu; ++j) {
        const int component = plan.mcu[static_cast<std::size_t>(j)].component;
        std::int32_t& coefficient =
            grids[static_cast<std::size_t>(component)].dc[GridIndex(layout, plan, grids, m, j)];
        if (scan.ah == 0) {
          int difference = 0;
          if (!DecodeDcDifference(in, *plan.dc[static_cast<std::size_t>(j)], difference)) {
            return "a block does not decode";
          }
          int& dc = predictor[static_cast<std::size_t>(component)];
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
    }
    if (!EndsCleanly(in)) {
      return "a scan's data does not end with its last block";
    }
  }
  return nullptr;
}

}  // namespace

const char* DecodeScans(std::span<const std::uint8_t> file, const JpegLayout& layout, int threads,
                        std::size_t minChunkBytes, std::vector<CoefficientGrid>& grids) {
  grids.assign(layout.components.size(), {});
  for (std::size_t c = 0; c < grids.size(); ++c) {
    const JpegComponent& component = layout.components[c];
    CoefficientGrid& grid = grids[c];
    grid.wide =
        layout.components.size() == 1 ? component.blocksWide : layout.mcusWide * component.h;
    grid.high =
        layout.components.size() == 1 ? component.blocksHigh : layout.mcusHigh * component.v;
    const auto blocks = static_cast<std::size_t>(grid.wide) * static_cast<std::size_t>(grid.high);
    grid.dc.assign(blocks, 0);
    if (component.idctSize == 2) {
      grid.kept.assign(blocks * kKeptCoefficients, 0);
    }
  }
  PlainScanData plain;
  for (const JpegScan& scan : layout.scans) {
    const bool needed = !layout.progressive || scan.ss == 0;
    if (!needed) {
      // An AC band, which a 1x1 IDCT does not read. Its restart markers must still be as
      // libjpeg-turbo expects them, lest it resynchronise into the scans that follow.
      const JpegComponent& c = layout.components[static_cast<std::size_t>(scan.components[0])];
      const std::int64_t blocks = std::int64_t{c.blocksWide} * c.blocksHigh;
      if (scan.restartInterval != 0 &&
          scan.restartMarkers != (blocks + scan.restartInterval - 1) / scan.restartInterval - 1) {
        return "restart markers do not match the restart interval";
      }
      continue;
    }
    if (!Destuff(file.subspan(scan.dataBegin, scan.dataEnd - scan.dataBegin), plain)) {
      return "restart markers out of order";
    }
    const char* why = layout.progressive ? DecodeProgressiveDcScan(plain, layout, scan, grids)
                                         : DecodeSequentialScan(plain, layout, scan, threads,
                                                                minChunkBytes, grids);
    if (why != nullptr) {
      return why;
    }
  }
  return nullptr;
}

}  // namespace imaging::detail
