/*
 * Runs the command tests under one Qt application, offscreen unless a platform is set, with an
 * imaging session that outlives the application.
 */
#include <gtest/gtest.h>

#include "forms/application.h"
#include "imaging/imaging.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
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
