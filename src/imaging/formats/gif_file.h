// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A GIF's blocks walked up to the end of its first frame, the one that is shown and saved: its
// sizes for the memory it takes, and whether its data and its LZW codes hold every pixel. Qt's
// reader paints a cut frame as far as it goes and reports success.

#include <cstdint>
#include <span>

namespace imaging::detail {

struct GifHead {
  std::uint32_t screenWidth = 0;
  std::uint32_t screenHeight = 0;
  std::uint32_t frameWidth = 0;  // of the first frame; 0 where there is none
  std::uint32_t frameHeight = 0;
  bool transparent = false;         // the first frame's control block names a transparent index
  bool restoresBackground = false;  // its disposal keeps a copy of what it covers
  bool firstFrameWhole = true;      // false: its data or its codes run out before its pixels do
};

// False for data shorter than the header and the screen descriptor.
bool ReadGifHead(std::span<const std::uint8_t> gif, GifHead& head);

}  // namespace imaging::detail
