// The imaging layer needs a session for its whole use and Qt's image plugins need an application.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "imaging/imaging.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  QCoreApplication application(argc, argv);
  ImagingSession session;
  return RUN_ALL_TESTS();
}
