#pragma once
// Photos and files for the fault tests.

#include <QByteArray>
#include <QString>

#include <string>

#include "files.h"

namespace faults {

// A camera-like JPEG: noise over smooth gradients, quality 92, carrying Make.
QByteArray PhotoLikeJpeg(int width, int height, const std::string& make);

using support::ReadFile;
// Fails the test when the file cannot be written.
void WriteFile(const QString& path, const QByteArray& bytes);

// The Make that our imaging layer reads from the file, or none.
std::string MakeOf(const QByteArray& jpeg);

}  // namespace faults
