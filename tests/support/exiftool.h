// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// exiftool, the reference reader and writer the tests hold our files against.

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <string>

namespace support {

bool HaveExifTool();

// exiftool with `arguments` on the file in place; false when it failed.
bool ExifToolWrite(const QString& path, const QStringList& arguments);

// exiftool -j -n: tags by name, values unconverted ({"Make": "Canon", "ExposureTime": 0.008});
// empty when exiftool could not read the file.
QJsonObject ExifToolNumeric(const QString& path);
// exiftool -j -a -G1: every tag by group, values as shown ({"ExifIFD:DateTimeOriginal":
// "2008:05:30 15:56:01", ...}).
QJsonObject ExifToolByGroup(const QString& path);

// A value exiftool gave, as text for a comparison: a string as it is, anything else (a number, a
// list) in compact JSON, so that lists compare by their items and a number is no string.
std::string Shown(const QJsonValue& value);

}  // namespace support
