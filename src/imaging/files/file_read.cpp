// SPDX-License-Identifier: GPL-2.0-or-later
// Reading a source whole: a file, or a caller's stream, within the layer's size limit.
#include <algorithm>
#include <cassert>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "imaging/files/file_read.h"

#include <string>

#include "imaging/limits.h"

namespace imaging::detail {
namespace {

Status SourceTooLarge(std::uint64_t size, std::int64_t limit = kMaxSourceBytes) {
  return {StatusCode::TooLarge,
          std::to_string(size) + " bytes is more than " + std::to_string(limit) + " bytes"};
}

// A read the system refused, with its reason and its errno.
Status SystemError(const std::string& path, int error) {
  return {StatusCode::ReadFailed, path + ": " + std::generic_category().message(error), error};
}

}  // namespace

Status ReadWholeFile(const FilePlace& place, QByteArray& bytes, std::int64_t maxBytes) {
  assert(maxBytes >= 0 && maxBytes <= kMaxSourceBytes);
  const std::string shown = place.Path();
  if (!place.File()) {
    return SystemError(shown, ENOENT);
  }
  // Non-blocking, so that opening a FIFO cannot wait for a writer before it is refused below. A
  // link put in the file's place is not followed.
  const int fd = ::openat(place.FolderDescriptor(), place.Name().c_str(),
                          O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return errno == ELOOP ? ReplacedFailure(place, shown + " is now a symbolic link")
                          : SystemError(shown, errno);
  }
  Status status;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    status = SystemError(shown, errno);
  } else if (!(FileId{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino)} == *place.File())) {
    status = ReplacedFailure(place, shown + " holds another file than when it was listed");
  } else if (S_ISDIR(info.st_mode)) {
    status = SystemError(shown, EISDIR);
  } else if (!S_ISREG(info.st_mode)) {
    // A pipe or a device may never end, or wait for data.
    status = {StatusCode::ReadFailed, shown + ": not a regular file"};
  } else if (info.st_size > maxBytes) {
    // A sparse file costs no disk, but as many bytes of memory as it claims.
    status = SourceTooLarge(static_cast<std::uint64_t>(info.st_size), maxBytes);
  } else {
    // One read of the whole file; the size is a hint, the file may change meanwhile.
    bytes.resize(std::max<qsizetype>(static_cast<qsizetype>(info.st_size), 0) + 1);
    qsizetype total = 0;
    for (;;) {
      if (total > maxBytes) {
        status = SourceTooLarge(static_cast<std::uint64_t>(total), maxBytes);
        break;
      }
      if (total == bytes.size()) {
        bytes.resize(std::min<qsizetype>(bytes.size() * 2, maxBytes + 1));
      }
      const ssize_t got =
          ::read(fd, bytes.data() + total, static_cast<std::size_t>(bytes.size() - total));
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got < 0) {
        status = SystemError(shown, errno);
        break;
      }
      if (got == 0) {
        break;
      }
      total += got;
    }
    bytes.resize(total);
  }
  ::close(fd);
  return status;
}

Status ReadWholeStream(platform::IStream& stream, QByteArray& bytes) {
  if (stream.Size() > static_cast<std::uint64_t>(kMaxSourceBytes)) {
    return SourceTooLarge(stream.Size());
  }
  const std::uint64_t position = stream.Position();
  stream.Seek(0);
  bytes.resize(static_cast<qsizetype>(stream.Size()));
  qsizetype total = 0;
  while (total < bytes.size()) {
    const std::size_t got =
        stream.Read(bytes.data() + total, static_cast<std::size_t>(bytes.size() - total));
    if (got == 0) {
      break;
    }
    total += static_cast<qsizetype>(got);
  }
  bytes.resize(total);
  stream.Seek(position);
  return Status::Ok();
}

}  // namespace imaging::detail
