#include "imaging/file_write.h"

#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace imaging::detail {
namespace {

StatusCode CodeForErrno(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
      return StatusCode::AccessDenied;
    case ENOSPC:
    case EDQUOT:
      return StatusCode::NoSpace;
    case ENOENT:
    case ENOTDIR:
      return StatusCode::FolderMissing;
    case EISDIR:
      return StatusCode::TargetIsFolder;
    default:
      return StatusCode::WriteFailed;
  }
}

Status ErrnoStatus(int error, const std::string& what, const std::string& path) {
  return {CodeForErrno(error), what + " " + path + ": " + std::generic_category().message(error),
          error};
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links to the file they name, which need not exist yet.
Status ResolveLinks(std::string& path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      return Status::Ok();
    }
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size() - 1);
    if (length < 0) {
      return ErrnoStatus(errno, "cannot follow the link", path);
    }
    std::string next(target.data(), static_cast<std::size_t>(length));
    path = next.starts_with('/') ? next : FolderOf(path) + "/" + next;
  }
  return ErrnoStatus(ELOOP, "cannot follow the link", path);
}

Status WriteAll(int fd, std::span<const QByteArrayView> parts, const std::string& path) {
  // Large blocks: a few system calls for a whole photo.
  constexpr std::size_t kBlock = 8 << 20;
  for (const QByteArrayView part : parts) {
    const char* next = part.data();
    std::size_t left = static_cast<std::size_t>(part.size());
    while (left > 0) {
      const ssize_t written = ::write(fd, next, std::min(left, kBlock));
      if (written < 0) {
        if (errno == EINTR) {
          continue;
        }
        return ErrnoStatus(errno, "cannot write", path);
      }
      if (written == 0) {
        return ErrnoStatus(ENOSPC, "cannot write", path);
      }
      next += written;
      left -= static_cast<std::size_t>(written);
    }
  }
  return Status::Ok();
}

// Compares the file with the content through one buffer of a cache-friendly size, so that the
// check costs no second copy of the whole file in memory.
Status ReadBackEquals(int fd, std::span<const QByteArrayView> parts, const std::string& path) {
  constexpr std::size_t kChunk = 1 << 20;
  const auto buffer = std::make_unique_for_overwrite<char[]>(kChunk);
  const auto differs = [&] {
    return Status{StatusCode::VerifyFailed, "the written file " + path + " reads back differently"};
  };
  off_t offset = 0;
  for (const QByteArrayView part : parts) {
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(part.size())) {
      const std::size_t wanted = std::min(kChunk, static_cast<std::size_t>(part.size()) - done);
      const ssize_t got = ::pread(fd, buffer.get(), wanted, offset);
      if (got < 0) {
        if (errno == EINTR) {
          continue;
        }
        return ErrnoStatus(errno, "cannot read back", path);
      }
      if (got == 0 ||
          std::memcmp(buffer.get(), part.data() + done, static_cast<std::size_t>(got)) != 0) {
        return differs();
      }
      done += static_cast<std::size_t>(got);
      offset += got;
    }
  }
  // After the content, one more read must find the end of the file.
  for (;;) {
    const ssize_t got = ::pread(fd, buffer.get(), 1, offset);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return ErrnoStatus(errno, "cannot read back", path);
    }
    return got == 0 ? Status::Ok() : differs();
  }
}

// The target's name in the temporary one, cut so that "." + name + ".xxxxxxxx.tmp" fits in
// NAME_MAX bytes, and never inside a UTF-8 character.
std::string TemporaryStem(const std::string& name) {
  constexpr std::size_t kLimit = NAME_MAX - std::char_traits<char>::length("..xxxxxxxx.tmp");
  if (name.size() <= kLimit) {
    return name;
  }
  std::size_t cut = kLimit;
  // Continuation bytes are 10xxxxxx; a character is at most 4 bytes long.
  for (int back = 0; back < 3 && (static_cast<unsigned char>(name[cut]) & 0xc0) == 0x80; ++back) {
    --cut;
  }
  return name.substr(0, cut);
}

class TemporaryFile {
 public:
  TemporaryFile() = default;
  ~TemporaryFile() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    if (!path_.empty()) {
      ::unlink(path_.c_str());
    }
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  Status Create(const std::string& folder, const std::string& name, mode_t mode) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, "%08x", QRandomGenerator::global()->generate());
      std::string candidate = folder + "/." + TemporaryStem(name) + "." + suffix + ".tmp";
      const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (fd >= 0) {
        fd_ = fd;
        path_ = std::move(candidate);
        return Status::Ok();
      }
      if (errno != EEXIST) {
        return ErrnoStatus(errno, "cannot create a file in", folder);
      }
    }
    return ErrnoStatus(EEXIST, "cannot create a file in", folder);
  }

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  Status Close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
      return ErrnoStatus(errno, "cannot close", path_);
    }
    return Status::Ok();
  }
  // After the rename the temporary name no longer exists.
  void Release() { path_.clear(); }

 private:
  int fd_ = -1;
  std::string path_;
};

// The target as ReplaceFile finds it before it writes anything: its path with links resolved,
// and its status if it exists.
struct Target {
  std::string path;
  bool exists = false;
  struct stat old {};
};

Status CheckTarget(const std::string& requested, Target& target) {
  std::string path = requested;
  if (Status resolved = ResolveLinks(path); !resolved.ok()) {
    return resolved;
  }
  const std::string folder = FolderOf(path);
  struct stat old {};
  const bool exists = ::stat(path.c_str(), &old) == 0;
  if (exists && S_ISDIR(old.st_mode)) {
    return {StatusCode::TargetIsFolder, path + " is a folder"};
  }
  // A file the user may not write is not replaced behind their back, though its folder would
  // allow the rename. No write bit at all counts as read-only even for root, who ignores the bits.
  if (exists) {
    if ((old.st_mode & 0222) == 0) {
      return ErrnoStatus(EACCES, "the file is read-only:", path);
    }
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
      return ErrnoStatus(errno, "cannot write", path);
    }
  }
  struct stat folderInfo {};
  if (::stat(folder.c_str(), &folderInfo) != 0) {
    return ErrnoStatus(errno, "cannot find the folder", folder);
  }
  if (!S_ISDIR(folderInfo.st_mode)) {
    return ErrnoStatus(ENOTDIR, "cannot find the folder", folder);
  }
  target.path = std::move(path);
  target.exists = exists;
  target.old = old;
  return Status::Ok();
}

}  // namespace

Status CheckReplaceable(const std::string& requested) {
  Target target;
  if (Status checked = CheckTarget(requested, target); !checked.ok()) {
    return checked;
  }
  // The temporary file and the rename need the folder's write permission.
  const std::string folder = FolderOf(target.path);
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return ErrnoStatus(errno, "cannot write into the folder", folder);
  }
  return Status::Ok();
}

Status ReplaceFile(const std::string& requested, std::span<const QByteArrayView> content) {
  Target target;
  if (Status checked = CheckTarget(requested, target); !checked.ok()) {
    return checked;
  }
  const std::string& path = target.path;
  const bool exists = target.exists;
  const struct stat& old = target.old;
  const std::string folder = FolderOf(path);

  TemporaryFile temporary;
  // A new file gets the usual 0666 less the umask; a replaced one its old bits, set below.
  if (Status created = temporary.Create(folder, NameOf(path), exists ? 0600 : 0666);
      !created.ok()) {
    return created;
  }
  if (exists) {
    // Keeping the owner needs privileges we usually lack; the file is then ours, as any new one,
    // and must not become a set-id program of ours.
    const bool ownerKept = (old.st_uid == ::geteuid() && old.st_gid == ::getegid()) ||
                           ::fchown(temporary.fd(), old.st_uid, old.st_gid) == 0;
    // After fchown, which may clear set-id bits.
    if (::fchmod(temporary.fd(), old.st_mode & (ownerKept ? 07777 : 0777)) != 0) {
      return ErrnoStatus(errno, "cannot set the permissions of", temporary.path());
    }
  }
  if (Status written = WriteAll(temporary.fd(), content, temporary.path()); !written.ok()) {
    return written;
  }
  if (::fsync(temporary.fd()) != 0) {
    return ErrnoStatus(errno, "cannot flush", temporary.path());
  }
  if (Status back = ReadBackEquals(temporary.fd(), content, temporary.path()); !back.ok()) {
    return back;
  }
  if (Status closed = temporary.Close(); !closed.ok()) {
    return closed;
  }
  if (::rename(temporary.path().c_str(), path.c_str()) != 0) {
    return ErrnoStatus(errno, "cannot replace", path);
  }
  temporary.Release();

  // The rename itself must reach the disk too. If it cannot be flushed, the new file is in place
  // and the old one gone all the same: the save succeeded, only a crash could still undo it.
  const auto unflushed = [&](int error) {
    return Status{StatusCode::Ok, "written, but cannot flush the folder " + folder + ": " +
                                      std::generic_category().message(error)};
  };
  const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) {
    return unflushed(errno);
  }
  const int synced = ::fsync(folderFd);
  const int syncError = errno;
  ::close(folderFd);
  if (synced != 0) {
    return unflushed(syncError);
  }
  return Status::Ok();
}

}  // namespace imaging::detail
