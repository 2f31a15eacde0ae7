// SPDX-License-Identifier: GPL-2.0-or-later
// The gtest main of the suites that drive the real window: the imaging session and the program's
// own application object, as main.cpp makes them, offscreen unless told otherwise.
#include <gtest/gtest.h>

#include "forms/application.h"
#include "fresh_home.h"
#include "imaging/imaging.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const support::FreshHome home;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");  // test discovery runs without a display too
  }
  const ImagingSession imaging;
  int status = 0;
  {
    TApplication application(argc, argv);
    Application->Initialize();
    status = RUN_ALL_TESTS();
  }
  return status;
}
