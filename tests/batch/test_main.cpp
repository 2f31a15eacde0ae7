/*
 * Runs the batch tests with Qt and the imaging session alive throughout.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "imaging/imaging.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  QCoreApplication application(argc, argv);
  const ImagingSession imaging;
  return RUN_ALL_TESTS();
}
