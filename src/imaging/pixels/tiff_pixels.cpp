// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/pixels/tiff_pixels.h"

#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "imaging/formats/decode_budget.h"
#include "imaging/limits.h"

namespace imaging::pixels {
namespace {

// Decodes the main image of a TIFF that is not raw into a QImage, with libtiff reading the
// caller's bytes through callbacks instead of a file. DecodeTiffImage takes the choice of image
// from ReadTiffPicture, turns away sensor data and cut strips, moves libtiff to the chosen IFD and
// has it write RGBA straight into the QImage's bits. One MemoryFile is shared by the whole run:
// the read and seek callbacks move its position, and OnError leaves a message there for Refused to
// report. `out` is assigned only once the whole decode has succeeded.
constexpr std::uint64_t kRgba = 4;

// The file as libtiff's client I/O sees it: read-only, and mapped, so that strips are decoded from
// the caller's bytes without a copy.
struct MemoryFile {
  std::span<const std::uint8_t> bytes;
  std::uint64_t at = 0;
  std::string error;  // libtiff's first error
};

tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (size < 0) {
    return -1;
  }
  // SeekProc may leave the position past the end, so this comes before the subtraction below,
  // which would wrap around. Returning 0 reads as the end of the file.
  if (file->at >= file->bytes.size()) {
    return 0;
  }
  const std::uint64_t left = file->bytes.size() - file->at;
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, std::uint64_t(size)));
  std::memcpy(buffer, file->bytes.data() + file->at, n);
  file->at += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) {
  return -1;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<MemoryFile*>(handle);
  // SEEK_SET keeps this base of 0. The sum is not clamped to the file: from position 100, a move
  // of -20 arrives as 2^64 - 20 and wraps to 80, while a position past the end is accepted and
  // gives empty reads.
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) {
    base = file->at;
  } else if (whence == SEEK_END) {
    base = file->bytes.size();
  }
  // libtiff passes a backward move as a wrapped-around unsigned offset; the sum wraps alike.
  file->at = base + offset;
  return file->at;
}

// The bytes belong to the caller, so closing has nothing to release.
int CloseProc(thandle_t) {
  return 0;
}

toff_t SizeProc(thandle_t handle) {
  return static_cast<MemoryFile*>(handle)->bytes.size();
}

int MapProc(thandle_t handle, void** base, toff_t* size) {
  auto* file = static_cast<MemoryFile*>(handle);
  // libtiff only reads a mapping: its own maps files with PROT_READ.
  *base = const_cast<std::uint8_t*>(file->bytes.data());
  *size = file->bytes.size();
  return 1;
}

void UnmapProc(thandle_t, void*, toff_t) {}

int OnError(TIFF*, void* data, const char* module, const char* format, va_list arguments) {
  auto* file = static_cast<MemoryFile*>(data);
  // Later errors are often consequences of the first, so only that one is kept. vsnprintf cuts the
  // text to 511 characters.
  if (file->error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    file->error = std::string(module ? module : "libtiff") + ": " + text;
  }
  return 1;  // handled: nothing goes to stderr
}

int OnWarning(TIFF*, void*, const char*, const char*, va_list) {
  return 1;  // warnings change no outcome here
}

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
struct OptionsFreer {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// Adds libtiff's own message, where it gave one, in brackets after `what`.
Status Refused(const MemoryFile& file, const std::string& what) {
  return Status{StatusCode::Damaged, file.error.empty() ? what : what + " (" + file.error + ")"};
}

}  // namespace

Status DecodeTiffImage(std::span<const std::uint8_t> file, QImage& out) {
  TiffPicture picture;
  if (Status read = ReadTiffPicture(file, picture); !read.ok()) {
    return read;
  }
  if (picture.raw) {
    return Status{StatusCode::InvalidParameter,
                  "the main image is sensor data, which libtiff does not show"};
  }
  if (!picture.mainDataCut.empty()) {
    return Status{StatusCode::Damaged, picture.mainDataCut};
  }
  const QSize size = picture.size;
  const std::uint64_t raster = std::uint64_t(size.width()) * std::uint64_t(size.height()) * kRgba;
  if (Status judged = detail::JudgeDecodeNeed(size, raster, file.size()); !judged.ok()) {
    return judged;
  }

  // Declared before the options and the TIFF handle so that it is destroyed after them: both hold
  // its address, and TIFFClose still calls back with it.
  MemoryFile memory;
  memory.bytes = file;
  const std::unique_ptr<TIFFOpenOptions, OptionsFreer> options(TIFFOpenOptionsAlloc());
  if (!options) {
    return Status{StatusCode::TooLarge, "libtiff's options could not be allocated"};
  }
  // Limits any one allocation inside libtiff, whose size may come from counts in the file.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(kDecodeBudgetBytes));
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), OnError, &memory);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), OnWarning, &memory);
  const std::unique_ptr<TIFF, TiffCloser> tiff(
      TIFFClientOpenExt("TIFF", "r", &memory, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc,
                        MapProc, UnmapProc, options.get()));
  if (!tiff) {
    return Refused(memory, "libtiff cannot open the file");
  }
  // Opening reads the file's first IFD. The main image may lie in a later IFD or a SubIFD, so
  // libtiff is moved by offset unless it is already there.
  if (TIFFCurrentDirOffset(tiff.get()) != picture.mainIfdOffset &&
      !TIFFSetSubDirectory(tiff.get(), picture.mainIfdOffset)) {
    return Refused(memory, "libtiff cannot read the main image's IFD");
  }
  // A field libtiff does not find leaves its 0, which cannot match, as the chosen image has a
  // width and height above 0. The match matters because the QImage is sized from `size` but filled
  // by libtiff's width and height.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
  if (std::int64_t{width} != size.width() || std::int64_t{height} != size.height()) {
    return Refused(memory, "libtiff reads another size than the main image's IFD gives");
  }

  char message[1024] = "";
  if (!TIFFRGBAImageOK(tiff.get(), message)) {
    return Refused(memory, std::string("libtiff cannot show the image: ") + message);
  }
  TIFFRGBAImage image;
  // The 1 makes libtiff stop at the first strip or tile it cannot decode, so a damaged image fails
  // instead of coming out with gaps.
  if (!TIFFRGBAImageBegin(&image, tiff.get(), 1, message)) {
    return Refused(memory, std::string("libtiff cannot show the image: ") + message);
  }
  // Declared after `tiff`, so the image state is ended before the handle it was begun on is
  // closed, on every return below.
  const std::unique_ptr<TIFFRGBAImage, void (*)(TIFFRGBAImage*)> ending(&image, TIFFRGBAImageEnd);
  // The raster's first row is the file's first row: libtiff flips only to turn the stored corner
  // into the requested one.
  image.req_orientation = image.orientation;
  const bool alpha = image.alpha != 0;
  // With separate planes the size libtiff gives is for one plane, and a strip of each is held at
  // once: 1,000,000 bytes a plane and 3 samples count as 3,000,000.
  const std::uint64_t buffer =
      (TIFFIsTiled(tiff.get()) ? TIFFTileSize64(tiff.get()) : TIFFStripSize64(tiff.get())) *
      (image.isContig ? 1 : std::max<std::uint64_t>(image.samplesperpixel, 1));
  // For 1000 x 1000 pixels with alpha and a 40,000-byte strip: 4,000,000 + 40,000 + 4,000,000 =
  // 8,040,000 bytes. An opaque image needs no second raster.
  const std::uint64_t need = raster + buffer + (alpha ? raster : 0);
  if (Status judged = detail::JudgeDecodeNeed(size, need, file.size()); !judged.ok()) {
    return judged;
  }
  QImage pixels(size, alpha ? QImage::Format_RGBA8888_Premultiplied : QImage::Format_RGBX8888);
  if (pixels.isNull()) {
    return Status{StatusCode::TooLarge, "no memory for " + std::to_string(raster) + " bytes"};
  }
  // A 32-bit image's rows have no padding, so the raster is the image's own bits.
  Q_ASSERT(pixels.bytesPerLine() == std::int64_t{width} * 4);
  auto* raster32 = reinterpret_cast<std::uint32_t*>(pixels.bits());
  if (!TIFFRGBAImageGet(&image, raster32, width, height)) {
    return Refused(memory, "libtiff cannot decode the image");
  }
  if constexpr (std::endian::native == std::endian::big) {
    // libtiff packs red into the low byte of each 32-bit pixel.
    for (qsizetype i = 0, n = qsizetype(width) * height; i < n; ++i) {
      const std::uint32_t v = raster32[i];
      // Reverses the four bytes: 0x44332211 (alpha 44, blue 33, green 22, red 11) becomes
      // 0x11223344, which a big-endian machine stores as red, green, blue, alpha, the order both
      // QImage formats expect.
      raster32[i] = v >> 24 | (v >> 8 & 0xff00) | (v << 8 & 0xff0000) | v << 24;
    }
  }
  out = std::move(pixels);
  return Status::Ok();
}

}  // namespace imaging::pixels
