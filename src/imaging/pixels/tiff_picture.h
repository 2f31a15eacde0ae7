// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What a TIFF-based file (TIFF, DNG, CR2, NEF, ARW, PEF, ORF...) holds to be shown, read from its
// IFDs before any pixel is decoded: the size of its main image, whether that image is sensor data,
// and the largest JPEG it carries whole, which shows a raw far faster than its sensor data.

#include <QSize>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "imaging/status.h"

namespace imaging::pixels {

// A JPEG that a TIFF-based file carries inside it (a raw's preview), lying whole within the file
// and starting with SOI; its frame is baseline, extended or progressive DCT with Huffman codes,
// and it has tables of its own.
struct EmbeddedJpeg {
  std::size_t offset = 0;
  std::size_t length = 0;
  QSize size;  // from its frame header, as stored
};

// The JPEG `length` bytes at `offset` of `file`, or the reason (which starts with `what`) it is
// none the window decodes.
std::optional<EmbeddedJpeg> ExamineEmbeddedJpeg(std::span<const std::uint8_t> file,
                                                std::string what, std::uint64_t offset,
                                                std::uint64_t length, std::string& reason);

struct TiffPicture {
  // The main image (full resolution, NewSubfileType 0; the largest such, or the one holding
  // sensor data), as stored: no Orientation applied.
  QSize size;
  // The main image is sensor data (a DNG, a CFA or LinearRaw image, a camera's own compression,
  // a CR2 or an ORF) rather than pixels libtiff shows.
  bool raw = false;
  // The largest embedded JPEG, by its frame's pixels: from JPEGInterchangeFormat and its length,
  // or a JPEG-compressed (6 or 7) image of one strip. Masks, depth maps and sensor data are not
  // looked at. For a file that is not raw it may be a thumbnail smaller than the main image.
  std::optional<EmbeddedJpeg> preview;
  // English: why each JPEG the IFDs name was not taken ("IFD0's JPEG strip (offset 64104,
  // 5364435 bytes) runs past the end of the file (64104 bytes)"), "; " between them; set also
  // when another JPEG was taken.
  std::string previewRefused;

  // Where the main image's IFD lies, for libtiff.
  std::size_t mainIfdOffset = 0;
  // English: why the main image's strips or tiles do not all lie in the file; empty when they do,
  // or when its IFD names none.
  std::string mainDataCut;
  // English: the IFDs past IFD0 that could not be read and were left out.
  std::string ifdsLeftOut;
};

// Damaged, with the reason, where the file is no TIFF or its IFDs cannot be followed (see
// TiffIfds::Walk) or no IFD gives an image's width and height; TooLarge (HeaderAbsurd) where the
// main image is wider or taller than a QSize holds. A preview that cannot be used is no failure.
Status ReadTiffPicture(std::span<const std::uint8_t> file, TiffPicture& picture);

}  // namespace imaging::pixels
