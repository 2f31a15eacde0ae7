// SPDX-License-Identifier: GPL-2.0-or-later
// A save that cannot be written says why and leaves the old file as it was.

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "exiv2_exif.h"
#include "files.h"
#include "main_window.h"
#include "pictures.h"

namespace {

using support::FieldsOf;
using support::MainWindow;

// Hidden files are listed too, so a temporary file left behind under a dotted name would show up.
// Sorting by name gives the fixed order that the comparisons need.
QStringList Entries(const QString& folder) {
  return QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden, QDir::Name);
}

// The photo gets a folder of its own, so a test can mount a file system over it or remove it
// without touching the rest of the window's folder.
class AFailedSave : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = window_.File("photos");
    ASSERT_TRUE(QDir().mkpath(folder_));
    path_ = folder_ + "/photo.jpg";
    old_ = support::WithExif(support::Encode(support::Pattern(64, 48), "jpeg", 90),
                             {{"Exif.Image.Make", 2, "Old"}});
    support::WriteFile(path_, old_);
  }
  void TearDown() override {
    if (mounted_) {
      umount2(QFile::encodeName(folder_).constData(), MNT_DETACH);
    }
  }

  // Puts the folder on a small file system of its own, with the old file in it. Returns why
  // not when it cannot.
  std::string MountSmallDisk(const char* size) {
    // The reason is returned and not skipped on here, because GTEST_SKIP leaves only the function
    // it stands in; the test itself has to do the skipping.
    if (geteuid() != 0) {
      return "needs root to mount a small tmpfs";
    }
    const QByteArray where = QFile::encodeName(folder_);
    const QByteArray options = QByteArray("size=") + size;
    if (mount("tmpfs", where.constData(), "tmpfs", 0, options.constData()) != 0) {
      return std::string("cannot mount a small tmpfs: ") + std::strerror(errno);
    }
    mounted_ = true;
    // The mount hides what SetUp wrote in the folder, so the old photo is written again on the new
    // disk. For the same reason this must run before the window opens the file.
    support::WriteFile(path_, old_);
    return {};
  }

  // The caller opens a photo and sets up the obstacle first. Exactly one error box must appear,
  // naming both the reason and path_, the file to be written, which need not be the file that was
  // opened.
  void ExpectSaveFailsWith(const char* reason) {
    window_.SetFields("New", "", "", "");
    window_.PressSave();
    const QStringList errors = window_.TakeErrors();
    // Fatal, because the lines below read errors[0].
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(path_)) << errors[0].toStdString();
    EXPECT_TRUE(errors[0].contains(QString::fromUtf8(reason))) << errors[0].toStdString();
  }

  MainWindow window_;
  QString folder_;
  QString path_;
  QByteArray old_;
  bool mounted_ = false;
};

TEST_F(AFailedSave, onAFullDiskLeavesTheOldFileAndNoTemporaryFile) {
  if (const std::string why = MountSmallDisk("96k"); !why.empty()) {
    GTEST_SKIP() << why;
  }
  window_.Open(path_);
  // Fill the disk, keeping the old file.
  QFile filler(folder_ + "/filler");
  ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
  const QByteArray block(4096, 'x');
  // QFile buffers what it is given, so a full disk may show only at the flush. The disk holds at
  // most 96 * 1024 / 4096 = 24 such blocks, and the photo takes some of that.
  while (filler.write(block) == block.size() && filler.flush()) {
  }
  filler.close();
  ExpectSaveFailsWith("空き容量");
  EXPECT_EQ(support::ReadFile(path_), old_);
  // The complete list, so a half-written temporary file would fail the test.
  EXPECT_EQ(Entries(folder_), (QStringList{"filler", "photo.jpg"}));
  EXPECT_EQ(window_.Path(), path_);
}

TEST_F(AFailedSave, inAReadOnlyFolderLeavesTheOldFile) {
  // Large enough that space can't be the reason for the failure.
  if (const std::string why = MountSmallDisk("1m"); !why.empty()) {
    GTEST_SKIP() << why;
  }
  window_.Open(path_);
  // Root may write whatever the permission bits say, so the whole file system is made read-only,
  // and only after the old file is on it and open in the window.
  ASSERT_EQ(mount("tmpfs", QFile::encodeName(folder_).constData(), nullptr, MS_REMOUNT | MS_RDONLY,
                  nullptr),
            0);
  ExpectSaveFailsWith("権限");
  EXPECT_EQ(support::ReadFile(path_), old_);
  EXPECT_EQ(Entries(folder_), QStringList{"photo.jpg"});
}

TEST_F(AFailedSave, inAFolderThatVanishedSaysSo) {
  window_.Open(path_);
  ASSERT_TRUE(QDir(folder_).removeRecursively());
  ExpectSaveFailsWith("フォルダーがありません");
  // The save must not create the missing folder anew.
  EXPECT_FALSE(QFileInfo::exists(folder_));
}

TEST_F(AFailedSave, ontoAFolderOfTheTargetsNameLeavesTheFolder) {
  const QString png = folder_ + "/photo.png";
  support::WriteFile(png, support::Encode(support::Pattern(10, 10), "png"));
  ASSERT_TRUE(QFile::remove(path_));
  ASSERT_TRUE(QDir().mkdir(path_));  // photo.jpg is a folder
  support::WriteFile(path_ + "/inside", "kept");
  // The window opens the PNG, but its save goes to photo.jpg beside it, the name the folder has
  // taken. That is why the error must name path_.
  window_.Open(png);
  ExpectSaveFailsWith("同じ名前のフォルダー");
  EXPECT_TRUE(QFileInfo(path_).isDir());
  // The file inside shows that the folder is still the same one and was not emptied or replaced.
  EXPECT_EQ(support::ReadFile(path_ + "/inside"), "kept");
  EXPECT_EQ(Entries(folder_), (QStringList{"photo.jpg", "photo.png"}));
}

TEST(ASuccessfulSave, replacesTheFileALinkPointsToAndKeepsTheLink) {
  MainWindow window;
  const QString real = window.File("real.jpg");
  const QString link = window.File("link.jpg");
  support::WriteFile(real, support::WithExif(support::Encode(support::Pattern(16, 16), "jpeg", 90),
                                             {{"Exif.Image.Make", 2, "Old"}}));
  ASSERT_TRUE(QFile::link(real, link));
  window.Open(link);
  window.SetFields("New", "", "", "");
  window.PressSave();
  EXPECT_EQ(window.TakeErrors(), QStringList());
  // Moving a new file onto the link's own name would turn it into a regular file and leave
  // real.jpg with the old make.
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_EQ(QFileInfo(link).symLinkTarget(), real);
  EXPECT_EQ(FieldsOf(real)[0], "New");
}

TEST(ASuccessfulSave, keepsTheTargetsPermissions) {
  // A newly created file would miss these: with a umask of 022 it usually gets 0644, which opens
  // up a 0600 file and takes the group's write permission from a 0664 one.
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0664}}) {
    SCOPED_TRACE(testing::Message() << std::oct << mode);
    MainWindow window;
    const QString path = window.File("private.jpg");
    support::WriteFile(path, support::Encode(support::Pattern(16, 16), "jpeg", 90));
    // Set explicitly, since the mode WriteFile leaves depends on the umask.
    ASSERT_EQ(chmod(QFile::encodeName(path).constData(), mode), 0);
    window.Open(path);
    window.SetFields("New", "", "", "");
    window.PressSave();
    EXPECT_EQ(window.TakeErrors(), QStringList());
    struct stat status {};
    ASSERT_EQ(stat(QFile::encodeName(path).constData(), &status), 0);
    // st_mode also holds the file type, so a regular file with 0600 reads 0100600; the mask leaves
    // only the permission bits.
    EXPECT_EQ(status.st_mode & 07777, mode);
  }
}

}  // namespace
