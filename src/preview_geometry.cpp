// SPDX-License-Identifier: GPL-2.0-or-later
#include "preview_geometry.h"

#include <cfenv>
#include <cmath>

std::optional<std::int64_t> PreviewHeight(int previewWidth, std::uint32_t pictureWidth,
                                          std::uint32_t pictureHeight) {
  if (pictureWidth == 0) {
    return std::nullopt;
  }
  const double ratio = static_cast<double>(static_cast<long double>(pictureHeight) /
                                           static_cast<long double>(pictureWidth));
  const long double height =
      static_cast<long double>(previewWidth) * static_cast<long double>(ratio);
  // The rounding mode is set here rather than trusted, so a library that changed it cannot move
  // a half-way height.
  const int savedMode = std::fegetround();
  std::fesetround(FE_TONEAREST);
  const long double rounded = std::nearbyintl(height);
  std::fesetround(savedMode);
  return static_cast<std::int64_t>(rounded);
}
