// SPDX-License-Identifier: GPL-2.0-or-later
#include "link_race_cases.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

#include <sys/stat.h>

#include "files.h"
#include "link_swapper.h"

namespace support {

void ExpectNothingWrittenThroughTheLink(const SaveDuringSwaps& save, int attempts) {
  // The skip, like a failed ASSERT below, returns from this function only; the calling test goes
  // on after it.
  if (!LinkSwapper::Possible()) {
    GTEST_SKIP() << "needs root to act as another user";
  }
  // The other user must reach the photos' folder, not our files beside it.
  ASSERT_EQ(::chmod(QFile::encodeName(save.scratch).constData(), 0711), 0);
  const QDir scratch(save.scratch);
  RaceTargets targets{scratch.filePath("secret.txt"), scratch.filePath("authorized_keys"),
                      scratch.filePath("private.jpg"), ReadFile(Sample("Canon_40D.jpg"))};
  struct Row {
    const char* name;
    unsigned savers;
    QString linkTarget;
  };
  const Row rows[] = {{"a link to a file of ours", kBothSaves, targets.victim},
                      {"a link to a file we do not have", kBothSaves, targets.missing},
                      // Were it read through the link, its picture would be saved into the other
                      // user's folder.
                      {"a link to a photo only we may read", kBatchSave, targets.privatePhoto}};
  for (const Row& row : rows) {
    // Both fields are bit masks: a row runs only when its savers include the adapter's own.
    if ((row.savers & save.saver) == 0) {
      continue;
    }
    SCOPED_TRACE(row.name);
    // The row's index names the folder, photos-0 for the first, so no row meets the links or the
    // changed owner an earlier one left.
    const QString folder = scratch.filePath(QStringLiteral("photos-%1").arg(&row - rows));
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString photo = folder + "/photo.jpg";
    WriteFile(photo, save.photo);
    // Our files are written afresh for each row; the missing one is never made here, since its
    // absence is what gets checked.
    WriteFile(targets.victim, "root's own bytes\n");
    WriteFile(targets.privatePhoto, targets.privateBytes);
    for (const QString& ours : {targets.victim, targets.privatePhoto}) {
      ASSERT_EQ(::chmod(QFile::encodeName(ours).constData(), 0600), 0);
    }
    // Opened while the name still surely leads to the real photo.
    if (save.open) {
      save.open(photo);
    }

    int changed = 0;
    int refused = 0;
    {
      // Lives only in this block: its destructor kills and reaps the swapping process, also on an
      // early return, so the folder is at rest when it is listed below.
      const LinkSwapper swapper(folder, "photo.jpg", row.linkTarget);
      ASSERT_TRUE(swapper.Running());
      for (int attempt = 0; attempt < attempts; ++attempt) {
        // An attempt that ends as kNotTried counts towards neither total.
        const RaceResult result = save.save(folder, attempt);
        changed += result == RaceResult::kChanged ? 1 : 0;
        refused += result == RaceResult::kRefused ? 1 : 0;
        ASSERT_EQ(ReadFile(targets.victim), "root's own bytes\n") << "attempt " << attempt;
        ASSERT_FALSE(QFileInfo::exists(targets.missing)) << "attempt " << attempt;
        ASSERT_EQ(ReadFile(targets.privatePhoto), targets.privateBytes) << "attempt " << attempt;
        if (save.afterEach) {
          save.afterEach(folder, targets, attempt);
        }
        // A failed ASSERT inside the adapter's callbacks leaves only the callback, so the loop is
        // stopped here. Failures from earlier in the same test count too.
        if (testing::Test::HasFailure()) {
          return;
        }
      }
    }
    // One attempt adds to at most one total, so attempts must be at least 2, and in practice many
    // more.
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

}  // namespace support
