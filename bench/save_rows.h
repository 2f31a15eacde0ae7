// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The save figures as whole processes: the window's open and save of the 24 MP JPEG, and the
// batch on DNG copies on file systems made for the run.

#include <QByteArray>

namespace bench {

// The resave driver's open and save of the 24 MP JPEG in place against the naive program's decode
// and encode of it and against exiftool writing the same edit. 1 when a run failed.
int OpenAndSave24Mp(const QByteArray& jpeg, int rounds);

// The batch against exiftool on 30 copies of the DNG, on an XFS image with reflink and on an ext4
// image, each made, loop-mounted and removed again by the run; a row is skipped, with its reason,
// when that cannot be done here. 1 when a run failed.
int DngOnLoopImages(const QByteArray& dng, int rounds);

// Puts this process in a mount namespace of its own where it can, so that the loop mounts go
// with it however it ends.
void PrivateMounts();

}  // namespace bench
