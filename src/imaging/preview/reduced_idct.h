// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The reduced inverse DCTs of the preview decoder, matching libjpeg-turbo's: the 1x1 IDCT of a
// block's DC, and the 2x2 IDCT of the DC and the 24 AC coefficients it reads. Inline, for the
// per-block loops of the scan decoders (sequential_scan.cpp, chunked_scan.cpp,
// progressive_scans.cpp), which reach them through PlaneWriter in scan_plan.h.

#include <array>
#include <cstdint>

#include "imaging/preview/entropy.h"

namespace imaging::detail {

// libjpeg-turbo's post-IDCT range limit: the sample for a descaled value, wrapping as its table
// does (values are masked to 10 bits).
inline std::uint8_t IdctSample(int value) {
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

inline std::uint8_t Idct1x1(int coefficient, std::uint16_t quant) {
  const int dequantised = static_cast<std::int16_t>(coefficient) * static_cast<int>(quant);
  return IdctSample((dequantised + 4) >> 3);
}

inline bool FitsInt32(std::int64_t v) {
  return v >= INT32_MIN && v <= INT32_MAX;
}
inline bool FitsInt16(std::int64_t v) {
  return v >= INT16_MIN && v <= INT16_MAX;
}

inline std::int64_t Descale(std::int64_t v, int n) {
  return (v + (std::int64_t{1} << (n - 1))) >> n;
}

// The quantisation values of the 2x2 IDCT's inputs: rows and columns 0, 1, 3, 5 and 7.
using TwoByTwoQuant = std::array<std::array<std::int32_t, 5>, 5>;

inline TwoByTwoQuant QuantFor2x2(const std::array<std::uint16_t, 64>& quant) {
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
inline bool Idct2x2(int dc, const std::int16_t* kept, const TwoByTwoQuant& q, std::uint8_t* top,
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

}  // namespace imaging::detail
