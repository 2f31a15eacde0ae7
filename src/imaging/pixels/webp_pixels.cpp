// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/pixels/webp_pixels.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "imaging/formats/decode_budget.h"

namespace imaging::pixels {
namespace {

// Reads a WebP's size and decodes it with libwebp into a QImage, scaled down during the decode
// where less than the full size is needed. DecodeWebp reads the header, then sends an animation to
// DecodeFirstFrame, which ignores the needed size, and decodes a still picture itself at the size
// WebpDecodeSize picks. Both paths judge their memory need before allocating pixels, and use
// premultiplied RGBA wherever alpha may occur. `out` changes only on success.
constexpr std::uint64_t kRgba = 4;
constexpr int kLossless = 2;  // WebPBitstreamFeatures::format

const char* StatusText(VP8StatusCode code) {
  switch (code) {
    case VP8_STATUS_OK:
      return "no error";
    case VP8_STATUS_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_STATUS_INVALID_PARAM:
      return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "unsupported feature";
    case VP8_STATUS_SUSPENDED:
      return "suspended";
    case VP8_STATUS_USER_ABORT:
      return "aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "not enough data";
  }
  return "unknown error";
}

// Running out of memory says nothing against the file, so it is reported as TooLarge; other codes
// count as Damaged.
Status WebpFailure(const std::string& what, VP8StatusCode code) {
  return Status{code == VP8_STATUS_OUT_OF_MEMORY ? StatusCode::TooLarge : StatusCode::Damaged,
                "libwebp " + what + ": " + StatusText(code)};
}

// Only the headers are parsed, so a file whose picture data is cut short can still pass here and
// fail in the decode.
Status ReadFeatures(std::span<const std::uint8_t> file, WebPBitstreamFeatures& features) {
  if (const VP8StatusCode code = WebPGetFeatures(file.data(), file.size(), &features);
      code != VP8_STATUS_OK) {
    return WebpFailure("cannot read the header", code);
  }
  return Status::Ok();
}

// Each side is widened before multiplying: a canvas of 100000 x 40000 has 4,000,000,000 pixels,
// more than an int holds.
std::uint64_t Pixels(QSize size) {
  return std::uint64_t(size.width()) * std::uint64_t(size.height());
}

struct AnimDecoderDeleter {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

// The first frame on the canvas, by libwebp's animation decoder, which composes it as a player
// would (on a transparent canvas).
Status DecodeFirstFrame(std::span<const std::uint8_t> file, QSize canvas, QImage& out) {
  // The decoder's two canvases, the frame's own decode (a lossless frame whole) and ours.
  const std::uint64_t need = Pixels(canvas) * kRgba * 4;
  // A 1000 x 1000 canvas is judged at 1,000,000 x 4 x 4 = 16,000,000 bytes.
  if (Status judged = detail::JudgeDecodeNeed(canvas, need, file.size()); !judged.ok()) {
    return judged;
  }
  WebPAnimDecoderOptions options;
  // Fills in the defaults, so it must come before the fields set below; it fails when the header
  // and the library disagree on their ABI.
  if (!WebPAnimDecoderOptionsInit(&options)) {
    return Status{StatusCode::Damaged, "libwebp's animation decoder is of another version"};
  }
  options.color_mode = MODE_rgbA;
  options.use_threads = 0;
  // Only a view of the bytes: the decoder goes on reading them, so `file` must stay valid until
  // the decoder is deleted.
  const WebPData data{file.data(), file.size()};
  const std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> decoder(
      WebPAnimDecoderNew(&data, &options));
  if (!decoder) {
    return Status{StatusCode::Damaged, "libwebp cannot read the animation"};
  }
  WebPAnimInfo info;
  // The copy below takes its row length and row count from `canvas` but reads a buffer of the
  // decoder's canvas size; a mismatch would skew the rows or read past its end.
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info) ||
      std::int64_t{info.canvas_width} != canvas.width() ||
      std::int64_t{info.canvas_height} != canvas.height()) {
    return Status{StatusCode::Damaged, "the animation's canvas is not the header's size"};
  }
  std::uint8_t* frame = nullptr;
  int timestamp = 0;
  // `frame` is set to point into the decoder's own canvas, which goes away with the decoder, hence
  // the copy into a QImage.
  if (!WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp)) {
    return Status{StatusCode::Damaged, "libwebp cannot decode the animation's first frame"};
  }
  QImage image(canvas, QImage::Format_RGBA8888_Premultiplied);
  if (image.isNull()) {
    return Status{StatusCode::TooLarge, "no memory for the animation's canvas"};
  }
  // The decoder's rows follow each other without padding, so row y starts at y times this length.
  const std::size_t row = std::size_t(canvas.width()) * kRgba;
  for (int y = 0; y < canvas.height(); ++y) {
    std::memcpy(image.scanLine(y), frame + row * std::size_t(y), row);
  }
  out = std::move(image);
  return Status::Ok();
}

}  // namespace

Status ReadWebpSize(std::span<const std::uint8_t> file, QSize& size) {
  WebPBitstreamFeatures features;
  if (Status read = ReadFeatures(file, features); !read.ok()) {
    return read;
  }
  size = QSize(features.width, features.height);
  return Status::Ok();
}

// Gives the smallest size of the picture's shape that covers `needed` on both sides, without
// exceeding `full`. For 4000 x 3000 and a needed 1000 x 1000, the width gives 1000 x 750, which is
// too low, so the height decides: 1334 x 1000. `full` must have sides above 0, as both are divided
// by.
QSize WebpDecodeSize(QSize full, QSize needed) {
  if (needed.width() <= 0 || needed.height() <= 0) {
    return full;
  }
  const std::uint64_t fullWidth = full.width();
  const std::uint64_t fullHeight = full.height();
  // Capping the needed sides first rules out enlargement: 5000 x 5000 needed of a 4000 x 3000
  // picture gives 4000 x 3000.
  const std::uint64_t neededWidth = std::min<std::uint64_t>(needed.width(), fullWidth);
  const std::uint64_t neededHeight = std::min<std::uint64_t>(needed.height(), fullHeight);
  // The needed width at the picture's shape; where that is too low, the needed height.
  std::uint64_t width = neededWidth;
  // Rounds up, so that a side neither falls short of the need nor reaches 0: a 10000 x 10 picture
  // at width 100 gets height 1.
  std::uint64_t height = (neededWidth * fullHeight + fullWidth - 1) / fullWidth;
  if (height < neededHeight) {
    height = neededHeight;
    width = (neededHeight * fullWidth + fullHeight - 1) / fullHeight;
  }
  return QSize(static_cast<int>(std::min(width, fullWidth)),
               static_cast<int>(std::min(height, fullHeight)));
}

Status DecodeWebp(std::span<const std::uint8_t> file, QSize needed, QImage& out) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) {
    return Status{StatusCode::Damaged, "libwebp's decoder is of another version"};
  }
  if (Status read = ReadFeatures(file, config.input); !read.ok()) {
    return read;
  }
  const WebPBitstreamFeatures& features = config.input;
  const QSize full(features.width, features.height);
  if (features.has_animation) {
    return DecodeFirstFrame(file, full, out);
  }
  const QSize size = WebpDecodeSize(full, needed);
  // A lossless picture is decoded whole before it is scaled (and a mixed one may be lossless); a
  // lossy one row by row, but its alpha plane whole.
  const bool lossy = features.format != kLossless && features.format != 0;
  // For 4000 x 3000 scaled to 1334 x 1000, whose output takes 5,336,000 bytes, a lossless picture
  // adds 48,000,000, a lossy one with alpha 12,000,000 and an opaque lossy one nothing.
  const std::uint64_t held =
      !lossy ? Pixels(full) * kRgba : (features.has_alpha ? Pixels(full) : 0);
  if (Status judged = detail::JudgeDecodeNeed(full, held + Pixels(size) * kRgba, file.size());
      !judged.ok()) {
    return judged;
  }
  const bool alpha = features.has_alpha != 0;
  QImage image(size, alpha ? QImage::Format_RGBA8888_Premultiplied : QImage::Format_RGBX8888);
  if (image.isNull()) {
    return Status{StatusCode::TooLarge, "no memory for the decoded picture"};
  }
  if (size != full) {
    config.options.use_scaling = 1;
    config.options.scaled_width = size.width();
    config.options.scaled_height = size.height();
  }
  // Byte-ordered formats on both sides; an opaque picture gets 0xff in every alpha byte.
  config.output.colorspace = alpha ? MODE_rgbA : MODE_RGBA;
  // libwebp writes into the QImage's own bits and does not own them, so `image` must keep its
  // buffer until WebPDecode returns. Stride and size come from the QImage to keep the writes
  // within it.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = image.bits();
  config.output.u.RGBA.stride = static_cast<int>(image.bytesPerLine());
  config.output.u.RGBA.size = static_cast<std::size_t>(image.sizeInBytes());
  const VP8StatusCode code = WebPDecode(file.data(), file.size(), &config);
  // Called before the code is checked, so it runs on failure too; external memory is left alone,
  // and the pixels survive it.
  WebPFreeDecBuffer(&config.output);
  if (code != VP8_STATUS_OK) {
    return WebpFailure("cannot decode the picture", code);
  }
  out = std::move(image);
  return Status::Ok();
}

}  // namespace imaging::pixels
