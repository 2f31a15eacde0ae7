// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Huffman decoding of JPEG entropy-coded data for the preview decoder: destuffing into plain
// bytes, a bit reader over them, and the decoding of one block, which yields its DC difference
// and only skips the AC coefficients, keeping the few that a 2x2 reduced IDCT reads.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "imaging/preview/jpeg_layout.h"
#include "imaging/preview/task_pool.h"

namespace imaging::detail {

// Natural positions (row * 8 + column) of the AC coefficients libjpeg-turbo's 2x2 IDCT reads:
// rows and columns 0, 1, 3, 5 and 7, less the DC.
inline constexpr int kKeptCoefficients = 24;
extern const std::array<std::uint8_t, kKeptCoefficients> kKeptNatural;

// The entropy-coded bytes of one scan with the stuffed zero bytes and RST markers taken out.
struct PlainScanData {
  std::unique_ptr<std::uint8_t[]> storage;
  std::size_t capacity = 0;
  std::span<const std::uint8_t> bytes;
  std::vector<std::size_t> segmentStarts;  // offsets of each restart interval's first byte
};
// False when the RST markers do not count 0 to 7 in turn. Large scans are destuffed in ranges on
// the pool's threads, if one is given (none from within a pool's task).
bool Destuff(std::span<const std::uint8_t> stuffed, TaskPool* pool, PlainScanData& out);

class BitReader {
 public:
  // Reads bytes [begin, end) of `data`, then zeros; `startBit` (0 to 7) bits are skipped.
  BitReader(const std::uint8_t* data, std::size_t begin, std::size_t end, int startBit = 0)
      : data_(data), next_(begin), end_(end) {
    Refill();
    Consume(startBit);
  }

  // Leaves at least 56 bits in the buffer.
  void Refill() {
    if (next_ + 8 <= end_) {
      std::uint64_t word;
      std::memcpy(&word, data_ + next_, 8);
      buffer_ |= __builtin_bswap64(word) >> bits_;
      const int take = (63 - bits_) >> 3;
      next_ += static_cast<std::size_t>(take);
      bits_ += take * 8;
      return;
    }
    while (bits_ <= 56) {
      const std::uint64_t byte = next_ < end_ ? data_[next_] : 0;
      ++next_;
      buffer_ |= byte << (56 - bits_);
      bits_ += 8;
    }
  }
  int bits() const { return bits_; }
  std::uint32_t Peek(int n) const { return static_cast<std::uint32_t>(buffer_ >> (64 - n)); }
  void Consume(int n) {
    buffer_ <<= n;
    bits_ -= n;
  }
  // 0 to 16 bits; the buffer must hold them.
  std::uint32_t Take(int n) {
    if (n == 0) {
      return 0;
    }
    const std::uint32_t value = Peek(n);
    Consume(n);
    return value;
  }
  // Bits read from the start of `data`.
  std::uint64_t Position() const { return std::uint64_t{next_} * 8 - static_cast<unsigned>(bits_); }
  // Whether the reader went past `end` into the zeros behind it.
  bool Overran() const { return Position() > std::uint64_t{end_} * 8; }
  std::size_t end() const { return end_; }

 private:
  const std::uint8_t* data_;
  std::size_t next_;
  std::size_t end_;
  std::uint64_t buffer_ = 0;
  int bits_ = 0;
};

inline constexpr int kLookupBits = 10;

class HuffmanDecoder {
 public:
  explicit HuffmanDecoder(const HuffmanTableData& table);

  // The next symbol, or -1 for a bit pattern that is no code. The reader holds >= 16 bits.
  int Symbol(BitReader& in) const {
    const std::uint16_t entry = symbolLookup_[in.Peek(kLookupBits)];
    if (entry != 0) {
      in.Consume(entry >> 8);
      return entry & 0xff;
    }
    return LongSymbol(in);
  }

  // An AC symbol with its extra bits when both fit the lookup: bits 0-4 the bits they take,
  // 5-8 the run, bit 9 set for an end of block, bits 16-31 the coefficient; 0 when they don't fit.
  std::int32_t AcLookup(const BitReader& in) const { return acLookup_[in.Peek(kLookupBits)]; }

  // The AC symbols with their extra bits that fit the lookup one after another, for a block
  // whose AC values are skipped: bits 0-4 the bits they take, 5-12 the coefficients they advance
  // (run + 1 each, 16 for a run of 16 zeros), bit 13 set when the last one ends the block; 0 when
  // the first does not fit.
  std::uint32_t SkipLookup(const BitReader& in) const { return skipLookup_[in.Peek(kLookupBits)]; }

 private:
  int LongSymbol(BitReader& in) const;

  std::array<std::uint16_t, 1 << kLookupBits> symbolLookup_{};
  std::array<std::int32_t, 1 << kLookupBits> acLookup_{};
  std::array<std::uint32_t, 1 << kLookupBits> skipLookup_{};
  std::array<std::int32_t, 18> maxCode_{};
  std::array<std::int32_t, 18> valueOffset_{};
  std::array<std::uint8_t, 256> symbols_{};
};

inline int Extend(std::uint32_t bits, int size) {
  return size == 0 ? 0
                   : (bits < (1u << (size - 1)) ? static_cast<int>(bits) - (1 << size) + 1
                                                : static_cast<int>(bits));
}

// A DC difference; false for no code.
inline bool DecodeDcDifference(BitReader& in, const HuffmanDecoder& dc, int& difference) {
  if (in.bits() < 32) {
    in.Refill();
  }
  const int size = dc.Symbol(in);
  if (size < 0) {
    return false;
  }
  difference = Extend(in.Take(size), size);  // the layout allows sizes up to 15 only
  return true;
}

// One block of a sequential scan. The AC coefficients are skipped; where `kept` is not null, the
// 24 that the 2x2 IDCT reads are written there (zero where absent). False for no code or for a
// run that goes past the 64th coefficient.
bool DecodeSequentialBlock(BitReader& in, const HuffmanDecoder& dc, const HuffmanDecoder& ac,
                           int& dcDifference, std::int16_t* kept);

}  // namespace imaging::detail
