// SPDX-License-Identifier: GPL-2.0-or-later
// A save over a large file starts from a copy of it and writes only the blocks that changed: the
// result must still equal the new content byte for byte, whichever copy the file system offers,
// and a copy that fails or goes wrong must leave the old file as it was and nothing beside it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "copy_stand_in.h"
#include "files.h"
#include "imaging/files/file_clone.h"
#include "imaging/files/file_write.h"
#include "reflink_folder.h"

namespace {

using imaging::detail::CopyCalls;

int gClones = 0;
int gCopies = 0;
int gCloneError = 0;      // the clone fails with it; 0: it copies like a reflink would
int gCopyRangeError = 0;  // the in-kernel copy fails with it, after gCopyRangeBefore bytes
off64_t gCopyRangeBefore = 0;
off64_t gCorruptAt = -1;  // the stand-in clone gets this byte wrong

int StandInClone(int to, int from) {
  ++gClones;
  if (gCloneError != 0) {
    errno = gCloneError;
    return -1;
  }
  return support::CopyWithByteWrong(from, to, gCorruptAt) ? 0 : -1;
}

ssize_t StandInCopyRange(int from, off64_t* fromOffset, int to, off64_t* toOffset,
                         std::size_t length) {
  ++gCopies;
  if (gCopyRangeError != 0 && *fromOffset >= gCopyRangeBefore) {
    errno = gCopyRangeError;
    return -1;
  }
  if (gCopyRangeError != 0) {
    length = std::min(length, static_cast<std::size_t>(gCopyRangeBefore - *fromOffset));
  }
  return ::copy_file_range(from, fromOffset, to, toOffset, length, 0);
}

constexpr CopyCalls kStandIns{StandInClone, StandInCopyRange};

// The stand-in calls for one test, and the counts reset.
class CopyCallsReplaced {
 public:
  CopyCallsReplaced(int cloneError, int copyRangeError) {
    gClones = gCopies = 0;
    gCloneError = cloneError;
    gCopyRangeError = copyRangeError;
    gCopyRangeBefore = 0;
    gCorruptAt = -1;
    imaging::detail::SetCopyCallsForTesting(&kStandIns);
  }
  ~CopyCallsReplaced() { imaging::detail::SetCopyCallsForTesting(nullptr); }
  CopyCallsReplaced(const CopyCallsReplaced&) = delete;
  CopyCallsReplaced& operator=(const CopyCallsReplaced&) = delete;
};

QByteArray RandomBytes(qsizetype size, unsigned seed) {
  QByteArray bytes(size, Qt::Uninitialized);
  std::minstd_rand random(seed);
  std::generate(bytes.begin(), bytes.end(), [&] { return static_cast<char>(random()); });
  return bytes;
}

// Three MiB: large enough to be copied, the size of a small raw.
const QByteArray& Old() {
  static const QByteArray old = RandomBytes(3 << 20, 11);
  return old;
}

QByteArray Overwritten(QByteArray bytes, qsizetype at, qsizetype length) {
  bytes.replace(at, length, RandomBytes(length, static_cast<unsigned>(at)));
  return bytes;
}

struct Edit {
  const char* name;
  QByteArray content;
  bool copied;  // whether the old file is worth copying for it
};

std::vector<Edit> Edits() {
  const QByteArray& old = Old();
  return {
      {"a value that fits", Overwritten(old, (3 << 19) + 3, 8), true},
      {"a growth appended at the end", Overwritten(old, 200, 12) + RandomBytes(20'000, 2), true},
      {"a head that keeps its size", Overwritten(old, 20, 580), true},
      {"a head that grows", QByteArray(old).insert(20, RandomBytes(400, 3)), false},
      {"a shorter content", Overwritten(old.left(old.size() - 100'000), 2 << 20, 16), true},
  };
}

class AFileSaveOverACopy : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.filePath("photo.dng");
    ASSERT_TRUE(support::TryWriteFile(path_, Old()));
    ASSERT_EQ(::chmod(QFile::encodeName(path_).constData(), 0640), 0);
    ASSERT_TRUE(imaging::FilePlace::Resolve(QFile::encodeName(path_).toStdString(), place_).ok());
  }

  imaging::Status Save(const QByteArray& content) {
    // Two parts, so that blocks span a part's end.
    const QByteArrayView parts[] = {QByteArrayView(content).first(1000),
                                    QByteArrayView(content).sliced(1000)};
    return imaging::detail::ReplaceFile(place_, parts);
  }

  mode_t Mode() const {
    struct stat info {};
    ::stat(QFile::encodeName(path_).constData(), &info);
    return info.st_mode & 07777;
  }

  QStringList Entries() const {
    return QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  }

  QTemporaryDir dir_;
  QString path_;
  imaging::FilePlace place_;
};

TEST_F(AFileSaveOverACopy, endsWithTheNewContentWhicheverCopyTheFileSystemOffers) {
  struct Path {
    const char* name;
    int cloneError;
    int copyRangeError;
    int clones;  // calls expected when the copy pays
    int copies;
  };
  const Path paths[] = {
      {"a clone", 0, 0, 1, 0},
      {"an in-kernel copy", EOPNOTSUPP, 0, 1, 1},
      {"neither", EXDEV, ENOSYS, 1, 1},
  };
  for (const Path& path : paths) {
    for (const Edit& edit : Edits()) {
      SCOPED_TRACE(std::string(path.name) + ", " + edit.name);
      SetUp();
      const CopyCallsReplaced calls(path.cloneError, path.copyRangeError);
      const imaging::Status status = Save(edit.content);
      ASSERT_TRUE(status.ok()) << status.detail;
      EXPECT_TRUE(support::ReadFile(path_) == edit.content);
      EXPECT_EQ(Mode(), 0640u);
      EXPECT_EQ(Entries(), QStringList{"photo.dng"});
      EXPECT_EQ(gClones, edit.copied ? path.clones : 0);
      EXPECT_EQ(gCopies > 0, edit.copied && path.copies > 0);
    }
  }
}

TEST_F(AFileSaveOverACopy, withTheFileSystemsOwnCallsEndsWithTheNewContent) {
  for (const Edit& edit : Edits()) {
    SCOPED_TRACE(edit.name);
    SetUp();
    const imaging::Status status = Save(edit.content);
    ASSERT_TRUE(status.ok()) << status.detail;
    EXPECT_TRUE(support::ReadFile(path_) == edit.content);
    EXPECT_EQ(Entries(), QStringList{"photo.dng"});
  }
}

TEST_F(AFileSaveOverACopy, thatFailsLeavesTheOldFileAndNothingBesideIt) {
  struct Failure {
    const char* name;
    int cloneError;
    int copyRangeError;
    off64_t copyRangeBefore;
    off64_t corruptAt;
  };
  const Failure failures[] = {
      {"a clone out of space", ENOSPC, 0, 0, -1},
      {"an in-kernel copy out of space midway", EOPNOTSUPP, ENOSPC, 1 << 20, -1},
      // Where old and new agree, so that only the read-back can see it.
      {"a clone that gets a byte wrong", 0, 0, 0, 5 << 19},
  };
  const QByteArray content = Edits()[0].content;
  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.name);
    SetUp();
    const CopyCallsReplaced calls(failure.cloneError, failure.copyRangeError);
    gCopyRangeBefore = failure.copyRangeBefore;
    gCorruptAt = failure.corruptAt;
    EXPECT_FALSE(Save(content).ok());
    EXPECT_TRUE(support::ReadFile(path_) == Old());
    EXPECT_EQ(Mode(), 0640u);
    EXPECT_EQ(Entries(), QStringList{"photo.dng"});
  }
}

int gRealClones = 0;
int RealCountedClone(int to, int from) {
  ++gRealClones;
  return ::ioctl(to, FICLONE, from);
}

TEST(AFileSaveOnAReflinkFileSystem, clonesTheOldFileAndSharesItsUnchangedExtents) {
  QTemporaryDir dir;
  const support::ReflinkFolder xfs(dir.path());
  if (!xfs.mounted()) {
    GTEST_SKIP() << xfs.why();
  }
  const QString path = xfs.path() + "/photo.dng";
  const QString kept = xfs.path() + "/kept.dng";
  ASSERT_TRUE(support::TryWriteFile(path, Old()));
  // A reflinked twin keeps the old extents alive after the rename, so that sharing shows.
  ASSERT_TRUE(support::CloneFile(path, kept));
  imaging::FilePlace place;
  ASSERT_TRUE(imaging::FilePlace::Resolve(QFile::encodeName(path).toStdString(), place).ok());
  gRealClones = 0;
  const CopyCalls counted{RealCountedClone, StandInCopyRange};
  imaging::detail::SetCopyCallsForTesting(&counted);
  gCopies = 0;
  gCopyRangeError = 0;
  const QByteArray content = Edits()[0].content;
  const QByteArrayView parts[] = {content};
  const imaging::Status status = imaging::detail::ReplaceFile(place, parts);
  imaging::detail::SetCopyCallsForTesting(nullptr);
  ASSERT_TRUE(status.ok()) << status.detail;
  EXPECT_TRUE(support::ReadFile(path) == content);
  EXPECT_EQ(gRealClones, 1);
  EXPECT_EQ(gCopies, 0);
  // All but the one block written.
  EXPECT_GE(support::SharedBytes(path), Old().size() - (128 << 10));
}

}  // namespace
