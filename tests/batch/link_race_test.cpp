// SPDX-License-Identifier: GPL-2.0-or-later
// Another user who may write into the photos' folder swaps a photo with a link to a file of ours
// between the batch's listing and its save, again and again. Nothing but the photo's own name may
// ever be written, and nothing of ours read.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>

#include "batch/batch_options.h"
#include "batch/file_job.h"
#include "batch/file_walk.h"
#include "batch_fixtures.h"
#include "files.h"
#include "link_race_cases.h"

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
  QTemporaryDir scratch;
  support::SaveDuringSwaps save;
  save.saver = support::kBatchSave;
  save.scratch = scratch.path();
  save.photo = support::ReadFile(support::Sample("Nikon_D70.jpg"));
  save.save = [](const QString& folder, int attempt) {
    const auto parsed = batch::ParseCommandLine(
        {"--model", "Edit " + std::to_string(attempt), QFile::encodeName(folder).toStdString()}, 1);
    const auto& options = std::get<batch::BatchOptions>(parsed);
    support::RaceResult result = support::RaceResult::kNotTried;
    for (const batch::BatchFile& file : batch::CollectFiles(options.paths, false)) {
      if (file.verdict != batch::Verdict::Take) {
        continue;  // the listing saw the link
      }
      const batch::FileOutcome outcome = batch::RunFileJob(file, options);
      if (outcome.result == batch::Result::Changed) {
        result = support::RaceResult::kChanged;
      } else {
        result = support::RaceResult::kRefused;
        EXPECT_EQ(outcome.result, batch::Result::Failed);
        EXPECT_TRUE(outcome.reason.contains("replaced")) << outcome.reason.toStdString();
      }
    }
    return result;
  };
  // Nothing of ours read: the private photo's picture is in neither name.
  save.afterEach = [](const QString& folder, const support::RaceTargets& targets, int attempt) {
    for (const char* name : {"photo.jpg", ".photo.jpg.swap"}) {
      EXPECT_NE(support::CompressedData(RegularFileBytes(folder + "/" + name)),
                support::CompressedData(targets.privateBytes))
          << name << " holds the private photo after attempt " << attempt;
    }
  };
  support::ExpectNothingWrittenThroughTheLink(save, kRuns);
}

}  // namespace
