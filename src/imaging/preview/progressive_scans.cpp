// SPDX-License-Identifier: GPL-2.0-or-later
// The DC and AC band scans of a progressive frame; see progressive_scans.h. The blocks'
// plan and walk are in scan_plan.h, the Huffman decoding in entropy.h.
#include "imaging/preview/progressive_scans.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "imaging/preview/entropy.h"
#include "imaging/preview/scan_plan.h"

namespace imaging::detail {

namespace {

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
  const ScanPlan plan = PlanScan(layout, scan, planes);
  std::int64_t perInterval = 0;
  if (const char* why = CheckRestartIntervals(plan, scan, plain, perInterval)) {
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

}  // namespace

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

}  // namespace imaging::detail
