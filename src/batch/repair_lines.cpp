// SPDX-License-Identifier: GPL-2.0-or-later
#include "batch/repair_lines.h"

#include "batch/batch_text.h"

namespace batch {

// Turns one backup repair into the line shown to the user, chosen by its kind; the photo is named,
// or the backup where that was left alone.
std::optional<QString> RepairLine(const imaging::BackupRepair& repair) {
  const QString reason = QString::fromStdString(repair.reason);
  switch (repair.kind) {
    case imaging::BackupRepair::Kind::PutBack:
      return BatchText::tr("put back from its backup after an interrupted save: %1")
          .arg(ShownPath(repair.photo));
    // A finished move may still carry a reason, which is then added after the path.
    case imaging::BackupRepair::Kind::MoveFinished:
      return reason.isEmpty()
                 ? BatchText::tr("finished an interrupted save: %1").arg(ShownPath(repair.photo))
                 : BatchText::tr("finished an interrupted save: %1: %2")
                       .arg(ShownPath(repair.photo), reason);
    case imaging::BackupRepair::Kind::LeftAlone:
      return BatchText::tr("backup left alone: %1: %2").arg(ShownPath(repair.backup), reason);
    case imaging::BackupRepair::Kind::Removed:
      return std::nullopt;
  }
  // The switch has no default: a kind without a case ends here and goes untold.
  return std::nullopt;
}

}  // namespace batch
