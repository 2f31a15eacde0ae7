// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The backup of a write in place (".NAME.xxxxxxxx.bak"): the old bytes, then a footer that says
// which file they belong to and what the write was to leave there. After a save killed while it
// wrote, the footer tells an old, a complete and a torn file apart, and a torn one gets its old
// bytes back.

#include <QByteArrayView>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "imaging/status.h"

namespace imaging {

struct BackupRepair {
  enum class Kind {
    PutBack,       // the photo was torn and holds its old bytes again; the backup is gone
    Removed,       // the photo was old or complete: only the backup was left over
    LeftAlone,     // not ours, damaged, or the photo could not be put back: `reason` says why
    MoveFinished,  // a save cut while it moved the photo's names onto the new file: all have it
  };
  Kind kind = Kind::LeftAlone;
  std::string photo;       // the folder's path and the photo's name
  std::string backup;      // the folder's path and the backup's (or temporary file's) name
  std::string reason;      // English, for LeftAlone; for MoveFinished, what failed after the move
  bool photoTorn = false;  // left torn: its old bytes are only in the backup
};

// Every backup in the folder that no save holds locked, and every move of a photo's names that a
// cut left half done (see moved_names.h). `folderPath` is only for what is told. Repairs nothing
// twice: a backup dealt with is gone.
std::vector<BackupRepair> RepairInterruptedWrites(int folder, const std::string& folderPath);

}  // namespace imaging

namespace imaging::detail {

std::string BackupNameFor(const std::string& target, std::uint32_t random);
bool IsBackupName(const std::string& name);

// Appends the footer after the old bytes already copied into `backup`, checks those against the
// old file's size, and flushes it: what a repair needs, before the photo is touched.
Status FinishBackup(int backup, const std::string& name, const struct stat& old,
                    std::span<const QByteArrayView> content, const std::string& shown);

// Copies the first `size` bytes of `from` to `to` from their starts, cuts `to` there, flushes it.
Status CopyWhole(int from, int to, off_t size, const std::string& shown);

}  // namespace imaging::detail
