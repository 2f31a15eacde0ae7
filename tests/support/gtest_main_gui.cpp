// SPDX-License-Identifier: GPL-2.0-or-later
// The gtest main of the suites that need a QGuiApplication beside the imaging session, offscreen
// unless told otherwise.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include "fresh_home.h"
#include "imaging/imaging.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const support::FreshHome home;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");  // test discovery runs without a display too
  }
  QGuiApplication application(argc, argv);
  const ImagingSession imaging;
  return RUN_ALL_TESTS();
}
