// SPDX-License-Identifier: GPL-2.0-or-later
// The journal folder: its place, its making, the run ids it holds and the pruning of old runs.
#include "batch/journal_folder.h"

#include <QTimeZone>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "batch/run_journal.h"

namespace batch {
namespace detail {

bool SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  const bool synced = ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  errno = error;
  return synced;
}

bool MakeFolder(const std::string& folder) {
  struct stat seen {};
  if (::stat(folder.c_str(), &seen) == 0) {
    return S_ISDIR(seen.st_mode) || (errno = ENOTDIR, false);
  }
  const std::size_t slash = folder.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeFolder(folder.substr(0, slash))) {
    return false;
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return false;
  }
  // The new folder's name lasts only once its parent is flushed.
  return slash == std::string::npos || SyncFolder(slash == 0 ? "/" : folder.substr(0, slash));
}

QDateTime TimeOfId(const std::string& id) {
  QDateTime time = QDateTime::fromString(QString::fromLatin1(id.substr(0, 19)), kIdShape);
  time.setTimeZone(QTimeZone::utc());
  return time;
}

}  // namespace detail

using detail::kSuffix;
using detail::TimeOfId;

std::string JournalFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // The base directory rules: a relative path is to be ignored.
  if (state != nullptr && state[0] == '/') {
    return std::string(state) + "/photo-properties";
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    const passwd* user = ::getpwuid(::getuid());
    home = user != nullptr ? user->pw_dir : "";
  }
  return std::string(home) + "/.local/state/photo-properties";
}

bool IsRunId(const std::string& id) {
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
  });
}

std::vector<std::string> RunIds(const std::string& folder) {
  std::vector<std::string> ids;
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) {
    return ids;
  }
  const std::string_view suffix = kSuffix;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name.ends_with(suffix)) {
      std::string id(name.substr(0, name.size() - suffix.size()));
      if (IsRunId(id) && TimeOfId(id).isValid()) {
        ids.push_back(std::move(id));
      }
    }
  }
  ::closedir(listing);
  // The id starts with the time, and a second run in the same millisecond gets a suffix.
  std::sort(ids.begin(), ids.end());
  return ids;
}

void PruneRuns(const std::string& folder, const QDateTime& now, std::size_t keep) {
  const std::vector<std::string> ids = RunIds(folder);
  const QDateTime oldest = now.addDays(-kKeptDays);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const bool beyondLast = ids.size() - i > keep;
    if (beyondLast || TimeOfId(ids[i]) < oldest) {
      ::unlink((folder + "/" + ids[i] + kSuffix).c_str());
    }
  }
}

}  // namespace batch
