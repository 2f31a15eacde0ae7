// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// --shift-from: the shift a photo of a clock gives, the true time the clock showed minus the time
// the camera wrote into the photo (its DateTimeOriginal). It is worked out before any file is
// touched; a photo without a readable DateTimeOriginal stops the run as a bad command line does.

#include <QString>

#include <cstdint>

#include "batch/batch_options.h"

namespace batch {

struct ReferenceShift {
  std::int64_t seconds = 0;
  QString told;   // the line the run prints: the shift, and the two times it came from
  QString error;  // why there is no shift; empty when there is one
};

// Needs the imaging session.
ReferenceShift ShiftFromPhoto(const ShiftFrom& from);

// "+1 day 02:03:04", "-02:00:00"; "00:00:00" for none.
QString ShownShift(std::int64_t seconds);

}  // namespace batch
