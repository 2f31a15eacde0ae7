// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The preview keeps its width and takes the height that keeps the picture's aspect ratio.

#include <cstdint>
#include <optional>

// The ratio height / width is formed in extended precision and kept as a double; the product
// with the preview's width is formed in extended precision again and rounded to nearest, ties to
// even. None for a picture without width.
std::optional<std::int64_t> PreviewHeight(int previewWidth, std::uint32_t pictureWidth,
                                          std::uint32_t pictureHeight);
