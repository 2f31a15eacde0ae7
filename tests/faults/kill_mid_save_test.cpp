// SPDX-License-Identifier: GPL-2.0-or-later
// A save killed at any moment leaves the target either as it was or complete.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <random>
#include <vector>

#include "fault_fixtures.h"
#include "files.h"

namespace {

using support::ReadFile;

class ASaveKilledMidway : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    old_ = support::PhotoLikeJpeg(6000, 4000, "OldMake");  // 24 MP
    source_ = folder_.filePath("source.jpg");
    target_ = folder_.filePath("target.jpg");
    support::WriteFile(source_, old_);
  }

  // Runs the driver to save "NewMake" into the target; kills it after `killAfterMs` if given.
  // Returns the exit code, or -1 when it was killed.
  int Resave(int killAfterMs = -1) {
    return support::RunKillable(PP_RESAVE, {source_, target_, "--make", "NewMake"}, killAfterMs,
                                60000);
  }

  QTemporaryDir folder_;
  QByteArray old_;
  QString source_;
  QString target_;
};

TEST_F(ASaveKilledMidway, leavesTheOldFileOrTheCompleteNewOne) {
  // The complete new file, and how long a whole run takes.
  QElapsedTimer clock;
  clock.start();
  ASSERT_EQ(Resave(), 0);
  const qint64 runMs = clock.elapsed();
  const QByteArray complete = ReadFile(target_);
  ASSERT_EQ(support::MakeOf(complete), "NewMake");

  std::minstd_rand random(20261221);
  std::uniform_int_distribution<int> moment(0, static_cast<int>(runMs * 11 / 10));
  int killedBeforeTheEnd = 0;
  int old = 0;
  int renewed = 0;
  QElapsedTimer budget;
  budget.start();
  // At least 50 trials; more while the time allows.
  for (int trial = 0; trial < 60 && (trial < 50 || budget.elapsed() < 120000); ++trial) {
    support::WriteFile(target_, old_);  // the old file, again, at the target
    const int killAfter = moment(random);
    SCOPED_TRACE(testing::Message()
                 << "trial " << trial << ", killed after " << killAfter << " ms");
    if (Resave(killAfter) == -1)
      ++killedBeforeTheEnd;
    const QByteArray now = ReadFile(target_);
    if (now == old_) {
      ++old;
    } else {
      ASSERT_EQ(now.size(), complete.size());
      ASSERT_TRUE(now == complete) << "the target is neither the old file nor the new one";
      ++renewed;
    }
    ASSERT_FALSE(QImage::fromData(now).isNull());
  }
  EXPECT_GT(killedBeforeTheEnd, 0);
  RecordProperty("killed", killedBeforeTheEnd);
  std::printf("%d kills before the end; %d left the old file, %d the new one\n", killedBeforeTheEnd,
              old, renewed);
}

}  // namespace
