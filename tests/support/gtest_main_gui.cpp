// The gtest main of the suites that need a QGuiApplication beside the imaging session, offscreen
// unless told otherwise.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include "imaging/imaging.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");  // test discovery runs without a display too
  }
  QGuiApplication application(argc, argv);
  const ImagingSession imaging;
  return RUN_ALL_TESTS();
}
