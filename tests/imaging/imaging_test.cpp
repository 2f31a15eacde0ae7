/*
 * Checks that the encoder lookup for "image/jpeg" returns 0.
 */
#include <gtest/gtest.h>

#include "imaging/imaging.h"

TEST(AnEncoderLookup, findsJpeg) {
  CLSID clsid;
  EXPECT_EQ(FindEncoderByMimeType(u"image/jpeg", clsid), 0);
}
