// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/formats/gif_file.h"

#include <array>
#include <vector>

namespace imaging::detail {
namespace {

std::uint32_t Le16(std::span<const std::uint8_t> b, std::size_t at) {
  return b[at] | static_cast<std::uint32_t>(b[at + 1]) << 8;
}

// Whether an LZW stream of this minimum code size runs out of data before its end code and before
// `area` pixels. The pixels are counted from each code's string length, without the strings. An
// end code before the last pixel is the writer's choice (readers leave the rest as background),
// and a code no decoder can follow is the reader's to report: neither is a cut.
bool LzwCut(const std::vector<std::uint8_t>& data, int minimumCodeSize, std::uint64_t area) {
  if (minimumCodeSize < 1 || minimumCodeSize > 11) {
    return false;
  }
  const int clear = 1 << minimumCodeSize;
  const int end = clear + 1;
  std::array<std::uint32_t, 4096> lengths{};
  lengths.fill(1);
  int codeSize = minimumCodeSize + 1;
  int next = clear + 2;
  int previous = -1;
  std::uint64_t pixels = 0;
  std::uint32_t bits = 0;
  int held = 0;
  std::size_t at = 0;
  while (pixels < area) {
    while (held < codeSize && at < data.size()) {
      bits |= static_cast<std::uint32_t>(data[at++]) << held;
      held += 8;
    }
    if (held < codeSize) {
      return true;  // the data ends inside a code
    }
    const int code = static_cast<int>(bits & ((1u << codeSize) - 1));
    bits >>= codeSize;
    held -= codeSize;
    if (code == clear) {
      codeSize = minimumCodeSize + 1;
      next = clear + 2;
      previous = -1;
      continue;
    }
    if (code == end) {
      return false;
    }
    std::uint32_t length = 0;
    if (code < clear) {
      length = 1;
    } else if (code < next && previous >= 0) {
      length = lengths[static_cast<std::size_t>(code)];
    } else if (code == next && previous >= 0) {
      length = lengths[static_cast<std::size_t>(previous)] + 1;
    } else {
      return false;
    }
    if (previous >= 0 && next < 4096) {
      lengths[static_cast<std::size_t>(next++)] = lengths[static_cast<std::size_t>(previous)] + 1;
      if (next == (1 << codeSize) && codeSize < 12) {
        ++codeSize;
      }
    }
    pixels += length;
    previous = code;
  }
  return false;
}

}  // namespace

bool ReadGifHead(std::span<const std::uint8_t> gif, GifHead& head) {
  head = {};
  if (gif.size() < 13) {
    return false;
  }
  head.screenWidth = Le16(gif, 6);
  head.screenHeight = Le16(gif, 8);
  std::size_t at = 13;
  if (gif[10] & 0x80) {
    at += 3u << ((gif[10] & 7) + 1);
  }
  // Sub-blocks from `at`, appended to `into` when given; false where the data ends first.
  const auto skipBlocks = [&](std::vector<std::uint8_t>* into) {
    while (at < gif.size()) {
      const std::size_t size = gif[at++];
      if (size == 0) {
        return true;
      }
      if (gif.size() - at < size) {
        return false;
      }
      if (into) {
        into->insert(into->end(), gif.begin() + static_cast<std::ptrdiff_t>(at),
                     gif.begin() + static_cast<std::ptrdiff_t>(at + size));
      }
      at += size;
    }
    return false;
  };
  while (at < gif.size()) {
    const std::uint8_t introducer = gif[at++];
    if (introducer == 0x3b) {
      return true;  // the trailer: no frame at all, which the reader itself refuses
    }
    if (introducer == 0x21) {
      if (at >= gif.size()) {
        break;
      }
      const std::uint8_t label = gif[at++];
      if (label == 0xf9 && gif.size() - at >= 5 && gif[at] == 4) {
        head.transparent = (gif[at + 1] & 1) != 0;
        head.restoresBackground = ((gif[at + 1] >> 2) & 7) == 3;
      }
      if (!skipBlocks(nullptr)) {
        break;
      }
      continue;
    }
    if (introducer != 0x2c) {
      return true;  // not a GIF block: the reader decides what it makes of it
    }
    if (gif.size() - at < 10) {
      break;
    }
    head.frameWidth = Le16(gif, at + 4);
    head.frameHeight = Le16(gif, at + 6);
    const std::uint8_t flags = gif[at + 8];
    at += 9;
    if (flags & 0x80) {
      at += 3u << ((flags & 7) + 1);
    }
    if (at >= gif.size()) {
      break;
    }
    const int minimumCodeSize = gif[at++];
    std::vector<std::uint8_t> codes;
    if (!skipBlocks(&codes)) {
      break;
    }
    const std::uint64_t area = std::uint64_t{head.frameWidth} * head.frameHeight;
    head.firstFrameWhole = !LzwCut(codes, minimumCodeSize, area);
    return true;
  }
  head.firstFrameWhole = false;
  return true;
}

}  // namespace imaging::detail
