// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// An edit as the tests describe it: the program and options that make it, and the tags it is meant
// to change, from which follow the values exiftool must read afterwards, exiftool's own way of
// making the same Exif edit, and the tags that must read as before.

#include <QString>
#include <QStringList>

#include <optional>
#include <ostream>
#include <set>
#include <vector>

#include "edit_support.h"

namespace support {

enum class Program { Window, Batch };

enum class Kind {
  Set,      // the value as exiftool shows it
  SetDate,  // a copy of a date that was set: the new date in the copy's own form
  Remove,
  Shift,    // moved by `seconds` from its own value, in its own form
  AtLeast,  // raised to the value where it is lower; never added
};

struct Change {
  QString key;  // exiftool's group and tag, "IFD0:Make"
  Kind kind;
  // The Exif tag itself, which a Set adds; a copy (XMP, IPTC) changes only where the file has it.
  bool exif = false;
  QString value;  // Set, SetDate: "2021:02:03 04:05:06", "1/125"
  qint64 seconds = 0;
};

struct Edit {
  QString name;  // for test names: letters, digits and underscores
  Program program;
  QStringList options;
  std::vector<Change> changes;
};

inline void PrintTo(const Edit& edit, std::ostream* out) {
  *out << edit.name.toStdString();
}

inline constexpr const char* kLongMake = "Edited Maker Company, Ltd.";
inline constexpr const char* kLongModel = "Edited Model With A Longer Name";

std::vector<Change> Maker(const QString& value);
std::vector<Change> Model(const QString& value);
std::vector<Change> DateTaken(const QString& value);
std::vector<Change> Exposure(const QString& value);
std::vector<Change> Removal();
std::vector<Change> Shift(qint64 seconds);
std::vector<Change> Offsets(const QString& zone);
std::vector<Change> operator+(std::vector<Change> a, const std::vector<Change>& b);

// The window's four fields and removal, and the batch's shifts, offset, make and model, removal.
const std::vector<Edit>& EditTable();

// The tags the edit may change, with those derived from them.
std::set<QString> ChangedKeys(const Edit& edit);

struct Expected {
  QString key;
  std::optional<QString> value;  // none: the tag is gone
};
// What the tags the edit changes must read after it, given what they read before.
std::vector<Expected> ExpectedAfter(const Edit& edit, const View& before);
// exiftool's arguments that make the same edit: each tag set to what it must read, or deleted.
QStringList ExifToolArguments(const std::vector<Expected>& expected, const View& before);
// Whether `after` reads `expected`; a rational value ("1/125") is compared as a number.
bool Reads(const View& after, const Expected& expected);

// exiftool's text of a date ("2020:01:02 03:04:05.25+02:00", "2020:01:02", "2020:02:29 23:30Z")
// moved by `seconds`, in the same form; empty when it is not a date.
QString ShiftedLike(const QString& date, qint64 seconds);

// Runs the edit on OUT, a copy of IN; the window writes OUT itself, the batch changes it in place.
Outcome RunEdit(const Edit& edit, const QString& in, const QString& out, const QString& scratch);

// Everything an edit of `in` into `out` must show: the values as asked, every other tag as it
// was (or as exiftool's own edit of a copy reads it), no new warning, the same compressed data,
// a thumbnail of the same bytes and an IPTC digest that stays current.
// `moved` names tags that give a position in the file, which an edit that grows the block moves;
// the test checks what they point to instead. The last `movedTail` bytes, a trailer whose offsets
// move with the file, are left out of the compressed data's comparison for the test to check.
void ExpectEditedAsAsked(const Edit& edit, const QString& in, const QString& out,
                         const QString& scratch, const std::set<QString>& moved = {},
                         qsizetype movedTail = 0);

}  // namespace support
