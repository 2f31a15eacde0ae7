// SPDX-License-Identifier: GPL-2.0-or-later
// Another user who may write into the photo's folder swaps the photo with a link to a file of ours
// while the window saves, again and again. Nothing but the photo's own name may ever be written.

#include <gtest/gtest.h>

#include "exiv2_exif.h"
#include "files.h"
#include "link_race_cases.h"
#include "main_window.h"
#include "pictures.h"

namespace {

using support::MainWindow;

constexpr int kSaves = 2000;

TEST(AWindowWhosePhotoIsSwappedWithALink, neverWritesThroughTheLink) {
  MainWindow window;
  support::SaveDuringSwaps save;
  save.saver = support::kWindowSave;
  save.scratch = window.Folder().path();
  save.photo = support::WithExif(support::Encode(support::Pattern(47, 33), "jpeg", 90),
                                 {{"Exif.Image.Model", 2, "Camera"}});
  save.open = [&](const QString& photo) {
    window.Open(photo);
    EXPECT_EQ(window.TakeErrors(), QStringList());
  };
  save.save = [&](const QString&, int attempt) {
    window.SetFields("", QStringLiteral("Edit %1").arg(attempt), "", "");
    window.PressSave();
    const QStringList errors = window.TakeErrors();
    if (errors.isEmpty()) {
      return support::RaceResult::kChanged;
    }
    EXPECT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(u"開いた後でファイルが置き換えられました"))
        << errors[0].toStdString();
    return support::RaceResult::kRefused;
  };
  support::ExpectNothingWrittenThroughTheLink(save, kSaves);
}

}  // namespace
