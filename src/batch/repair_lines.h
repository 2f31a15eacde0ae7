// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What the walk tells of a folder's repair after an interrupted save: a line a repair the user
// should know of.

#include <QString>

#include <optional>

#include "imaging/files/backup_repair.h"

namespace batch {

// Nothing for a left-over backup of a photo that was whole: the user lost nothing.
std::optional<QString> RepairLine(const imaging::BackupRepair& repair);

}  // namespace batch
