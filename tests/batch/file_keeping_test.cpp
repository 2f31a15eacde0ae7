// SPDX-License-Identifier: GPL-2.0-or-later
// What the file system holds about a photo besides its bytes survives the batch: extended
// attributes, the ACL, the mode, the owner, and every name of a file with several. Where the owner
// cannot be kept, the photo is not touched.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include "batch_fixtures.h"
#include "file_keeping_cases.h"
#include "files.h"
#include "programs.h"

namespace {

using support::ReadFile;
using support::RunBatch;

QByteArray Native(const QString& path) {
  return QFile::encodeName(path);
}

class ABatchSave : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.isValid());
    // Others reach the folders below; nothing else of ours lies here.
    ASSERT_EQ(::chmod(Native(scratch_.path()).constData(), 0711), 0);
  }

  QString Folder(const QString& name) const {
    const QString folder = scratch_.filePath(name);
    EXPECT_TRUE(QDir().mkpath(folder));
    return folder;
  }

  support::SaveUnderTest Saving() const {
    return {support::kBatchSave, [this](const QString& name) { return Folder(name); },
            [] { return ReadFile(support::Sample("Canon_40D.jpg")); },
            [](const QString& photo, const QString& alsoGiven) {
              QStringList arguments{"--make", support::kKeepingMake, photo};
              if (!alsoGiven.isEmpty()) {
                arguments << alsoGiven;
              }
              const support::Outcome run = RunBatch(arguments);
              EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
              EXPECT_FALSE((run.out + run.err).contains("the same file as"))
                  << run.out.toStdString();
            }};
  }

  QTemporaryDir scratch_;
};

using ABatchSaveOf = ABatchSave;

TEST_F(ABatchSaveOf, aPhotoKeepsItsAttributesAclAndMode) {
  support::ExpectEachKept(Saving(), support::KeepingGroup::kAttributes);
}

TEST_F(ABatchSaveOf, anotherUsersPhotoByRootKeepsItsOwner) {
  support::ExpectEachKept(Saving(), support::KeepingGroup::kAnotherOwner);
}

// A user who may write into a shared folder but not give files away: a replacement would change
// the photo's owner, so the save is refused before anything is written.
TEST_F(ABatchSave, ofAnotherUsersPhotoIsRefusedWhenItsOwnerCannotBeKept) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to give the photo to another user and act as a third";
  }
  QProcess reach;
  reach.start("setpriv", support::AsStranger() + QStringList{"test", "-x", PP_BATCH});
  ASSERT_TRUE(reach.waitForFinished(60000));
  if (reach.exitCode() != 0) {
    GTEST_SKIP() << "another user cannot run " << PP_BATCH;
  }
  for (const support::SharedFolder& shared : support::kSharedFolders) {
    SCOPED_TRACE(shared.name);
    const support::StrangersPhoto laid = support::LayStrangersPhoto(
        scratch_.filePath(shared.name), shared, ReadFile(support::Sample("Canon_40D.jpg")));

    QProcess batch;
    batch.setProcessChannelMode(QProcess::MergedChannels);
    batch.start("setpriv", support::AsStranger() +
                               QStringList{PP_BATCH, "--make", support::kKeepingMake, laid.photo});
    ASSERT_TRUE(batch.waitForFinished(120000));
    const QString output = QString::fromUtf8(batch.readAll());

    EXPECT_EQ(batch.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(batch.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("belongs to nobody")) << output.toStdString();
    EXPECT_TRUE(output.contains("owner")) << output.toStdString();
    support::ExpectUntouched(laid);
  }
}

// Two names of one photo: whichever the batch is given, both end with the new content and stay
// one file.
TEST_F(ABatchSave, givesEveryNameOfAPhotoTheNewContent) {
  support::ExpectEveryNameGetsTheContent(Saving());
}

}  // namespace
