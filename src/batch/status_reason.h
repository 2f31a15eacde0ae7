// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The reason of a failed imaging operation in the user's language: the code's phrase, then the
// problem's own words or the library's detail.

#include <QString>

#include "imaging/imaging.h"

namespace batch {

// The reason of a failed imaging operation, in the user's language, with the library's detail.
QString StatusReason(const imaging::Status& status);

// An errno value in words.
QString SystemReason(int error);

}  // namespace batch
