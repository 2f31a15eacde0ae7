// SPDX-License-Identifier: GPL-2.0-or-later
// Opening and saving one photo again and again in one process does not make it grow.

#include <gtest/gtest.h>

#include <QFile>

#include <malloc.h>
#include <fstream>
#include <string>

#include "exiv2_exif.h"
#include "files.h"
#include "main_window.h"
#include "pictures.h"

namespace {

using support::MainWindow;

long ResidentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0)
      return std::stol(line.substr(6));
  }
  return -1;
}

TEST(OpeningAndSavingAPhoto500Times, keepsTheResidentMemoryFlat) {
  // Two malloc arenas: on a busy machine the preview's worker threads would each take one of their
  // own, whose free memory stays resident and would pass for growth.
  ::mallopt(M_ARENA_MAX, 2);
  MainWindow window;
  const QString path = window.File("photo.jpg");
  // 12 MP, like a camera's.
  const QImage picture = support::PhotoLike(4000, 3000);
  support::WriteFile(path, support::WithExif(support::Encode(picture, "jpeg", 92),
                                             {{"Exif.Image.Make", 2, "Soak"}}));
  long afterFifty = 0;
  for (int round = 1; round <= 500; ++round) {
    window.Open(path);
    window.SetFields("Soak", "", "", QString::number(round));
    window.PressSave();
    ASSERT_EQ(window.TakeErrors(), QStringList()) << "round " << round;
    if (round == 50)
      afterFifty = ResidentKilobytes();
  }
  const long afterLast = ResidentKilobytes();
  std::printf("resident memory: %ld kB after round 50, %ld kB after round 500\n", afterFifty,
              afterLast);
  EXPECT_LE(afterLast - afterFifty, 10 * 1024);
}

}  // namespace
