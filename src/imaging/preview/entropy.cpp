// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/preview/entropy.h"
#include "imaging/jpeg_markers.h"

#include <algorithm>

namespace imaging::detail {

const std::array<std::uint8_t, kKeptCoefficients> kKeptNatural{
    1, 3, 5, 7, 8, 9, 11, 13, 15, 24, 25, 27, 29, 31, 40, 41, 43, 45, 47, 56, 57, 59, 61, 63};

namespace {

// Zigzag index to the slot of kKeptNatural, or -1.
const std::array<std::int8_t, 64> kKeptSlot = [] {
  std::array<std::int8_t, 64> slots{};
  slots.fill(-1);
  for (int k = 1; k < 64; ++k) {
    for (int s = 0; s < kKeptCoefficients; ++s) {
      if (kKeptNatural[static_cast<std::size_t>(s)] ==
          kZigzagToNatural[static_cast<std::size_t>(k)]) {
        slots[static_cast<std::size_t>(k)] = static_cast<std::int8_t>(s);
      }
    }
  }
  return slots;
}();

}  // namespace

namespace {

struct Restart {
  std::size_t plainOffset;  // of the interval it starts; within its range until the ranges meet
  int number;
};

// One range of the stuffed bytes. A pair whose 0xFF ends the range belongs to it; the next range
// then starts behind the pair's second byte.
struct DestuffRange {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t produced = 0;  // plain bytes it gives
  std::vector<Restart> restarts;
};

// Counts the plain bytes of a range (`to` null) or writes them to `to`, noting restart markers.
bool DestuffRangeInto(std::span<const std::uint8_t> stuffed, DestuffRange& range,
                      std::uint8_t* to) {
  const std::uint8_t* const base = stuffed.data();
  const std::uint8_t* in = base + range.begin;
  if (range.begin > 0 && base[range.begin - 1] == markers::kMarkerPrefix) {
    ++in;  // the second byte of a pair that the range before holds
  }
  const std::uint8_t* const end = base + range.end;
  std::size_t produced = 0;
  range.restarts.clear();
  while (in < end) {
    const auto* mark =
        static_cast<const std::uint8_t*>(std::memchr(in, markers::kMarkerPrefix, end - in));
    const std::uint8_t* runEnd = mark == nullptr ? end : mark;
    const auto run = static_cast<std::size_t>(runEnd - in);
    if (to != nullptr) {
      std::memcpy(to + produced, in, run);
    }
    produced += run;
    if (mark == nullptr) {
      break;
    }
    // The layout saw to it that an 0xFF inside the data is followed by 0x00 or an RST marker.
    if (mark + 1 >= base + stuffed.size()) {
      return false;
    }
    if (mark[1] == markers::kStuffedZero) {
      if (to != nullptr) {
        to[produced] = markers::kMarkerPrefix;  // F.1.2.3: the stuffed byte itself
      }
      ++produced;
    } else if (markers::IsRestart(mark[1])) {
      range.restarts.push_back({produced, markers::RestartNumber(mark[1])});
    } else {
      return false;
    }
    in = mark + 2;
  }
  range.produced = produced;
  return true;
}

}  // namespace

bool Destuff(std::span<const std::uint8_t> stuffed, TaskPool* pool, PlainScanData& out) {
  if (out.capacity < stuffed.size()) {
    // Written before it is read: no need to clear it first.
    out.storage = std::make_unique_for_overwrite<std::uint8_t[]>(stuffed.size());
    out.capacity = stuffed.size();
  }
  const std::size_t bytesPerRange = pool == nullptr ? stuffed.size() + 1 : pool->grainBytes() * 8;
  const auto count = static_cast<int>(
      std::clamp<std::size_t>(stuffed.size() / bytesPerRange, 1,
                              static_cast<std::size_t>(pool == nullptr ? 1 : pool->pieces())));
  std::vector<DestuffRange> ranges(static_cast<std::size_t>(count));
  for (std::size_t r = 0; r < ranges.size(); ++r) {
    ranges[r].begin = stuffed.size() * r / ranges.size();
    ranges[r].end = stuffed.size() * (r + 1) / ranges.size();
  }
  std::uint8_t* const plain = out.storage.get();
  if (count == 1) {
    if (!DestuffRangeInto(stuffed, ranges[0], plain)) {
      return false;
    }
  } else {
    if (pool->Run(count, [&](int r) -> const char* {
          return DestuffRangeInto(stuffed, ranges[static_cast<std::size_t>(r)], nullptr) ? nullptr
                                                                                         : "bad";
        }) != nullptr) {
      return false;
    }
    std::vector<std::size_t> offsets(ranges.size());
    for (std::size_t r = 1; r < ranges.size(); ++r) {
      offsets[r] = offsets[r - 1] + ranges[r - 1].produced;
    }
    if (pool->Run(count, [&](int r) -> const char* {
          const auto at = static_cast<std::size_t>(r);
          return DestuffRangeInto(stuffed, ranges[at], plain + offsets[at]) ? nullptr : "bad";
        }) != nullptr) {
      return false;
    }
    for (std::size_t r = 1; r < ranges.size(); ++r) {
      for (Restart& restart : ranges[r].restarts) {
        restart.plainOffset += offsets[r];
      }
      ranges[0].produced += ranges[r].produced;
    }
  }
  out.bytes = std::span<const std::uint8_t>(plain, ranges[0].produced);
  out.segmentStarts.assign(1, 0);
  int expected = 0;
  for (const DestuffRange& range : ranges) {
    for (const Restart& restart : range.restarts) {
      if (restart.number != expected) {
        return false;
      }
      expected = (expected + 1) & 7;
      out.segmentStarts.push_back(restart.plainOffset);
    }
  }
  return true;
}

HuffmanDecoder::HuffmanDecoder(const HuffmanTableData& table) {
  std::size_t index = 0;
  std::int32_t code = 0;
  for (int length = 1; length <= 16; ++length) {
    const int count = table.counts[static_cast<std::size_t>(length)];
    valueOffset_[static_cast<std::size_t>(length)] = static_cast<std::int32_t>(index) - code;
    for (int i = 0; i < count; ++i, ++index, ++code) {
      const std::uint8_t symbol = table.symbols[index];
      symbols_[index] = symbol;
      if (length <= kLookupBits) {
        const int shift = kLookupBits - length;
        for (int fill = 0; fill < (1 << shift); ++fill) {
          const std::size_t at = static_cast<std::size_t>((code << shift) | fill);
          symbolLookup_[at] = static_cast<std::uint16_t>(length << 8 | symbol);
          const int run = symbol >> 4;
          const int size = symbol & 15;
          if (size == 0) {
            // libjpeg-turbo ends the block on any zero size but the run of 16 zeros.
            acLookup_[at] = run == 15 ? (length | 15 << 5) : (length | 1 << 9);
          } else if (length + size <= kLookupBits) {
            const std::uint32_t extra =
                (static_cast<std::uint32_t>(at) >> (kLookupBits - length - size)) &
                ((1u << size) - 1);
            const std::int32_t value = Extend(extra, size);
            acLookup_[at] = (length + size) | run << 5 |
                            static_cast<std::int32_t>(static_cast<std::uint32_t>(value) << 16);
          }
        }
      }
    }
    maxCode_[static_cast<std::size_t>(length)] = count == 0 ? -1 : code - 1;
    code <<= 1;
  }
  maxCode_[17] = 0x7fffffff;
  constexpr std::uint32_t kWindow = (1u << kLookupBits) - 1;
  for (std::uint32_t pattern = 0; pattern <= kWindow; ++pattern) {
    int used = 0;
    std::uint32_t advance = 0;
    bool ends = false;
    while (used < kLookupBits && !ends) {
      // The bits behind `used` are unknown: a code counts only if it lies within the window.
      const std::uint16_t entry = symbolLookup_[(pattern << used) & kWindow];
      const int length = entry >> 8;
      const int run = (entry & 0xff) >> 4;
      const int size = entry & 15;
      if (entry == 0 || used + length + size > kLookupBits) {
        break;
      }
      used += length + size;
      if (size == 0 && run != 15) {
        ends = true;
      } else {
        advance += size == 0 ? 16 : static_cast<std::uint32_t>(run + 1);
      }
    }
    if (used > 0) {
      skipLookup_[pattern] =
          static_cast<std::uint32_t>(used) | advance << 5 | (ends ? 1u << 13 : 0);
    }
  }
}

int HuffmanDecoder::LongSymbol(BitReader& in) const {
  const std::int32_t window = static_cast<std::int32_t>(in.Peek(16));
  for (int length = kLookupBits + 1; length <= 16; ++length) {
    const std::int32_t code = window >> (16 - length);
    if (code <= maxCode_[static_cast<std::size_t>(length)]) {
      in.Consume(length);
      return symbols_[static_cast<std::size_t>(code +
                                               valueOffset_[static_cast<std::size_t>(length)])];
    }
  }
  return -1;
}

bool DecodeSequentialBlock(BitReader& in, const HuffmanDecoder& dc, const HuffmanDecoder& ac,
                           int& dcDifference, std::int16_t* kept) {
  if (!DecodeDcDifference(in, dc, dcDifference)) {
    return false;
  }
  if (kept != nullptr) {
    std::memset(kept, 0, sizeof(std::int16_t) * kKeptCoefficients);
  }
  int k = 1;
  while (k < 64) {
    if (in.bits() < 32) {
      in.Refill();
    }
    if (kept == nullptr) {
      // Several symbols in one step, unless the block might end among them without an end of
      // block, or a run might pass the 64th coefficient: those take the single steps below.
      const std::uint32_t skip = ac.SkipLookup(in);
      const int next = k + static_cast<int>((skip >> 5) & 255);
      const bool ends = (skip & (1u << 13)) != 0;
      if (skip != 0 && (next < 64 || (next == 64 && !ends))) {
        in.Consume(static_cast<int>(skip & 31));
        if (ends) {
          return true;
        }
        k = next;
        continue;
      }
    }
    const std::int32_t fast = ac.AcLookup(in);
    if (fast != 0) {
      in.Consume(fast & 31);
      if ((fast & (1 << 9)) != 0) {
        return true;
      }
      const int run = (fast >> 5) & 15;
      if ((fast >> 16) == 0) {
        // A run of 16 zeros: the only entry but the end of block that carries no coefficient.
        if (k + 15 > 63) {
          return false;
        }
        k += 16;
        continue;
      }
      k += run;
      if (k > 63) {
        return false;
      }
      if (kept != nullptr && kKeptSlot[static_cast<std::size_t>(k)] >= 0) {
        kept[kKeptSlot[static_cast<std::size_t>(k)]] = static_cast<std::int16_t>(fast >> 16);
      }
      ++k;
      continue;
    }
    const int symbol = ac.Symbol(in);
    if (symbol < 0) {
      return false;
    }
    const int run = symbol >> 4;
    const int size = symbol & 15;
    if (size == 0) {
      if (run != 15) {
        return true;
      }
      if (k + 15 > 63) {
        return false;
      }
      k += 16;
      continue;
    }
    k += run;
    if (k > 63) {
      return false;
    }
    const int value = Extend(in.Take(size), size);
    if (kept != nullptr && kKeptSlot[static_cast<std::size_t>(k)] >= 0) {
      kept[kKeptSlot[static_cast<std::size_t>(k)]] = static_cast<std::int16_t>(value);
    }
    ++k;
  }
  return true;
}

}  // namespace imaging::detail
