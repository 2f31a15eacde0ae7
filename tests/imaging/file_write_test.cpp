// SPDX-License-Identifier: GPL-2.0-or-later
// Saving to a file: permissions kept, links followed, and on every failure the old file untouched
// and no temporary file left behind.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <random>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "exiv2_exif.h"
#include "files.h"
#include "imaging/files/file_write.h"
#include "in_memory.h"
#include "jpeg_walk.h"
#include "pictures.h"
#include "property_items.h"
#include "syscall_faults.h"

using imaging::StatusCode;

namespace {

QByteArray Photo() {
  static const QByteArray jpeg = support::WithExif(
      support::Encode(support::Pattern(301, 203), "jpeg", 92), {{"Exif.Image.Make", 2, "Maker"}});
  return jpeg;
}

imaging::Status SaveEdited(const QString& path) {
  auto picture = support::Open(Photo());
  picture->SetPropertyItem(support::AsciiItem(272, "Edited").item());
  return picture->Save(path.toStdU16String(), support::JpegEncoder());
}

QStringList Entries(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

mode_t ModeOf(const QString& path) {
  struct stat info {};
  ::stat(QFile::encodeName(path).constData(), &info);
  return info.st_mode & 07777;
}

class AFileSave : public ::testing::Test {
 protected:
  QTemporaryDir dir_;
};

TEST_F(AFileSave, createsANewFileWithTheUsualPermissions) {
  const mode_t previous = ::umask(022);
  const QString path = dir_.filePath("new.jpg");
  const imaging::Status status = SaveEdited(path);
  ::umask(previous);
  ASSERT_TRUE(status.ok()) << status.detail;
  EXPECT_EQ(ModeOf(path), 0644u);
  EXPECT_EQ(Entries(dir_.path()), QStringList{"new.jpg"});
  EXPECT_EQ(support::ScanData(support::ReadFile(path)), support::ScanData(Photo()));
}

TEST_F(AFileSave, keepsTheReplacedFilesPermissions) {
  const QString path = dir_.filePath("old.jpg");
  support::WriteFile(path, "old content");
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
  ASSERT_TRUE(SaveEdited(path).ok());
  EXPECT_EQ(ModeOf(path), 0640u);
  EXPECT_NE(support::ReadFile(path), "old content");
}

// Root could write them all; a file without any write bit is read-only for everyone.
TEST_F(AFileSave, leavesAReadOnlyFileAlone) {
  for (const mode_t mode : {0444, 0400, 0555}) {
    SCOPED_TRACE(mode);
    const QString path = dir_.filePath("read-only.jpg");
    support::WriteFile(path, "the user's photo");
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    const imaging::Status status = SaveEdited(path);
    EXPECT_EQ(status.code, StatusCode::AccessDenied) << status.detail;
    EXPECT_EQ(support::ReadFile(path), "the user's photo");
    EXPECT_EQ(ModeOf(path), mode);
    EXPECT_EQ(Entries(dir_.path()), QStringList{"read-only.jpg"});
    ASSERT_TRUE(QFile::remove(path));
  }
}

// A set-uid file of another owner: its bits are only kept with its owner, lest the replacement be
// a set-uid program of ours.
// A replacement that cannot have the old file's owner is not made: the photo would change hands,
// and a set-id file would become ours.
TEST_F(AFileSave, keepsTheOwnerAndItsSetIdBitsOrRefuses) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to give the old file another owner";
  }
  constexpr uid_t kOther = 12345;
  struct Row {
    const char* name;
    bool chownFails;
  };
  const Row rows[] = {
      {"owner kept", false},
      {"owner cannot be given", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const QString path = dir_.filePath("program.jpg");
    support::WriteFile(path, "old content");
    const QByteArray native = QFile::encodeName(path);
    ASSERT_EQ(::chown(native.constData(), kOther, kOther), 0) << std::strerror(errno);
    ASSERT_EQ(::chmod(native.constData(), 06755), 0) << std::strerror(errno);
    imaging::Status status;
    {
      std::optional<support::ChownFails> failing;
      if (row.chownFails) {
        failing.emplace(EPERM);
      }
      status = SaveEdited(path);
    }
    struct stat info {};
    ASSERT_EQ(::stat(native.constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 06755u);
    EXPECT_EQ(info.st_uid, kOther);
    if (row.chownFails) {
      EXPECT_EQ(status.code, StatusCode::AccessDenied) << status.detail;
      EXPECT_EQ(status.problem, imaging::Problem::OwnerNotKept);
      EXPECT_EQ(status.subject, "12345");
      EXPECT_EQ(support::ReadFile(path), "old content");
      EXPECT_EQ(Entries(dir_.path()), QStringList{"program.jpg"});
    } else {
      ASSERT_TRUE(status.ok()) << status.detail;
      EXPECT_NE(support::ReadFile(path), "old content");
    }
    ASSERT_TRUE(QFile::remove(path));
  }
}

TEST_F(AFileSave, throughASymbolicLinkReplacesTheLinksTarget) {
  ASSERT_TRUE(QDir(dir_.path()).mkdir("real"));
  const QString target = dir_.filePath("real/photo.jpg");
  support::WriteFile(target, "old content");
  const QString link = dir_.filePath("link.jpg");
  ASSERT_EQ(::symlink("real/photo.jpg", QFile::encodeName(link).constData()), 0);
  ASSERT_TRUE(SaveEdited(link).ok());
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_EQ(support::ScanData(support::ReadFile(target)), support::ScanData(Photo()));
  EXPECT_EQ(Entries(dir_.filePath("real")), QStringList{"photo.jpg"});
}

TEST_F(AFileSave, failsWithAReasonWhereTheTargetCannotBe) {
  ASSERT_TRUE(QDir(dir_.path()).mkdir("folder.jpg"));
  struct Row {
    const char* name;
    QString path;
    StatusCode code;
  };
  const Row rows[] = {
      {"target is a folder", dir_.filePath("folder.jpg"), StatusCode::TargetIsFolder},
      {"folder missing", dir_.filePath("gone/photo.jpg"), StatusCode::FolderMissing},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const imaging::Status status = SaveEdited(row.path);
    EXPECT_EQ(status.code, row.code) << status.detail;
    EXPECT_FALSE(status.detail.empty());
  }
  EXPECT_EQ(Entries(dir_.path()), QStringList{"folder.jpg"});
  EXPECT_TRUE(Entries(dir_.filePath("folder.jpg")).isEmpty());
}

TEST_F(AFileSave, toTheLongestNamesTheFileSystemTakes) {
  struct Row {
    const char* name;
    QString file;
  };
  const Row rows[] = {
      {"244 bytes of Japanese", QString(80, QChar(0x5199)) + ".jpg"},
      {"255 bytes of ASCII", QString(251, 'a') + ".jpg"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_LE(row.file.toUtf8().size(), 255);
    const QString path = dir_.filePath(row.file);
    const imaging::Status status = SaveEdited(path);
    ASSERT_TRUE(status.ok()) << status.detail;
    EXPECT_EQ(support::ScanData(support::ReadFile(path)), support::ScanData(Photo()));
    EXPECT_EQ(Entries(dir_.path()), QStringList{row.file});
    ASSERT_TRUE(QFile::remove(path));
  }
}

TEST_F(AFileSave, whoseFolderCannotBeFlushedAfterTheRenameHasStillSaved) {
  const QString path = dir_.filePath("photo.jpg");
  support::WriteFile(path, "old content");
  imaging::Status status;
  {
    const support::FolderSyncFails failing(EIO);
    status = SaveEdited(path);
  }
  EXPECT_TRUE(status.ok()) << status.detail;
  EXPECT_NE(status.detail.find("flush"), std::string::npos) << status.detail;
  EXPECT_EQ(support::ScanData(support::ReadFile(path)), support::ScanData(Photo()));
  EXPECT_EQ(Entries(dir_.path()), QStringList{"photo.jpg"});
}

TEST_F(AFileSave, writesItsPartsOneAfterTheOther) {
  // A rewritten JPEG comes as a new head and the source's compressed data; the read-back compares
  // them in blocks of 1 MiB, so parts end on either side of a block's end.
  struct Row {
    const char* name;
    qsizetype head;
    qsizetype tail;
  };
  const Row rows[] = {
      {"nothing", 0, 0},
      {"a head alone", 3'000'001, 0},
      {"a tail alone", 0, (1 << 20) + 1},
      {"a small head and a long tail", 1000, 2'500'000},
      {"a head of one block", 1 << 20, 1},
      {"parts ending one byte short of a block", (1 << 20) - 1, 1 << 20},
  };
  std::minstd_rand random(7);
  const QString path = dir_.filePath("parts.jpg");
  // One place for every save: each notes the file it wrote, which the next one replaces.
  imaging::FilePlace place;
  ASSERT_TRUE(imaging::FilePlace::Resolve(QFile::encodeName(path).toStdString(), place).ok());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QByteArray head(row.head, Qt::Uninitialized);
    QByteArray tail(row.tail, Qt::Uninitialized);
    for (QByteArray* part : {&head, &tail}) {
      std::generate(part->begin(), part->end(), [&] { return static_cast<char>(random()); });
    }
    const QByteArrayView parts[] = {head, tail};
    const imaging::Status status = imaging::detail::ReplaceFile(place, parts);
    ASSERT_TRUE(status.ok()) << status.detail;
    EXPECT_TRUE(support::ReadFile(path) == head + tail);
    EXPECT_EQ(Entries(dir_.path()), QStringList{"parts.jpg"});
  }
}

// Another user who may write into the photo's folder puts something else under its name after the
// open; the save must neither write through it nor replace it.
TEST_F(AFileSave, refusesANameThatNoLongerHoldsTheOpenedFile) {
  const QString folder = dir_.filePath("photos");
  ASSERT_TRUE(QDir(dir_.path()).mkdir("photos"));
  const QString victim = dir_.filePath("secret.txt");
  const QString missing = dir_.filePath("authorized_keys");
  const QString photo = folder + "/photo.jpg";
  const auto native = [](const QString& path) { return QFile::encodeName(path); };
  // Made beside and moved over the name, so that the new entry cannot take the old file's inode
  // number, as a file system may give it again at once.
  const QString beside = folder + "/new";
  const auto moveOver = [&] {
    ASSERT_EQ(::rename(native(beside).constData(), native(photo).constData()), 0);
  };
  const auto link = [&](const QString& target) {
    ASSERT_EQ(::symlink(native(target).constData(), native(beside).constData()), 0);
    moveOver();
  };
  struct Row {
    const char* name;
    bool existsAtTheOpen;
    std::function<void()> meanwhile;
  };
  const Row rows[] = {
      {"a link to another file", true, [&] { link(victim); }},
      {"a link to a missing file", true, [&] { link(missing); }},
      {"another file moved over it", true,
       [&] {
         support::WriteFile(beside, "another photo");
         moveOver();
       }},
      {"a folder", true,
       [&] {
         ASSERT_TRUE(QDir(folder).mkdir("new"));
         ASSERT_TRUE(QFile::remove(photo));
         moveOver();
       }},
      {"a link where the name was free", false, [&] { link(missing); }},
      {"a file where the name was free", false,
       [&] { support::WriteFile(photo, "another photo"); }},
  };
  for (const bool duringTheWrite : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (duringTheWrite ? ", while it writes" : ", before"));
      support::WriteFile(victim, "the victim's bytes");
      if (row.existsAtTheOpen) {
        support::WriteFile(photo, Photo());
      }
      imaging::FilePlace place;
      ASSERT_TRUE(imaging::FilePlace::Resolve(native(photo).toStdString(), place).ok());
      ASSERT_EQ(place.File().has_value(), row.existsAtTheOpen);

      imaging::Status status;
      auto picture = support::Open(Photo());
      picture->SetPropertyItem(support::AsciiItem(272, "Edited").item());
      if (duringTheWrite) {
        const support::WhileAFileSyncs swapping(row.meanwhile);
        status = picture->Save(place, support::JpegEncoder());
      } else {
        row.meanwhile();
        status = picture->Save(place, support::JpegEncoder());
      }
      EXPECT_EQ(status.code, StatusCode::Replaced) << status.detail;
      EXPECT_EQ(status.problem, imaging::Problem::FileReplaced);
      EXPECT_EQ(status.subject, "photo.jpg");
      EXPECT_EQ(support::ReadFile(victim), "the victim's bytes");
      EXPECT_FALSE(QFileInfo::exists(missing));
      // What was put there stays as it was, and no temporary file is left.
      const QFileInfo now(photo);
      if (now.isSymLink()) {
        EXPECT_TRUE(now.symLinkTarget() == victim || now.symLinkTarget() == missing);
      } else if (now.isFile()) {
        EXPECT_EQ(support::ReadFile(photo), "another photo");
      }
      QStringList entries = Entries(folder);
      entries.removeAll("photo.jpg");
      EXPECT_TRUE(entries.isEmpty()) << entries.join(", ").toStdString();
      QDir(folder).removeRecursively();
      ASSERT_TRUE(QDir(dir_.path()).mkdir("photos"));
    }
  }
}

// The open reads the file it noted, or nothing: a link or another file put under the name
// between the listing and the read is not read.
TEST_F(AFileSave, readsOnlyTheFileItsPlaceNoted) {
  const QString photo = dir_.filePath("photo.jpg");
  support::WriteFile(photo, Photo());
  support::WriteFile(dir_.filePath("secret.txt"), "the victim's bytes");
  imaging::FilePlace place;
  ASSERT_TRUE(imaging::FilePlace::Resolve(QFile::encodeName(photo).toStdString(), place).ok());
  // The noted file lives on under another name, so that no file made later can take its inode
  // number (a removed file's number is free for the next one, which made this test flaky).
  ASSERT_TRUE(QFile::rename(photo, dir_.filePath("noted.jpg")));
  ASSERT_EQ(::symlink("secret.txt", QFile::encodeName(photo).constData()), 0);
  const TGPBitmap picture(place);
  EXPECT_EQ(picture.GetLastStatus().code, StatusCode::Replaced) << picture.GetLastStatus().detail;

  // The same bytes in another file.
  support::WriteFile(dir_.filePath("new"), Photo());
  ASSERT_EQ(::rename(QFile::encodeName(dir_.filePath("new")).constData(),
                     QFile::encodeName(photo).constData()),
            0);
  const TGPBitmap other(place);
  EXPECT_EQ(other.GetLastStatus().code, StatusCode::Replaced) << other.GetLastStatus().detail;
}

// The temporary file is made relative to the folder, so that a folder path near PATH_MAX still
// leaves room for it.
TEST_F(AFileSave, inAFolderWhosePathIsNearlyAsLongAsASystemPathMayBe) {
  QString folder = dir_.path();
  const QString part(200, 'd');
  while (QFile::encodeName(folder).size() + part.size() + 1 + 30 < PATH_MAX) {
    folder += "/" + part;
  }
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString photo =
      folder + "/" + QString(PATH_MAX - 2 - QFile::encodeName(folder).size(), 'p');
  ASSERT_LT(QFile::encodeName(photo).size(), PATH_MAX);
  ASSERT_GT(QFile::encodeName(photo).size(), PATH_MAX - 20);
  support::WriteFile(photo, "old content");
  const imaging::Status status = SaveEdited(photo);
  ASSERT_TRUE(status.ok()) << status.detail;
  EXPECT_EQ(support::ScanData(support::ReadFile(photo)), support::ScanData(Photo()));
}

// What a killed save left behind is removed by the next save in its folder, and only that: a
// leftover of ours, untouched for a minute, that no save holds.
TEST_F(AFileSave, removesTheLeftoversOfKilledSavesInItsFolder) {
  const auto make = [&](const QString& name, int ageSeconds) {
    const QString path = dir_.filePath(name);
    support::WriteFile(path, "left behind");
    const timespec times[2] = {{std::time(nullptr) - ageSeconds, 0},
                               {std::time(nullptr) - ageSeconds, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    return path;
  };
  struct Row {
    const char* name;
    QString file;
    int ageSeconds;
    bool removed;
  };
  const Row rows[] = {
      {"a leftover of a killed save", ".photo.jpg.0a1b2c3d.tmp", 120, true},
      {"one of another photo", ".other.jpg.deadbeef.tmp", 3600, true},
      {"one written a moment ago", ".photo.jpg.11112222.tmp", 5, false},
      {"one a save still holds", ".photo.jpg.33334444.tmp", 120, false},
      {"a backup of a file written in place", ".photo.jpg.55556666.bak", 120, false},
      {"a name of the user's that looks alike", ".photo.jpg.notahex1.tmp", 120, false},
      {"a user's own file", "notes.tmp", 120, false},
  };
  for (const Row& row : rows) {
    make(row.file, row.ageSeconds);
  }
  // Another save holds its temporary file locked while it writes.
  const int held = ::open(QFile::encodeName(dir_.filePath(rows[3].file)).constData(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  support::WriteFile(dir_.filePath("photo.jpg"), "old content");
  const imaging::Status status = SaveEdited(dir_.filePath("photo.jpg"));
  ::close(held);
  ASSERT_TRUE(status.ok()) << status.detail;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(QFileInfo::exists(dir_.filePath(row.file)), !row.removed);
  }
}

// A tmpfs of 1 MB: read-only, or full. Root ignores permission bits, so only a mount makes these
// failures real.
class ASmallDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "needs root to mount a small tmpfs";
    }
    mount_ = QFile::encodeName(dir_.path());
    if (::mount("tmpfs", mount_.constData(), "tmpfs", 0, "size=1m") != 0) {
      mount_.clear();
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    old_ = dir_.filePath("photo.jpg");
    support::WriteFile(old_, Photo());
  }
  void TearDown() override {
    if (!mount_.isEmpty()) {
      ::umount2(mount_.constData(), MNT_DETACH);
    }
  }

  void ExpectOldFileAlone() {
    EXPECT_EQ(support::ReadFile(old_), Photo());
    QStringList entries = Entries(dir_.path());
    entries.removeAll("filler");
    EXPECT_EQ(entries, QStringList{"photo.jpg"});
  }

  QTemporaryDir dir_;
  QByteArray mount_;
  QString old_;
};

TEST_F(ASmallDisk, thatIsReadOnlyRefusesTheSave) {
  ASSERT_EQ(::mount("tmpfs", mount_.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m"), 0)
      << std::strerror(errno);
  const imaging::Status status = SaveEdited(old_);
  EXPECT_EQ(status.code, StatusCode::AccessDenied) << status.detail;
  ExpectOldFileAlone();
}

TEST_F(ASmallDisk, thatIsFullRefusesTheSave) {
  {
    QFile filler(dir_.filePath("filler"));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'f');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
  }
  const imaging::Status status = SaveEdited(old_);
  EXPECT_EQ(status.code, StatusCode::NoSpace) << status.detail;
  ExpectOldFileAlone();
}

}  // namespace
