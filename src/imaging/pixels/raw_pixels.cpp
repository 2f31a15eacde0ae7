// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/pixels/raw_pixels.h"

#include <libraw/libraw.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "imaging/formats/decode_budget.h"
#include "imaging/limits.h"
#include "imaging/pixels/tiff_picture.h"

namespace imaging::pixels {
namespace {

// Develops a raw's sensor data into a QImage in two stages. DecodeRawHalfSize reads the TIFF
// structure and settles what it can from that, then creates the LibRaw object and hands it to
// Develop, which opens, unpacks, processes and copies. Both stages weigh their sizes with
// RawDecodeBytes, first the TIFF's and then LibRaw's own. `out` is assigned last, so a returned
// failure leaves it as it was.
constexpr std::uint64_t kRgb32 = 4;
constexpr std::uint64_t kDevelopedPixel = 4 * 2;  // LibRaw's image: four 16-bit channels
constexpr std::uint64_t kMemoryPixel = 3;         // dcraw_make_mem_image at 8 bits, RGB

// LibRaw's sensor data, the developed image, the 8-bit copy it makes of that, and ours.
std::uint64_t RawDecodeBytes(std::uint64_t rawWidth, std::uint64_t rawHeight, bool mosaic,
                             std::uint64_t width, std::uint64_t height) {
  // A mosaic holds one 16-bit sample a pixel, anything else is counted as four. For 6000 x 4000
  // halved to 3000 x 2000, the sensor takes 48,000,000 bytes and the three images 6,000,000 x (8 +
  // 3 + 4) = 90,000,000, so 138,000,000 in all.
  const std::uint64_t sensor = rawWidth * rawHeight * (mosaic ? 2 : kDevelopedPixel);
  return sensor + width * height * (kDevelopedPixel + kMemoryPixel + kRgb32);
}

struct DataErrors {
  int count = 0;
  int firstOffset = 0;
};

// LibRaw's default prints each data error to stderr; here they are counted and reported.
void OnDataError(void* data, const char*, const int offset) {
  auto* errors = static_cast<DataErrors*>(data);
  if (errors->count++ == 0) {
    errors->firstOffset = offset;
  }
}

Status LibRawFailure(const char* step, int code) {
  const StatusCode kind = code == LIBRAW_UNSUFFICIENT_MEMORY || code == LIBRAW_TOO_BIG
                              ? StatusCode::TooLarge
                              : StatusCode::Damaged;
  return Status{kind, std::string("LibRaw ") + step + ": " + LibRaw::strerror(code)};
}

// LibRaw allocates the image, so it has to be released by LibRaw too.
struct ImageFreer {
  void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};

Status Develop(LibRaw& raw, std::span<const std::uint8_t> file, QImage& out) {
  DataErrors errors;
  // Set before the file is opened, so that errors at each later step count. LibRaw keeps a pointer
  // to the local `errors`, so it must read no data once Develop has returned.
  raw.set_dataerror_handler(OnDataError, &errors);
  libraw_output_params_t& params = raw.imgdata.params;
  params.half_size = 1;
  params.use_camera_wb = 1;
  params.output_bps = 8;
  params.max_raw_memory_mb = static_cast<unsigned>(kDecodeBudgetBytes >> 20);
  // LibRaw's buffer stream only reads what it is given.
  if (const int code = raw.open_buffer(const_cast<std::uint8_t*>(file.data()), file.size())) {
    return LibRawFailure("cannot open the raw", code);
  }
  const libraw_image_sizes_t& sizes = raw.imgdata.sizes;
  const bool mosaic = raw.imgdata.idata.filters != 0;
  // LibRaw halves only an image with a filter array, rounding up: 6001 columns become (6001 + 1)
  // >> 1 = 3001. A monochrome sensor has no array and keeps its size, yet stores one sample a
  // pixel, hence the test for one colour below.
  const std::uint64_t shrink = mosaic ? 1 : 0;
  const QSize rawSize(sizes.raw_width, sizes.raw_height);
  const std::uint64_t need =
      RawDecodeBytes(sizes.raw_width, sizes.raw_height, mosaic || raw.imgdata.idata.colors == 1,
                     (std::uint64_t{sizes.width} + shrink) >> shrink,
                     (std::uint64_t{sizes.height} + shrink) >> shrink);
  if (Status judged = detail::JudgeDecodeNeed(rawSize, need, file.size()); !judged.ok()) {
    return judged;
  }
  if (const int code = raw.unpack()) {
    return LibRawFailure("cannot read the sensor data", code);
  }
  // unpack() can report success although the handler was called, so the count decides.
  if (errors.count > 0) {
    return Status{StatusCode::Damaged, "LibRaw met " + std::to_string(errors.count) +
                                           " data errors in the sensor data, the first at " +
                                           std::to_string(errors.firstOffset)};
  }
  if (const int code = raw.dcraw_process()) {
    return LibRawFailure("cannot develop the sensor data", code);
  }
  int code = LIBRAW_SUCCESS;
  const std::unique_ptr<libraw_processed_image_t, ImageFreer> developed(
      raw.dcraw_make_mem_image(&code));
  if (!developed) {
    return LibRawFailure("cannot make the developed image", code);
  }
  const int channels = developed->colors;
  if (developed->type != LIBRAW_IMAGE_BITMAP || developed->bits != 8 ||
      (channels != 1 && channels != 3)) {
    return Status{StatusCode::Damaged, "LibRaw developed an image of " + std::to_string(channels) +
                                           " channels at " + std::to_string(developed->bits) +
                                           " bits"};
  }
  QImage image(developed->width, developed->height, QImage::Format_RGB32);
  if (image.isNull()) {
    return Status{StatusCode::TooLarge, "no memory for the developed image"};
  }
  // LibRaw's rows follow one another without padding, so a single pointer runs through them all,
  // one or three bytes a pixel; this is why channels and bits are checked first.
  const std::uint8_t* from = developed->data;
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x, from += channels) {
      line[x] = channels == 1 ? qRgb(from[0], from[0], from[0]) : qRgb(from[0], from[1], from[2]);
    }
  }
  out = std::move(image);
  return Status::Ok();
}

}  // namespace

Status DecodeRawHalfSize(std::span<const std::uint8_t> file, QImage& out) {
  TiffPicture picture;
  if (Status read = ReadTiffPicture(file, picture); !read.ok()) {
    return read;
  }
  if (!picture.raw) {
    return Status{StatusCode::InvalidParameter, "the file's main image is no sensor data"};
  }
  if (!picture.mainDataCut.empty()) {
    return Status{StatusCode::Damaged, picture.mainDataCut};
  }
  // The least a mosaic of that size costs, before LibRaw parses anything.
  const std::uint64_t width = picture.size.width();
  const std::uint64_t height = picture.size.height();
  // Taking the image for a mosaic gives the lowest figure: about 2 + 15 / 4 = 5.75 bytes a pixel,
  // against 8 + 15 = 23 for a LinearRaw, which Develop judges again by its real layout.
  if (Status judged = detail::JudgeDecodeNeed(
          picture.size, RawDecodeBytes(width, height, true, (width + 1) / 2, (height + 1) / 2),
          file.size());
      !judged.ok()) {
    return judged;
  }
  // LibRaw 0.20 (Debian 12's) overruns a fixed buffer, and aborts the program, while it
  // normalises a Hasselblad model that a file can shape at will; its files are not developed.
  static constexpr std::string_view kHasselblad = "hasselblad";
  // The whole file is searched, not one tag, and only the file's bytes are lowered, so kHasselblad
  // must stay in lower case.
  const auto hasselblad =
      std::search(file.begin(), file.end(), kHasselblad.begin(), kHasselblad.end(),
                  [](std::uint8_t byte, char letter) { return std::tolower(byte) == letter; });
  if (hasselblad != file.end()) {
    return Status{StatusCode::Damaged,
                  "a Hasselblad raw is not developed, since LibRaw cannot read its model safely"};
  }
  try {
    // LibRaw's state is far too large for the stack.
    const auto raw = std::make_unique<LibRaw>();
    return Develop(*raw, file, out);
  } catch (const std::bad_alloc&) {
    return Status{StatusCode::TooLarge, "LibRaw ran out of memory"};
  }
}

}  // namespace imaging::pixels
