// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A count of a JPEG's markers, made before anything decodes it, that refuses files built to make
// libjpeg-turbo spend minutes or gigabytes: each scan of a progressive file costs a pass over the
// whole frame's coefficients however few bytes it holds, and a flood of markers costs work that
// no picture needs. It reads segment headers only and passes over entropy-coded data by searching
// for 0xFF, so it takes any coding (baseline, extended, progressive, lossless, arithmetic, 12-bit).

#include <cstdint>
#include <span>

#include "imaging/status.h"

namespace imaging::detail {

// Restart markers a scan may hold beyond one between each two of its restart intervals: some
// writers end a scan with one more, and a few stray ones do libjpeg-turbo no harm.
inline constexpr int kRestartSlack = 16;
// Table or interval segments beyond what redefining every table before every scan takes.
inline constexpr int kTableSlack = 32;

// Ok, or a refusal (StatusCode::Damaged) as soon as a count passes its bound; the figure is the
// count at that point, one past the bound.
// - Problem::TooManyScans: more than kMaxJpegScans SOS markers before EOI.
// - Problem::TooManyMarkers, "RST": a scan with more restart markers than its MCUs and the restart
//   interval in force make room for, plus kRestartSlack; or more than kRestartSlack outside scans.
//   The figure counts the whole file's.
// - Problem::TooManyMarkers, "DHT", "DAC", "DQT" or "DRI": more segments of the kind than a writer
//   that defined every table in a segment of its own before every scan would write (per scan: 8
//   Huffman or 8 arithmetic-coding tables, 4 quantisation tables, 1 restart interval), counting the
//   scans so far and the next one, plus kTableSlack.
// Counting ends at EOI. A file without SOI, a truncated one or one with bytes between its segments
// is Ok unless what was counted breaks a bound: the decoder reports its damage itself.
Status CountJpegMarkers(std::span<const std::uint8_t> jpeg);

}  // namespace imaging::detail
