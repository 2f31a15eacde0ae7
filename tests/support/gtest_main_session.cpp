// SPDX-License-Identifier: GPL-2.0-or-later
// The gtest main of the imaging layer's own tests: the layer needs its session, as the program has
// one, and no application object.
#include <gtest/gtest.h>

#include "imaging/imaging.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const ImagingSession imaging;
  return RUN_ALL_TESTS();
}
