// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The journal of a run that changes files, so that the run can be undone: one file per run under
// $XDG_STATE_HOME/photo-properties/, JSON lines. The first line tells the run (format version,
// time, command line); each file gets a line with the old and new bytes of every item it changes,
// flushed before the file is replaced, and a line with what the file is once written. A run cut
// short leaves a journal that names every file it may have changed.

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "photo/property_item.h"

namespace batch {

// One Exif item a run changed, type and bytes, before and after; none where it was absent.
struct JournalItem {
  std::uint32_t tag = 0;
  std::optional<OwnedPropertyItem> before;
  std::optional<OwnedPropertyItem> after;
  bool copiesAlone = false;  // its XMP and IPTC copies moved by their own (a shift), not with it
};

// An XMP or IPTC copy a shift moved, in its own text form.
struct JournalCopy {
  std::string key;
  std::string before;
  std::string after;
};

// What a file is once the run wrote it.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtimeNs = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

struct JournalFile {
  std::string path;  // absolute, in the file system's encoding
  std::vector<JournalItem> items;
  std::int64_t copiesShift = 0;  // the seconds the date copies moved by
  std::vector<JournalCopy> copies;
  std::vector<std::string> locationRemoved;  // keys; the journal holds no bytes of them
  bool copiesRemoved = false;  // items were removed with their XMP and IPTC copies, if any
  // An XMP sidecar's whole text before and after: small, and put back whole. `copies` then tells
  // the properties that changed.
  std::optional<std::string> sidecarBefore;
  std::optional<std::string> sidecarAfter;
  std::optional<FileStamp> written;  // none when the run stopped before it knew
  bool notWritten = false;           // the save failed: the file keeps its bytes
};

struct JournalRun {
  std::string id;
  QDateTime time;
  std::vector<std::string> arguments;  // as the system handed them over
  std::optional<std::int64_t> shift;   // the seconds the run's --shift moved dates by
  std::string undoes;                  // the run an undo undid
  std::vector<JournalFile> files;

  // The files the run may have changed.
  std::size_t Changed() const;
};

inline constexpr int kJournalVersion = 1;
inline constexpr int kKeptRuns = 100;
inline constexpr int kKeptDays = 90;

// $XDG_STATE_HOME/photo-properties, or ~/.local/state/photo-properties.
std::string JournalFolder();

// Run ids in time order, oldest first.
std::vector<std::string> RunIds(const std::string& folder);

// The whole journal of a run; none, with the reason, when it cannot be read. A last line cut
// short by a crash is passed over.
// With `onlyPaths`, a file's record whose path is none of them keeps its path and whether it was
// written, and nothing else: a search of many runs for a few files reads no more than it needs.
std::optional<JournalRun> ReadRun(const std::string& folder, const std::string& id, QString& error,
                                  const std::set<std::string>* onlyPaths = nullptr);

// Drops the journals beyond the last `keep` and those older than kKeptDays.
void PruneRuns(const std::string& folder, const QDateTime& now, std::size_t keep);

// Whether `id` can name a journal: letters, digits and '-' only, so that it stays in the folder.
bool IsRunId(const std::string& id);

class RunJournal {
 public:
  // Makes the folder and the journal, writes the run's line and flushes file and folder; none,
  // with the reason, when any of that fails.
  static std::unique_ptr<RunJournal> Start(const std::string& folder, const JournalRun& run,
                                           QString& error);
  ~RunJournal();
  RunJournal(const RunJournal&) = delete;
  RunJournal& operator=(const RunJournal&) = delete;

  const std::string& Id() const { return id_; }

  // Adds the file's line and flushes it; the line's number, or none with the reason. Thread-safe.
  std::optional<std::size_t> Planned(const JournalFile& file, QString& error);
  // After the save: what the file now is, or that it kept its bytes; false, with the reason, when
  // that line cannot be written. Thread-safe.
  bool Written(std::size_t entry, const FileStamp& stamp, QString& error);
  bool NotWritten(std::size_t entry, QString& error);

  // A journal that names no file is removed: the run changed nothing to undo.
  void Finish();

 private:
  RunJournal(std::string path, std::string id, int fd) : path_(path), id_(id), fd_(fd) {}
  bool Append(const std::string& line, QString& error);  // with mutex_ held

  std::string path_;
  std::string id_;
  int fd_;
  std::mutex mutex_;
  std::size_t entries_ = 0;
};

}  // namespace batch
