// Saving to a file: permissions kept, links followed, and on every failure the old file untouched
// and no temporary file left behind.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <optional>
#include <random>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fixtures.h"
#include "imaging/file_write.h"
#include "syscall_faults.h"

using imaging::StatusCode;

namespace {

QByteArray Photo() {
  static const QByteArray jpeg = fixtures::WithExif(
      fixtures::Encode(fixtures::Pattern(301, 203), "jpeg", 92), {{"Exif.Image.Make", 2, "Maker"}});
  return jpeg;
}

imaging::Status SaveEdited(const QString& path) {
  auto picture = fixtures::Open(Photo());
  picture->SetPropertyItem(fixtures::Ascii(272, "Edited").item());
  return picture->Save(path.toStdU16String(), fixtures::JpegClsid());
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
  EXPECT_EQ(fixtures::ScanData(fixtures::ReadFile(path)), fixtures::ScanData(Photo()));
}

TEST_F(AFileSave, keepsTheReplacedFilesPermissions) {
  const QString path = dir_.filePath("old.jpg");
  fixtures::WriteFile(path, "old content");
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
  ASSERT_TRUE(SaveEdited(path).ok());
  EXPECT_EQ(ModeOf(path), 0640u);
  EXPECT_NE(fixtures::ReadFile(path), "old content");
}

// Root could write them all; a file without any write bit is read-only for everyone.
TEST_F(AFileSave, leavesAReadOnlyFileAlone) {
  for (const mode_t mode : {0444, 0400, 0555}) {
    SCOPED_TRACE(mode);
    const QString path = dir_.filePath("read-only.jpg");
    fixtures::WriteFile(path, "the user's photo");
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    const imaging::Status status = SaveEdited(path);
    EXPECT_EQ(status.code, StatusCode::AccessDenied) << status.detail;
    EXPECT_EQ(fixtures::ReadFile(path), "the user's photo");
    EXPECT_EQ(ModeOf(path), mode);
    EXPECT_EQ(Entries(dir_.path()), QStringList{"read-only.jpg"});
    ASSERT_TRUE(QFile::remove(path));
  }
}

// A set-uid file of another owner: its bits are only kept with its owner, lest the replacement be
// a set-uid program of ours.
TEST_F(AFileSave, keepsSetIdBitsOnlyWithTheOwner) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to give the old file another owner";
  }
  constexpr uid_t kOther = 12345;
  struct Row {
    const char* name;
    bool chownFails;
    mode_t mode;
    uid_t owner;
  };
  const Row rows[] = {
      {"owner kept", false, 06755, kOther},
      {"owner lost", true, 0755, ::geteuid()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const QString path = dir_.filePath("program.jpg");
    fixtures::WriteFile(path, "old content");
    const QByteArray native = QFile::encodeName(path);
    ASSERT_EQ(::chown(native.constData(), kOther, kOther), 0) << std::strerror(errno);
    ASSERT_EQ(::chmod(native.constData(), 06755), 0) << std::strerror(errno);
    imaging::Status status;
    {
      std::optional<syscall_faults::ChownFails> failing;
      if (row.chownFails) {
        failing.emplace(EPERM);
      }
      status = SaveEdited(path);
    }
    ASSERT_TRUE(status.ok()) << status.detail;
    struct stat info {};
    ASSERT_EQ(::stat(native.constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, row.mode);
    EXPECT_EQ(info.st_uid, row.owner);
    ASSERT_TRUE(QFile::remove(path));
  }
}

TEST_F(AFileSave, throughASymbolicLinkReplacesTheLinksTarget) {
  ASSERT_TRUE(QDir(dir_.path()).mkdir("real"));
  const QString target = dir_.filePath("real/photo.jpg");
  fixtures::WriteFile(target, "old content");
  const QString link = dir_.filePath("link.jpg");
  ASSERT_EQ(::symlink("real/photo.jpg", QFile::encodeName(link).constData()), 0);
  ASSERT_TRUE(SaveEdited(link).ok());
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_EQ(fixtures::ScanData(fixtures::ReadFile(target)), fixtures::ScanData(Photo()));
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
    EXPECT_EQ(fixtures::ScanData(fixtures::ReadFile(path)), fixtures::ScanData(Photo()));
    EXPECT_EQ(Entries(dir_.path()), QStringList{row.file});
    ASSERT_TRUE(QFile::remove(path));
  }
}

TEST_F(AFileSave, whoseFolderCannotBeFlushedAfterTheRenameHasStillSaved) {
  const QString path = dir_.filePath("photo.jpg");
  fixtures::WriteFile(path, "old content");
  imaging::Status status;
  {
    const syscall_faults::FolderSyncFails failing(EIO);
    status = SaveEdited(path);
  }
  EXPECT_TRUE(status.ok()) << status.detail;
  EXPECT_NE(status.detail.find("flush"), std::string::npos) << status.detail;
  EXPECT_EQ(fixtures::ScanData(fixtures::ReadFile(path)), fixtures::ScanData(Photo()));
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
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QByteArray head(row.head, Qt::Uninitialized);
    QByteArray tail(row.tail, Qt::Uninitialized);
    for (QByteArray* part : {&head, &tail}) {
      std::generate(part->begin(), part->end(), [&] { return static_cast<char>(random()); });
    }
    const QByteArrayView parts[] = {head, tail};
    const imaging::Status status =
        imaging::detail::ReplaceFile(QFile::encodeName(path).toStdString(), parts);
    ASSERT_TRUE(status.ok()) << status.detail;
    EXPECT_TRUE(fixtures::ReadFile(path) == head + tail);
    EXPECT_EQ(Entries(dir_.path()), QStringList{"parts.jpg"});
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
    fixtures::WriteFile(old_, Photo());
  }
  void TearDown() override {
    if (!mount_.isEmpty()) {
      ::umount2(mount_.constData(), MNT_DETACH);
    }
  }

  void ExpectOldFileAlone() {
    EXPECT_EQ(fixtures::ReadFile(old_), Photo());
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
