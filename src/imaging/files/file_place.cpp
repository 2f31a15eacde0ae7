// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/files/file_place.h"

#include <QFile>
#include <QString>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "imaging/files/system_status.h"

namespace imaging {

// Turns a path into an open folder descriptor, a name in that folder and the identity of the file
// found there, so that later calls go through the descriptor and not the path. Resolve follows
// links, splits the path, opens the folder and looks the name up through it; Reopen starts from a
// listing's record and checks the folder's identity instead. Both, like Beside, build a local
// place and move it into `out` last, so a failure leaves `out` unchanged. Copies and places from
// Beside share one Folder, whose descriptor closes with the last of them.
struct FilePlace::Folder {
  int fd = -1;
  std::string path;  // as resolved when it was opened
  ~Folder() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
};

namespace {

using detail::ErrnoStatus;

// "a" gives ".", "/a" gives "/" and "/a/b" gives "/a".
std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A trailing slash, as in "a/", leaves an empty name, which Resolve refuses.
std::string NameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

FileId IdOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// Follows symbolic links in the last name to the file they lead to, which need not exist yet.
Status FollowLinks(std::string& path) {
  // The bound ends cycles: two links that point at each other run out of hops and fail with ELOOP.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    // A failing lstat also ends the walk with Ok, since the name may be free; FileAt looks again
    // later.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      return Status::Ok();
    }
    // readlink adds no terminating zero, so the string below is built from the returned length.
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size() - 1);
    if (length < 0) {
      return ErrnoStatus(errno, "cannot follow the link", path);
    }
    std::string next(target.data(), static_cast<std::size_t>(length));
    // A relative target counts from the link's own folder: "/a/link" to "../b" becomes "/a/../b".
    path = next.starts_with('/') ? next : FolderOf(path) + "/" + next;
  }
  return ErrnoStatus(ELOOP, "cannot follow the link", path);
}

Status OpenFolder(const std::string& path, int& fd) {
  fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return ErrnoStatus(errno, "cannot open the folder", path);
  }
  return Status::Ok();
}

// What the name holds now, without following a link; none when it is free.
Status FileAt(int folder, const std::string& name, const std::string& shown,
              std::optional<FileId>& file) {
  struct stat info {};
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    file = IdOf(info);
    return Status::Ok();
  }
  if (errno == ENOENT) {
    file.reset();
    return Status::Ok();
  }
  return ErrnoStatus(errno, "cannot look at", shown);
}

}  // namespace

Status FilePlace::Resolve(const std::string& requested, FilePlace& out) {
  std::string path = requested;
  if (Status followed = FollowLinks(path); !followed.ok()) {
    return followed;
  }
  std::string name = NameOf(path);
  if (name.empty() || name == "." || name == "..") {
    return ErrnoStatus(EISDIR, "not a file name:", requested);
  }
  // The descriptor goes straight into the Folder, so each early return below closes it.
  auto folder = std::make_shared<Folder>();
  if (Status opened = OpenFolder(FolderOf(path), folder->fd); !opened.ok()) {
    return opened;
  }
  // The folder as it is named without links, so that later messages name where the file lies.
  if (char* real = ::realpath(FolderOf(path).c_str(), nullptr)) {
    folder->path = real;
    std::free(real);
  } else {
    folder->path = FolderOf(path);
  }
  FilePlace place;
  place.name_ = std::move(name);
  place.folder_ = std::move(folder);
  if (Status looked = FileAt(place.folder_->fd, place.name_, place.Path(), place.file_);
      !looked.ok()) {
    return looked;
  }
  out = std::move(place);
  return Status::Ok();
}

Status FilePlace::Resolve(const std::u16string& path, FilePlace& out) {
  return Resolve(QFile::encodeName(QString::fromStdU16String(path)).toStdString(), out);
}

Status FilePlace::Reopen(const SeenFile& seen, FilePlace& out) {
  auto folder = std::make_shared<Folder>();
  folder->path = seen.folder;
  if (Status opened = OpenFolder(seen.folder, folder->fd); !opened.ok()) {
    return opened;
  }
  FilePlace place;
  place.name_ = seen.name;
  place.folder_ = std::move(folder);
  struct stat info {};
  // Asks the open descriptor, not the path, so the folder checked is the very one used afterwards.
  if (::fstat(place.folder_->fd, &info) != 0) {
    return ErrnoStatus(errno, "cannot look at the folder", seen.folder);
  }
  if (!(IdOf(info) == seen.folderId)) {
    return ReplacedFailure(place, "the folder " + seen.folder + " is another folder than listed");
  }
  // The listing's identity, not a fresh lookup, so that a read can notice a file swapped since.
  place.file_ = seen.file;
  out = std::move(place);
  return Status::Ok();
}

Status FilePlace::Beside(const std::string& name, FilePlace& out) const {
  FilePlace place;
  place.folder_ = folder_;
  place.name_ = name;
  if (Status looked = FileAt(FolderDescriptor(), name, place.Path(), place.file_); !looked.ok()) {
    return looked;
  }
  out = std::move(place);
  return Status::Ok();
}

// An empty place gives -1, on which a relative lookup fails instead of using the working
// directory.
int FilePlace::FolderDescriptor() const {
  return folder_ ? folder_->fd : -1;
}

std::string FilePlace::Path() const {
  if (!folder_) {
    return name_;
  }
  // Only the root ends with a slash: "/" and "a" give "/a", not "//a".
  return folder_->path.ends_with('/') ? folder_->path + name_ : folder_->path + "/" + name_;
}

Status ReplacedFailure(const FilePlace& place, const std::string& detail) {
  return Failure(StatusCode::Replaced, Problem::FileReplaced, place.Name(), detail);
}

}  // namespace imaging
