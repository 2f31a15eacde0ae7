#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Qt's image plugins, for the generated pictures.
  QCoreApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
