// SPDX-License-Identifier: GPL-2.0-or-later
// Another user who may write into the photos' folder swaps a photo with a link to a file of ours
// between the batch's listing and its save, again and again. Nothing but the photo's own name may
// ever be written, and nothing of ours read.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>

#include "batch/batch_options.h"
#include "batch/file_job.h"
#include "batch/file_walk.h"
#include "batch_fixtures.h"
#include "files.h"
#include "link_swapper.h"

namespace {

constexpr int kRuns = 2000;

// What a name holds, unless it is a link, which is not followed.
QByteArray RegularFileBytes(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return {};
  }
  QFile file;
  QByteArray bytes;
  if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    bytes = file.readAll();
  }
  return bytes;
}

TEST(ABatchWhosePhotoIsSwappedWithALink, neverWritesThroughTheLinkNorReadsThroughIt) {
  if (!support::LinkSwapper::Possible()) {
    GTEST_SKIP() << "needs root to act as another user";
  }
  QTemporaryDir scratch;
  // The other user must reach the photos' folder, not our files beside it.
  ASSERT_EQ(::chmod(QFile::encodeName(scratch.path()).constData(), 0711), 0);
  const QString victim = scratch.filePath("secret.txt");
  const QString missing = scratch.filePath("authorized_keys");
  // A photo only we may read: were it read through the link, its picture would be saved into the
  // other user's folder.
  const QString privatePhoto = scratch.filePath("private.jpg");
  const QByteArray privateBytes = support::ReadFile(support::Sample("Canon_40D.jpg"));
  struct Row {
    const char* name;
    QString linkTarget;
  };
  const Row rows[] = {{"a link to a file of ours", victim},
                      {"a link to a file we do not have", missing},
                      {"a link to a photo only we may read", privatePhoto}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const QString folder = scratch.filePath(QStringLiteral("photos-%1").arg(&row - rows));
    ASSERT_TRUE(QDir().mkdir(folder));
    support::WriteFile(folder + "/photo.jpg", support::ReadFile(support::Sample("Nikon_D70.jpg")));
    support::WriteFile(victim, "root's own bytes\n");
    support::WriteFile(privatePhoto, privateBytes);
    for (const QString& ours : {victim, privatePhoto}) {
      ASSERT_EQ(::chmod(QFile::encodeName(ours).constData(), 0600), 0);
    }

    int changed = 0;
    int refused = 0;
    {
      const support::LinkSwapper swapper(folder, "photo.jpg", row.linkTarget);
      ASSERT_TRUE(swapper.Running());
      for (int run = 0; run < kRuns; ++run) {
        const auto parsed = batch::ParseCommandLine(
            {"--model", "Edit " + std::to_string(run), QFile::encodeName(folder).toStdString()}, 1);
        const auto& options = std::get<batch::BatchOptions>(parsed);
        for (const batch::BatchFile& file : batch::CollectFiles(options.paths, false)) {
          if (file.verdict != batch::Verdict::Take) {
            continue;  // the listing saw the link
          }
          const batch::FileOutcome outcome = batch::RunFileJob(file, options);
          if (outcome.result == batch::Result::Changed) {
            ++changed;
          } else {
            ++refused;
            ASSERT_EQ(outcome.result, batch::Result::Failed);
            ASSERT_TRUE(outcome.reason.contains("replaced")) << outcome.reason.toStdString();
          }
        }
        ASSERT_EQ(support::ReadFile(victim), "root's own bytes\n") << "run " << run;
        ASSERT_FALSE(QFileInfo::exists(missing)) << "run " << run;
        ASSERT_EQ(support::ReadFile(privatePhoto), privateBytes) << "run " << run;
        for (const char* name : {"photo.jpg", ".photo.jpg.swap"}) {
          ASSERT_NE(support::CompressedData(RegularFileBytes(folder + "/" + name)),
                    support::CompressedData(privateBytes))
              << name << " holds the private photo after run " << run;
        }
      }
    }
    // The race was run, not avoided.
    EXPECT_GT(changed, 0);
    EXPECT_GT(refused, 0);
    std::printf("%s: %d changed, %d refused\n", row.name, changed, refused);
    // The swap may end with the name on the link; QDir lists a link to a missing file only
    // under QDir::System.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                     QDir::NoDotAndDotDot),
              (QStringList{".photo.jpg.swap", "photo.jpg"}));
  }
}

}  // namespace
