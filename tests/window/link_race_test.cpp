// SPDX-License-Identifier: GPL-2.0-or-later
// Another user who may write into the photo's folder swaps the photo with a link to a file of ours
// while the window saves, again and again. Nothing but the photo's own name may ever be written.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "exiv2_exif.h"
#include "files.h"
#include "link_swapper.h"
#include "main_window.h"
#include "pictures.h"

namespace {

using support::MainWindow;

constexpr int kSaves = 2000;

TEST(AWindowWhosePhotoIsSwappedWithALink, neverWritesThroughTheLink) {
  if (!support::LinkSwapper::Possible()) {
    GTEST_SKIP() << "needs root to act as another user";
  }
  MainWindow window;
  // The other user must reach the photo's folder, not our files beside it.
  ASSERT_EQ(::chmod(QFile::encodeName(window.Folder().path()).constData(), 0711), 0);
  const QString victim = window.File("secret.txt");
  const QString missing = window.File("authorized_keys");
  struct Row {
    const char* name;
    QString linkTarget;
  };
  const Row rows[] = {{"a file of ours", victim}, {"a file we do not have", missing}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const QString folder = window.File(QStringLiteral("photos-%1").arg(&row - rows));
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString photo = folder + "/photo.jpg";
    support::WriteFile(photo,
                       support::WithExif(support::Encode(support::Pattern(47, 33), "jpeg", 90),
                                         {{"Exif.Image.Model", 2, "Camera"}}));
    support::WriteFile(victim, "root's own bytes\n");
    ASSERT_EQ(::chmod(QFile::encodeName(victim).constData(), 0600), 0);
    window.Open(photo);
    ASSERT_EQ(window.TakeErrors(), QStringList());

    int saved = 0;
    int refused = 0;
    {
      const support::LinkSwapper swapper(folder, "photo.jpg", row.linkTarget);
      ASSERT_TRUE(swapper.Running());
      for (int save = 0; save < kSaves; ++save) {
        window.SetFields("", QStringLiteral("Edit %1").arg(save), "", "");
        window.PressSave();
        const QStringList errors = window.TakeErrors();
        if (errors.isEmpty()) {
          ++saved;
        } else {
          ++refused;
          ASSERT_EQ(errors.size(), 1);
          ASSERT_TRUE(errors[0].contains(u"開いた後でファイルが置き換えられました"))
              << errors[0].toStdString();
        }
        ASSERT_EQ(support::ReadFile(victim), "root's own bytes\n") << "save " << save;
        ASSERT_FALSE(QFileInfo::exists(missing)) << "save " << save;
      }
    }
    // Both happened: the race was run, not avoided.
    EXPECT_GT(saved, 0);
    EXPECT_GT(refused, 0);
    std::printf("%s: %d saved, %d refused\n", row.name, saved, refused);
    // Nothing but the photo and the link is left in the folder.
    // The swap may end with the name on the link; QDir lists a link to a missing file only
    // under QDir::System.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                     QDir::NoDotAndDotDot),
              (QStringList{".photo.jpg.swap", "photo.jpg"}));
  }
}

}  // namespace
