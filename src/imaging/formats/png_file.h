// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A PNG's chunks walked without decoding (the header, transparency, whether the data reaches IEND)
// and its 16-bit pictures decoded at 8 bits a channel: the preview and the JPEG encoding use no
// more, and Qt's reader would hold 8 bytes a pixel.

#include <QByteArray>
#include <QImage>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace imaging::detail {

struct PngHead {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bitDepth = 0;
  int colourType = 0;
  bool interlaced = false;
  bool transparency = false;  // a tRNS chunk
  bool reachesEnd = false;    // the chunks run whole up to IEND

  bool HasAlpha() const { return (colourType & 4) != 0 || transparency; }
};

// None when the file has no IHDR chunk first.
std::optional<PngHead> ReadPngHead(std::span<const std::uint8_t> png);

// Whether the IDAT chunks hold a whole zlib stream with every row the header promises.
bool PngPixelDataWhole(std::span<const std::uint8_t> png, const PngHead& head);

// The picture at 8 bits a channel, as RGB32 or ARGB32 (non-premultiplied), with its colour space
// and density as Qt's reader gives them; false with libpng's reason.
bool DecodePngAt8Bits(const QByteArray& png, QImage& out, std::string& error);

}  // namespace imaging::detail
