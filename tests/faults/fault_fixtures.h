// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Photos, and programs run to be killed, for the fault tests.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <string>

namespace support {

// A camera-like JPEG: noise over smooth gradients, quality 92, carrying Make.
QByteArray PhotoLikeJpeg(int width, int height, const std::string& make);

// Runs the program to its end (within `timeoutMs`), or kills it with SIGKILL after `killAfterMs`
// when that is not negative: no handler, no clean-up. The exit code, or -1 when it was killed.
// Its output is dropped; its errors reach the test's.
int RunKillable(const QString& program, const QStringList& arguments, int killAfterMs,
                int timeoutMs);

// The Make that our imaging layer reads from the file, or none.
std::string MakeOf(const QByteArray& jpeg);

}  // namespace support
