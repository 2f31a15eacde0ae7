#include <gtest/gtest.h>

#include "imaging/imaging.h"

// The layer needs its session, as the program has one, and no application object.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ImagingSession session;
  return RUN_ALL_TESTS();
}
