// SPDX-License-Identifier: GPL-2.0-or-later
// A save over a copy of the old file reads back only what it wrote where the file system shows
// the rest to be the old file's own bytes: both files mapped, shared, to the same place on the
// disk. Any other answer (a shared flag on other bytes, a mapping that is not final, no answer)
// leaves the whole file compared, so that a copy gone wrong is still caught.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "copy_stand_in.h"
#include "files.h"
#include "imaging/files/extent_map.h"
#include "imaging/files/file_clone.h"
#include "imaging/files/file_write.h"
#include "reflink_folder.h"

namespace {

using imaging::detail::CopyCalls;

constexpr qsizetype kSize = 3 << 20;
constexpr off64_t kCorruptAt = (5 << 19) + 77;  // in a block the edit leaves alone
constexpr std::uint64_t kPhysical = std::uint64_t{1} << 32;

off64_t gCorruptAt = -1;

bool CopyBytes(int from, int to) {
  return support::CopyWithByteWrong(from, to, gCorruptAt);
}

int WrongClone(int to, int from) {
  return CopyBytes(from, to) ? 0 : -1;
}

int NoClone(int, int) {
  errno = EOPNOTSUPP;
  return -1;
}

ssize_t WrongCopyRange(int from, off64_t* fromOffset, int to, off64_t* toOffset, std::size_t) {
  if (!CopyBytes(from, to)) {
    return -1;
  }
  const off_t size = ::lseek(from, 0, SEEK_END);
  const ssize_t copied = static_cast<ssize_t>(size - *fromOffset);
  *fromOffset += copied;
  *toOffset += copied;
  return copied;
}

struct FakeExtent {
  std::uint64_t logical;
  std::uint64_t physical;
  std::uint64_t length;
  std::uint32_t flags;
};

ino_t gOldInode = 0;
std::vector<FakeExtent> gOldExtents;
std::vector<FakeExtent> gCopyExtents;
int gMapError = 0;
bool gOvercounted = false;  // telling of more extents than there was room for

// A file system's answer, by the file asked about: the old file's extents or the copy's.
int FakeMap(int fd, fiemap* request) {
  if (gMapError != 0) {
    errno = gMapError;
    return -1;
  }
  struct stat info {};
  ::fstat(fd, &info);
  const std::vector<FakeExtent>& extents = info.st_ino == gOldInode ? gOldExtents : gCopyExtents;
  request->fm_mapped_extents = 0;
  for (const FakeExtent& extent : extents) {
    if (extent.logical + extent.length > request->fm_start &&
        request->fm_mapped_extents < request->fm_extent_count) {
      fiemap_extent& out = request->fm_extents[request->fm_mapped_extents++];
      out = {};
      out.fe_logical = extent.logical;
      out.fe_physical = extent.physical;
      out.fe_length = extent.length;
      out.fe_flags = extent.flags;
    }
  }
  if (gOvercounted) {
    request->fm_mapped_extents = request->fm_extent_count + 1;
  }
  return 0;
}

// Another writer of the old file, just after the copy was taken, making it the content at the
// edit: the copy keeps the old bytes there, and only the read-back can tell.
struct Writer {
  std::string path;
  QByteArray content;
  qsizetype at = 0;  // where the writer's bytes start; all of the content from there
  bool cuts = false;
  bool flushes = false;
};
Writer gWriter;

int CloneThenOldWritten(int to, int from) {
  if (::ioctl(to, FICLONE, from) != 0) {
    return -1;
  }
  const int fd = ::open(gWriter.path.c_str(), O_WRONLY | O_CLOEXEC | (gWriter.cuts ? O_TRUNC : 0));
  const qsizetype length = gWriter.content.size() - gWriter.at;
  const bool written = fd >= 0 &&
                       ::pwrite(fd, gWriter.content.constData() + gWriter.at,
                                static_cast<std::size_t>(length), gWriter.at) == length &&
                       (!gWriter.flushes || ::fsync(fd) == 0);
  if (fd >= 0) {
    ::close(fd);
  }
  return written ? 0 : -1;
}

QByteArray RandomBytes(qsizetype size, unsigned seed) {
  QByteArray bytes(size, Qt::Uninitialized);
  std::minstd_rand random(seed);
  std::generate(bytes.begin(), bytes.end(), [&] { return static_cast<char>(random()); });
  return bytes;
}

// Bytes this process has read so far, by read calls of any kind.
std::uint64_t BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") {
      return value;
    }
  }
  return 0;
}

class Seams {
 public:
  Seams(const CopyCalls* calls, bool fakeMap) {
    imaging::detail::SetCopyCallsForTesting(calls);
    imaging::detail::SetExtentMapForTesting(fakeMap ? FakeMap : nullptr);
  }
  ~Seams() {
    imaging::detail::SetCopyCallsForTesting(nullptr);
    imaging::detail::SetExtentMapForTesting(nullptr);
  }
  Seams(const Seams&) = delete;
  Seams& operator=(const Seams&) = delete;
};

// The old file, its edit in one block, and the save of it.
struct Save {
  explicit Save(const QString& folder) : path(folder + "/photo.dng") {
    old = RandomBytes(kSize, 5);
    content = old;
    content.replace(kSize / 2 + 3, 8, "XXXXXXXX");
    if (!support::TryWriteFile(path, old)) {
      return;
    }
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    gOldInode = info.st_ino;
  }
  imaging::Status Run() {
    imaging::FilePlace place;
    if (imaging::Status resolved =
            imaging::FilePlace::Resolve(QFile::encodeName(path).toStdString(), place);
        !resolved.ok()) {
      return resolved;
    }
    // Parts that end inside blocks the check skips and inside one it reads.
    const QByteArrayView all(content);
    const qsizetype cut = (5 << 18) + 7;
    const QByteArrayView parts[] = {all.first(1000), all.sliced(1000, cut - 1000),
                                    all.sliced(cut, kSize / 2 + 5 - cut),
                                    all.sliced(kSize / 2 + 5)};
    return imaging::detail::ReplaceFile(place, parts);
  }
  QString path;
  QByteArray old;
  QByteArray content;
};

constexpr std::uint32_t kShared = FIEMAP_EXTENT_SHARED;
constexpr std::uint32_t kLast = FIEMAP_EXTENT_LAST;
constexpr std::uint64_t kWhole = 4 << 20;  // past the end, as a last extent rounds up

// The whole file in shared extents of `step` bytes on consecutive disk bytes; the one holding
// `movedAt` elsewhere.
std::vector<FakeExtent> Pieces(std::uint64_t step, std::uint64_t movedAt = kWhole) {
  std::vector<FakeExtent> pieces;
  for (std::uint64_t at = 0; at < kWhole; at += step) {
    const bool moved = movedAt >= at && movedAt < at + step;
    pieces.push_back({at, kPhysical + at + (moved ? kWhole : 0), step, kShared});
  }
  pieces.back().flags |= kLast;
  return pieces;
}

TEST(AReadBackOverACopy, believesOnlyTheSameSharedBytesOnTheDisk) {
  constexpr CopyCalls kWrongClone{WrongClone, WrongCopyRange};
  constexpr CopyCalls kWrongCopy{NoClone, WrongCopyRange};
  struct Row {
    const char* name;
    const CopyCalls* calls;
    std::vector<FakeExtent> old;
    std::vector<FakeExtent> copy;
    int mapError;
    bool believed;  // the copy's wrong byte goes unread
    bool overcounted = false;
  };
  const FakeExtent same{0, kPhysical, kWhole, kShared | kLast};
  const auto flagged = [&](std::uint32_t flag) {
    return std::vector<FakeExtent>{{0, kPhysical, kWhole, kShared | kLast | flag}};
  };
  const Row rows[] = {
      {"a clone on the old file's very bytes", &kWrongClone, {same}, {same}, 0, true},
      {"an in-kernel copy the file system shares", &kWrongCopy, {same}, {same}, 0, true},
      {"shared, but on other bytes",
       &kWrongClone,
       {same},
       {{0, kPhysical + kWhole, kWhole, kShared | kLast}},
       0,
       false},
      {"the same bytes a block further on",
       &kWrongClone,
       {same},
       {{0, kPhysical + 4096, kWhole, kShared | kLast}},
       0,
       false},
      {"only the copy's extent shared",
       &kWrongClone,
       {{0, kPhysical, kWhole, kLast}},
       {same},
       0,
       false},
      {"the same bytes, not flagged shared",
       &kWrongClone,
       {{0, kPhysical, kWhole, kLast}},
       {{0, kPhysical, kWhole, kLast}},
       0,
       false},
      {"shared only before the wrong byte",
       &kWrongClone,
       {same},
       {{0, kPhysical, 1 << 20, kShared}, {1 << 20, kPhysical + kWhole, kWhole, kShared | kLast}},
       0,
       false},
      {"extents out of order",
       &kWrongClone,
       {same},
       {{2 << 20, kPhysical + (2 << 20), 1 << 20, kShared},
        {0, kPhysical, kWhole, kShared | kLast}},
       0,
       false},
      {"the same bytes, split into more extents than one answer holds",
       &kWrongClone,
       {same},
       Pieces(4096),
       0,
       true},
      {"a later answer's extent elsewhere",
       &kWrongClone,
       {same},
       Pieces(4096, kCorruptAt),
       0,
       false},
      {"more extents than are worth reading", &kWrongClone, {same}, Pieces(128), 0, false},
      {"an extent's own offset left out",
       &kWrongClone,
       {same},
       {{0, kPhysical, 1 << 20, kShared}, {1 << 20, kPhysical, 3 << 20, kShared | kLast}},
       0,
       false},
      {"a hole in the old file's map",
       &kWrongClone,
       {{0, kPhysical, 2 << 20, kShared},
        {3 << 20, kPhysical + (3 << 20), 1 << 20, kShared | kLast}},
       {same},
       0,
       false},
      {"disk bytes past the end of the address space",
       &kWrongClone,
       {{0, ~std::uint64_t{0} - (1 << 20) + 1, kWhole, kShared | kLast}},
       {{0, ~std::uint64_t{0} - (1 << 20) + 1, 2 << 20, kShared},
        {2 << 20, 1 << 20, 2 << 20, kShared | kLast}},
       0,
       false},
      {"no extent map", &kWrongClone, {same}, {same}, EOPNOTSUPP, false},
      {"a flag the file system does not take", &kWrongClone, {same}, {same}, EBADR, false},
      {"an interrupted map", &kWrongClone, {same}, {same}, EINTR, false},
      {"delayed", &kWrongClone, {same}, flagged(FIEMAP_EXTENT_DELALLOC), 0, false},
      {"unknown", &kWrongClone, flagged(FIEMAP_EXTENT_UNKNOWN), {same}, 0, false},
      {"unwritten", &kWrongClone, {same}, flagged(FIEMAP_EXTENT_UNWRITTEN), 0, false},
      {"encoded", &kWrongClone, flagged(FIEMAP_EXTENT_ENCODED), {same}, 0, false},
      {"not aligned", &kWrongClone, {same}, flagged(FIEMAP_EXTENT_NOT_ALIGNED), 0, false},
      {"inline", &kWrongClone, {same}, flagged(FIEMAP_EXTENT_DATA_INLINE), 0, false},
      {"merged", &kWrongClone, {same}, flagged(FIEMAP_EXTENT_MERGED), 0, false},
      {"a tail", &kWrongClone, flagged(FIEMAP_EXTENT_DATA_TAIL), {same}, 0, false},
      {"encrypted", &kWrongClone, {same}, flagged(FIEMAP_EXTENT_DATA_ENCRYPTED), 0, false},
      {"a flag of a later kernel", &kWrongClone, {same}, flagged(1U << 20), 0, false},
      {"more extents told than there was room for", &kWrongClone, {same}, {same}, 0, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QTemporaryDir dir;
    Save save(dir.path());
    gOldExtents = row.old;
    gCopyExtents = row.copy;
    gMapError = row.mapError;
    gOvercounted = row.overcounted;
    gCorruptAt = kCorruptAt;
    const Seams seams(row.calls, true);
    const imaging::Status status = save.Run();
    if (row.believed) {
      EXPECT_TRUE(status.ok()) << status.detail;
    } else {
      EXPECT_EQ(status.code, imaging::StatusCode::VerifyFailed) << status.detail;
      EXPECT_TRUE(support::ReadFile(save.path) == save.old);
    }
  }
}

TEST(AReadBackOverACopy, readsTheWrittenBlocksBackEvenWhereAllIsShared) {
  // The copy is right but for the edited block, which the save must write and read back itself.
  constexpr CopyCalls kClone{WrongClone, WrongCopyRange};
  gCorruptAt = -1;
  QTemporaryDir dir;
  Save save(dir.path());
  gOldExtents = gCopyExtents = {{0, kPhysical, kWhole, kShared | kLast}};
  gMapError = 0;
  gOvercounted = false;
  const Seams seams(&kClone, true);
  const imaging::Status status = save.Run();
  ASSERT_TRUE(status.ok()) << status.detail;
  EXPECT_TRUE(support::ReadFile(save.path) == save.content);
}

TEST(AReadBackOverACopy, withTheFileSystemsOwnMapComparesWhatItCannotProve) {
  // Here (tmpfs, ext4) a copy shares nothing: a wrong byte in it is caught.
  constexpr CopyCalls kWrongCopy{NoClone, WrongCopyRange};
  QTemporaryDir dir;
  Save save(dir.path());
  gCorruptAt = kCorruptAt;
  const Seams seams(&kWrongCopy, false);
  const imaging::Status status = save.Run();
  EXPECT_EQ(status.code, imaging::StatusCode::VerifyFailed) << status.detail;
  EXPECT_TRUE(support::ReadFile(save.path) == save.old);
}

TEST(AReadBackOverACopy, onAReflinkFileSystemReadsOnlyWhatWasWritten) {
  QTemporaryDir dir;
  const support::ReflinkFolder xfs(dir.path());
  if (!xfs.mounted()) {
    GTEST_SKIP() << xfs.why();
  }
  Save save(xfs.path());
  const Seams seams(nullptr, false);
  const std::uint64_t before = BytesRead();
  const imaging::Status status = save.Run();
  const std::uint64_t read = BytesRead() - before;
  ASSERT_TRUE(status.ok()) << status.detail;
  EXPECT_TRUE(support::ReadFile(save.path) == save.content);
  // The old file once, to find what changed, and little more: not the clone again.
  EXPECT_LT(read, static_cast<std::uint64_t>(kSize) * 5 / 4);
}

TEST(AReadBackOverACopy, onAReflinkFileSystemCatchesTheOldFileWrittenAfterTheClone) {
  QTemporaryDir dir;
  const support::ReflinkFolder xfs(dir.path());
  if (!xfs.mounted()) {
    GTEST_SKIP() << xfs.why();
  }
  struct Row {
    const char* name;
    bool wholeFile;  // else only from the edit on
    bool cuts;
    bool flushes;
  };
  const Row rows[] = {
      {"a write still in the page cache", false, false, false},
      {"a write on the disk", false, false, true},
      {"the file cut and written again", true, true, false},
  };
  constexpr CopyCalls kCloneThenWritten{CloneThenOldWritten, WrongCopyRange};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Save save(xfs.path());
    // The writer's content: the save's own at the edit, and other bytes after its block, so
    // that the file it leaves is not the one the save meant.
    QByteArray written = save.content;
    written.replace(kSize / 2 + (1 << 16), 1, "!");
    gWriter = {QFile::encodeName(save.path).toStdString(), written,
               row.wholeFile ? 0 : kSize / 2 + 3, row.cuts, row.flushes};
    const Seams seams(&kCloneThenWritten, false);
    const imaging::Status status = save.Run();
    EXPECT_EQ(status.code, imaging::StatusCode::VerifyFailed) << status.detail;
    EXPECT_TRUE(support::ReadFile(save.path) == written);
  }
}

}  // namespace
