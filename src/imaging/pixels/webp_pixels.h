// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// WebP pixels through libwebp: the size from the header, and a decode scaled by libwebp itself to
// the size a drawing needs, so that a large WebP shown in a small box is never held whole.

#include <QImage>
#include <QSize>
#include <cstdint>
#include <span>

#include "imaging/status.h"

namespace imaging::pixels {

// The picture's size (an animation's canvas) from its header (WebPGetFeatures); Damaged, with
// libwebp's reason, where it cannot be read.
Status ReadWebpSize(std::span<const std::uint8_t> file, QSize& size);

// The size DecodeWebp gives for `needed`: the least of the picture's shape that is no smaller
// than `needed` in either side, and no larger than the picture; the whole picture for an empty
// `needed`.
QSize WebpDecodeSize(QSize full, QSize needed);

// The picture at WebpDecodeSize (libwebp's scaled decode, WebPDecoderConfig use_scaling), as
// stored: Format_RGBX8888, or Format_RGBA8888_Premultiplied where it carries alpha. An animation
// gives its first frame painted on its canvas, whole (libwebp's animation decoder has no
// scaling), as Format_RGBA8888_Premultiplied. The decode budget is judged before any decode, on
// what libwebp holds (the whole picture for a lossless one, its alpha plane for a lossy one with
// alpha; an animation's canvas twice) and the image given, and its verdict is returned where it
// refuses. Damaged, with libwebp's reason, where it refuses the file.
Status DecodeWebp(std::span<const std::uint8_t> file, QSize needed, QImage& out);

}  // namespace imaging::pixels
