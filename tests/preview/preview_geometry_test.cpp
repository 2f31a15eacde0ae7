// SPDX-License-Identifier: GPL-2.0-or-later
#include "preview_geometry.h"

#include <gtest/gtest.h>

namespace {

TEST(APreviewHeight, keepsTheAspectRatioRoundingHalvesToEven) {
  // The height is 289 * height / width, with exact halves going to the even neighbour: 289 * 100 /
  // 200 = 144.5 gives 144. A very flat picture may round to 0. The last row needs 64-bit
  // arithmetic, as its product is 1241245548255.
  const struct {
    std::uint32_t width, height;
    std::int64_t previewHeight;
  } rows[] = {
      {400, 300, 217},  // 216.75
      {200, 100, 144},  // 144.5, even neighbour below
      {200, 300, 434},  // 433.5, even neighbour above
      {600, 400, 193},   {1920, 1080, 163}, {47, 47, 289},         {5000, 5000, 289},
      {100, 1000, 2890}, {1000, 1, 0},      {100, 100000, 289000}, {1, 4294967295u, 1241245548255},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.width << " x " << row.height);
    EXPECT_EQ(PreviewHeight(289, row.width, row.height), row.previewHeight);
  }
}

TEST(APreviewHeight, doesNotExistForAPictureWithoutWidth) {
  // Without a width there is no ratio. The empty result keeps this apart from a height of 0, which
  // is a valid answer for 1000 x 1.
  EXPECT_EQ(PreviewHeight(289, 0, 0), std::nullopt);
  EXPECT_EQ(PreviewHeight(289, 0, 10), std::nullopt);
}

}  // namespace
