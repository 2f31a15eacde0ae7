// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A loop-mounted XFS with reflinks for tests of saves that share extents, and how much of a file
// is shared.

#include <QDir>
#include <QFile>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace support {

// Bytes of the file in extents the file system shares with another file.
inline off64_t SharedBytes(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  alignas(fiemap) char buffer[sizeof(fiemap) + 256 * sizeof(fiemap_extent)] = {};
  auto* map = reinterpret_cast<fiemap*>(buffer);
  map->fm_length = FIEMAP_MAX_OFFSET;
  map->fm_flags = FIEMAP_FLAG_SYNC;
  map->fm_extent_count = 256;
  off64_t shared = 0;
  if (::ioctl(fd, FS_IOC_FIEMAP, map) == 0) {
    for (std::uint32_t i = 0; i < map->fm_mapped_extents; ++i) {
      if (map->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED) {
        shared += static_cast<off64_t>(map->fm_extents[i].fe_length);
      }
    }
  }
  ::close(fd);
  return shared;
}

// A twin of `from` at `to` that shares all of its extents, as a reflink copy; false where the
// file system cannot.
inline bool CloneFile(const QString& from, const QString& to) {
  const int source = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
  const int twin =
      ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const bool cloned = source >= 0 && twin >= 0 && ::ioctl(twin, FICLONE, source) == 0;
  for (const int fd : {source, twin}) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
  return cloned;
}

// A loop-mounted XFS with reflinks, unmounted when it goes; needs root and mkfs.xfs.
class ReflinkFolder {
 public:
  explicit ReflinkFolder(const QString& under) : image_(under + "/xfs.img"), folder_(under + "/x") {
    if (::geteuid() != 0) {
      why_ = "mounting needs root";
      return;
    }
    if (std::system("command -v mkfs.xfs >/dev/null") != 0) {
      why_ = "mkfs.xfs (xfsprogs) is not installed";
      return;
    }
    const std::string image = QFile::encodeName(image_).toStdString();
    const std::string folder = QFile::encodeName(folder_).toStdString();
    QDir().mkpath(folder_);
    // XFS wants at least 300 MiB; the image stays sparse.
    if (std::system(("truncate -s 320M '" + image + "' && mkfs.xfs -q -m reflink=1 '" + image + "'")
                        .c_str()) != 0) {
      why_ = "mkfs.xfs -m reflink=1 failed";
      return;
    }
    if (std::system(("mount -o loop '" + image + "' '" + folder + "' 2>/dev/null").c_str()) != 0) {
      why_ = "this machine does not allow a loop mount";
      return;
    }
    mounted_ = true;
  }
  ~ReflinkFolder() {
    if (mounted_) {
      (void)std::system(("umount '" + QFile::encodeName(folder_).toStdString() + "'").c_str());
    }
  }
  ReflinkFolder(const ReflinkFolder&) = delete;
  ReflinkFolder& operator=(const ReflinkFolder&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  const QString& path() const { return folder_; }

 private:
  QString image_;
  QString folder_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace support
