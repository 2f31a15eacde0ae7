// SPDX-License-Identifier: GPL-2.0-or-later
// A batch killed at any moment leaves every file either as it was or complete.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <ctime>
#include <random>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "fault_fixtures.h"
#include "files.h"

namespace {

using support::ReadFile;

constexpr int kFiles = 200;

class ABatchKilledMidway : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    for (int i = 0; i < kFiles; ++i) {
      names_.push_back(QString("IMG_%1.JPG").arg(i, 4, 10, QChar('0')));
      // Each file its own bytes, so that one file's content cannot pass for another's.
      old_.push_back(support::PhotoLikeJpeg(640, 480, "OldMake " + std::to_string(i)));
    }
    Restore();
  }

  QString Path(int i) const { return folder_.filePath(names_[i]); }

  // The old files again, and nothing else in the folder.
  void Restore() {
    for (const QString& name : QDir(folder_.path()).entryList(QDir::Files | QDir::Hidden)) {
      if (!names_.contains(name)) {
        QFile::remove(folder_.filePath(name));
      }
    }
    for (int i = 0; i < kFiles; ++i) {
      if (!QFile::exists(Path(i)) || ReadFile(Path(i)) != old_[i]) {
        support::WriteFile(Path(i), old_[i]);
      }
    }
  }

  // The batch over the folder; killed after `killAfterMs` if given. The exit code, or -1 when it
  // was killed.
  int RunBatch(int killAfterMs = -1) {
    // --again: a rerun after a killed run shifts the files that run did not reach, and the ones
    // it did reach once more, which the journal would otherwise refuse.
    return support::RunKillable(PP_BATCH,
                                {"--shift", "1:00", "--again", "--make", "NewMake", folder_.path()},
                                killAfterMs, 120000);
  }

  QTemporaryDir folder_;
  QStringList names_;
  std::vector<QByteArray> old_;
};

TEST_F(ABatchKilledMidway, leavesEachFileAsItWasOrComplete) {
  QElapsedTimer clock;
  clock.start();
  ASSERT_EQ(RunBatch(), 0);
  const qint64 runMs = clock.elapsed();
  std::vector<QByteArray> complete;
  for (int i = 0; i < kFiles; ++i) {
    complete.push_back(ReadFile(Path(i)));
    ASSERT_EQ(support::MakeOf(complete[i]), "NewMake");
  }
  ASSERT_EQ(QDir(folder_.path()).entryList(QDir::Files | QDir::Hidden).size(), kFiles);

  std::minstd_rand random(20261222);
  std::uniform_int_distribution<int> moment(0, static_cast<int>(runMs * 11 / 10));
  int killed = 0;
  int leftovers = 0;
  int renewedMidway = 0;
  QElapsedTimer budget;
  budget.start();
  for (int trial = 0; trial < 60 && (trial < 20 || budget.elapsed() < 90000); ++trial) {
    Restore();
    const int killAfter = moment(random);
    SCOPED_TRACE(testing::Message()
                 << "trial " << trial << ", killed after " << killAfter << " ms");
    const bool wasKilled = RunBatch(killAfter) == -1;
    killed += wasKilled;
    int renewed = 0;
    for (int i = 0; i < kFiles; ++i) {
      const QByteArray now = ReadFile(Path(i));
      if (now == complete[i]) {
        ++renewed;
      } else {
        ASSERT_TRUE(now == old_[i])
            << names_[i].toStdString() << " is neither its old bytes nor its complete new ones";
      }
    }
    if (wasKilled && renewed > 0 && renewed < kFiles) {
      ++renewedMidway;
    }
    leftovers += QDir(folder_.path()).entryList(QDir::Files | QDir::Hidden).size() - kFiles;
  }
  EXPECT_GT(killed, 0);
  EXPECT_GT(renewedMidway, 0) << "no kill came while the files were being written";
  std::printf(
      "%d kills before the end, %d of them midway through the files; %d temporary files "
      "left behind by the kills\n",
      killed, renewedMidway, leftovers);
}

// SIGKILL cannot be caught: what a killed save leaves is removed by the next run in the folder,
// once a minute has passed (here the leftover is made to look that old).
TEST_F(ABatchKilledMidway, leavesTemporaryFilesThatTheNextRunRemoves) {
  QElapsedTimer clock;
  clock.start();
  ASSERT_EQ(RunBatch(), 0);
  const int runMs = static_cast<int>(clock.elapsed());
  const auto leftovers = [&] {
    return QDir(folder_.path()).entryList({".*.tmp"}, QDir::Files | QDir::Hidden);
  };
  std::minstd_rand random(20261221);
  std::uniform_int_distribution<int> moment(runMs / 10, runMs);
  QStringList left;
  for (int trial = 0; trial < 40 && left.isEmpty(); ++trial) {
    Restore();
    RunBatch(moment(random));
    left = leftovers();
  }
  if (left.isEmpty()) {
    GTEST_SKIP() << "no kill came while a file was being written";
  }
  for (const QString& name : left) {
    const timespec old[2] = {{std::time(nullptr) - 120, 0}, {std::time(nullptr) - 120, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(folder_.filePath(name)).constData(), old, 0),
              0);
  }
  ASSERT_EQ(RunBatch(), 0);
  EXPECT_EQ(leftovers(), QStringList()) << left.join(", ").toStdString() << " were left behind";
}

}  // namespace
