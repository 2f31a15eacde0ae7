// SPDX-License-Identifier: GPL-2.0-or-later
// The journal a run writes: made beside the others, a line appended and flushed for each file
// before it is replaced and after, and removed when the run changed nothing.
#include "batch/run_journal.h"

#include <QDateTime>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "batch/journal_folder.h"
#include "batch/journal_format.h"
#include "batch/status_reason.h"

namespace batch {

using namespace detail;

// The new journal is handed out only once its run line and its folder entry are flushed. A failure
// after the file was created unlinks it again, so a null result is not meant to leave a half-begun
// journal behind.
std::unique_ptr<RunJournal> RunJournal::Start(const std::string& folder, const JournalRun& run,
                                              QString& error) {
  if (!MakeFolder(folder)) {
    error = SystemReason(errno);
    return nullptr;
  }
  const std::string base = QDateTime::currentDateTimeUtc().toString(kIdShape).toStdString();
  std::string id = base;
  int fd = -1;
  // O_EXCL makes creating the file the claim on the id, so two runs with the same base cannot
  // share a journal. The first clash leads to base-2, the next to base-3; after base-1000 the
  // EEXIST is reported as the reason.
  for (int attempt = 2; fd < 0; ++attempt) {
    fd = ::open((folder + "/" + id + kSuffix).c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0 && (errno != EEXIST || attempt > 1000)) {
      error = SystemReason(errno);
      return nullptr;
    }
    if (fd < 0) {
      id = base + "-" + std::to_string(attempt);
    }
  }
  std::unique_ptr<RunJournal> journal(new RunJournal(folder + "/" + id + kSuffix, id, fd));
  JournalRun named = run;
  named.id = id;
  // Append needs the mutex held. Being declared after journal, the lock is released before a
  // failing return destroys that mutex.
  const std::lock_guard lock(journal->mutex_);
  if (!journal->Append(Line(RunLine(named)), error) || !SyncFolder(folder)) {
    // Append sets error itself, so an empty one means SyncFolder failed and errno has the reason.
    if (error.isEmpty()) {
      error = SystemReason(errno);
    }
    ::unlink(journal->path_.c_str());
    return nullptr;
  }
  return journal;
}

RunJournal::~RunJournal() {
  ::close(fd_);
}

bool RunJournal::Append(const std::string& line, QString& error) {
  // The length before this line is where a failed write or flush cuts the file back to; -1 means
  // unknown, and then nothing is cut.
  const off_t start = ::lseek(fd_, 0, SEEK_END);
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t wrote = ::write(fd_, line.data() + done, line.size() - done);
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      // A write of 0 bytes sets no errno, so it is told as a full disk.
      error = SystemReason(wrote < 0 ? errno : ENOSPC);
      // A line cut short would spoil the next one.
      if (start >= 0 && ::ftruncate(fd_, start) != 0) {
        error += QStringLiteral(" (") + SystemReason(errno) + u')';
      }
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  if (::fsync(fd_) != 0) {
    error = SystemReason(errno);
    // Not counted, so not kept: the next line takes its place.
    if (start >= 0 && ::ftruncate(fd_, start) != 0) {
      error += QStringLiteral(" (") + SystemReason(errno) + u')';
    }
    return false;
  }
  return true;
}

std::optional<std::size_t> RunJournal::Planned(const JournalFile& file, QString& error) {
  const std::lock_guard lock(mutex_);
  if (!Append(Line(FileLine(entries_, file)), error)) {
    return std::nullopt;
  }
  // The number returned is the one in the line just written, 0 for the first file. A failed Append
  // leaves entries_ alone, so the next file takes that number.
  return entries_++;
}

bool RunJournal::Written(std::size_t entry, const FileStamp& stamp, QString& error) {
  const std::lock_guard lock(mutex_);
  return Append(Line(WrittenLine(entry, stamp)), error);
}

bool RunJournal::NotWritten(std::size_t entry, QString& error) {
  const std::lock_guard lock(mutex_);
  return Append(Line(NotWrittenLine(entry)), error);
}

void RunJournal::Finish() {
  const std::lock_guard lock(mutex_);
  // Counts planned files, not replaced ones: a run whose saves all failed keeps its journal.
  if (entries_ == 0) {
    ::unlink(path_.c_str());
  }
}

}  // namespace batch
