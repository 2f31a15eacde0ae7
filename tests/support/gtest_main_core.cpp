// SPDX-License-Identifier: GPL-2.0-or-later
// The gtest main of the suites that run the imaging layer, or the programs, as the batch program
// does: Qt's image plugins need an application, and the layer a session for its whole use.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "imaging/imaging.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  QCoreApplication application(argc, argv);
  const ImagingSession imaging;
  return RUN_ALL_TESTS();
}
