// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/files/file_attributes.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <string_view>
#include <vector>

#include <acl/libacl.h>
#include <attr/error_context.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "imaging/files/system_status.h"

namespace imaging::detail {
namespace {

std::string OwnerName(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return std::to_string(uid);
}

Status OwnerNotKept(const struct stat& old, const std::string& shown, int error) {
  const std::string owner = OwnerName(old.st_uid);
  Status refused =
      Failure(StatusCode::AccessDenied, Problem::OwnerNotKept, owner,
              shown + " belongs to " + owner + " (uid " + std::to_string(old.st_uid) + ", gid " +
                  std::to_string(old.st_gid) + "), which a replacement cannot keep");
  refused.systemError = error;
  return refused;
}

Status KeepOwner(const struct stat& old, int replacement, const std::string& shown) {
  struct stat now {};
  if (::fstat(replacement, &now) != 0) {
    return ErrnoStatus(errno, "cannot look at", shown);
  }
  // A new file is ours, in our group or the folder's: whichever differs is given back.
  if (now.st_uid == old.st_uid && now.st_gid == old.st_gid) {
    return Status::Ok();
  }
  if (::fchown(replacement, old.st_uid, old.st_gid) == 0) {
    return Status::Ok();
  }
  const int error = errno;
  if (error != EPERM && error != EACCES) {
    return ErrnoStatus(error, "cannot keep the owner of", shown);
  }
  return OwnerNotKept(old, shown, error);
}

// libacl reports through a callback; the first failure's errno is what the status carries.
struct AclErrors {
  error_context context{};
  int error = 0;
};

void NoteAclError(error_context* context, const char* /*format*/, ...) {
  auto* errors = reinterpret_cast<AclErrors*>(context);
  if (errors->error == 0) {
    errors->error = errno != 0 ? errno : EIO;
  }
}

Status KeepModeAndAcl(int old, const struct stat& oldInfo, int replacement,
                      const std::string& shown) {
  AclErrors errors;
  errors.context.error = NoteAclError;
  if (::perm_copy_fd(shown.c_str(), old, shown.c_str(), replacement, &errors.context) != 0) {
    return ErrnoStatus(errors.error != 0 ? errors.error : EIO, "cannot keep the permissions of",
                       shown);
  }
  // The ACL's copy leaves set-id and sticky bits out; with an ACL the group bits are its mask,
  // which the old mode holds too.
  if (::fchmod(replacement, oldInfo.st_mode & 07777) != 0) {
    return ErrnoStatus(errno, "cannot keep the mode of", shown);
  }
  struct stat now {};
  if (::fstat(replacement, &now) != 0 || (now.st_mode & 07777) != (oldInfo.st_mode & 07777)) {
    return {StatusCode::WriteFailed, shown + ": the mode could not be kept"};
  }
  return Status::Ok();
}

// All names at once; the list may change between the two calls, so it is asked again when it
// has grown.
Status ListAttributes(int fd, std::vector<std::string>& names, const std::string& shown) {
  std::vector<char> list;
  for (;;) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) {
      if (errno == ENOTSUP) {
        return Status::Ok();  // a file system without extended attributes
      }
      return ErrnoStatus(errno, "cannot list the extended attributes of", shown);
    }
    list.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::flistxattr(fd, list.data(), list.size());
    if (got >= 0) {
      list.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) {
      return ErrnoStatus(errno, "cannot list the extended attributes of", shown);
    }
  }
  for (std::size_t at = 0; at < list.size();) {
    const std::string name(list.data() + at);
    at += name.size() + 1;
    if (!name.empty()) {
      names.push_back(name);
    }
  }
  return Status::Ok();
}

Status ValueOf(int fd, const std::string& name, std::vector<char>& value,
               const std::string& shown) {
  for (;;) {
    const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
    if (size < 0) {
      return ErrnoStatus(errno, "cannot read the extended attribute " + name + " of", shown);
    }
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return Status::Ok();
    }
    if (errno != ERANGE) {
      return ErrnoStatus(errno, "cannot read the extended attribute " + name + " of", shown);
    }
  }
}

// libattr's attr_copy_fd tells a failed read from a failed write only through its messages, and
// decides by a configuration file what to leave out; this needs both decided here.
Status KeepExtendedAttributes(int old, int replacement, const std::string& shown) {
  std::vector<std::string> names;
  if (Status listed = ListAttributes(old, names, shown); !listed.ok()) {
    return listed;
  }
  for (const std::string& name : names) {
    // The ACL went with the mode.
    if (name == "system.posix_acl_access" || name == "system.posix_acl_default") {
      continue;
    }
    const bool mustKeep = std::string_view(name).starts_with("user.");
    std::vector<char> value;
    if (Status read = ValueOf(old, name, value, shown); !read.ok()) {
      if (mustKeep) {
        return read;
      }
      continue;
    }
    if (::fsetxattr(replacement, name.c_str(), value.data(), value.size(), 0) != 0) {
      // security.* and trusted.* need privileges, or a module's consent.
      if (!mustKeep && (errno == EPERM || errno == EACCES || errno == ENOTSUP)) {
        continue;
      }
      return ErrnoStatus(errno, "cannot keep the extended attribute " + name + " of", shown);
    }
    std::vector<char> kept;
    if (Status back = ValueOf(replacement, name, kept, shown); !back.ok()) {
      return back;
    }
    if (kept != value) {
      return {StatusCode::VerifyFailed,
              shown + ": the extended attribute " + name + " reads back differently"};
    }
  }
  return Status::Ok();
}

}  // namespace

Status CheckOwnerKeepable(const struct stat& oldInfo, const std::string& shown) {
  if (::geteuid() == 0) {
    return Status::Ok();
  }
  if (oldInfo.st_uid != ::geteuid()) {
    return OwnerNotKept(oldInfo, shown, EPERM);
  }
  if (oldInfo.st_gid == ::getegid()) {
    return Status::Ok();
  }
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
  const int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
  for (int i = 0; i < count; ++i) {
    if (groups[static_cast<std::size_t>(i)] == oldInfo.st_gid) {
      return Status::Ok();
    }
  }
  return OwnerNotKept(oldInfo, shown, EPERM);
}

Status InheritAttributes(int old, const struct stat& oldInfo, int replacement,
                         const std::string& shown) {
  if (Status owner = KeepOwner(oldInfo, replacement, shown); !owner.ok()) {
    return owner;
  }
  if (Status mode = KeepModeAndAcl(old, oldInfo, replacement, shown); !mode.ok()) {
    return mode;
  }
  return KeepExtendedAttributes(old, replacement, shown);
}

}  // namespace imaging::detail
