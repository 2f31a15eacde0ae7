// SPDX-License-Identifier: GPL-2.0-or-later
#include "edit_cases.h"
#include "exiftool.h"
#include "files.h"
#include "jpeg_walk.h"
#include "programs.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace support {
namespace {

// Turns the description of an edit into the values exiftool must read afterwards, and checks an
// edited file against them. Small builders make the lists of changes that EditTable() joins with a
// program and its options. ExpectedAfter() works out from such a list and the tags read before the
// edit what each changed tag must become; ExifToolArguments() has exiftool make the same edit on a
// copy as a second reference. RunEdit() has to have written the output before
// ExpectEditedAsAsked() reads it and compares values, other tags, warnings and image data.
constexpr qint64 kDay = 24 * 3600;

// IPTC keeps a date and its time in two records, so a shift past midnight in one has to show in
// the other. The date comes first in each pair; ExpectedAfter() unpacks them in that order.
const char* const kIptcPairs[][2] = {
    {"IPTC:DateCreated", "IPTC:TimeCreated"},
    {"IPTC:DigitalCreationDate", "IPTC:DigitalCreationTime"},
};

// The zone at the end of an XMP or IPTC time as exiftool shows it: "Z", "+02:00" or "".
QString ZoneOf(const QString& text) {
  // Anchored at the end and in need of a sign or "Z", so the colons of a bare "2021:02:03" are not
  // taken for a zone.
  static const QRegularExpression zone(QStringLiteral("(Z|[+-]\\d\\d:\\d\\d)$"));
  const QRegularExpressionMatch match = zone.match(text);
  return match.hasMatch() ? match.captured(1) : QString();
}

// A copy of DateTimeOriginal after the date was set to `value` ("YYYY:MM:DD HH:MM:SS"): a date
// only stays one, a time keeps its zone and loses its fraction (which belonged to the old time),
// and IPTC's time always carries a zone.
QString SetDateLike(const QString& key, const QString& value, const QString& previous) {
  // With the value "2021:02:03 04:05:06", an IPTC date becomes "2021:02:03", and a time that read
  // "10:11:12+02:00" becomes "04:05:06+02:00". A former "Z" or no zone gives "+00:00".
  if (key.startsWith(QStringLiteral("IPTC:"))) {
    if (key.contains(QStringLiteral("Date"))) {
      return value.left(10);
    }
    const QString zone = ZoneOf(previous);
    return value.mid(11) +
           (zone.isEmpty() || zone == QStringLiteral("Z") ? QStringLiteral("+00:00") : zone);
  }
  // Ten characters are exactly "YYYY:MM:DD", a copy that held no time.
  if (previous.size() == 10) {
    return value.left(10);
  }
  return value + ZoneOf(previous);
}

// The expected IPTC date and time of a pair moved together by `seconds`.
std::pair<QString, QString> ShiftedIptcPair(const QString& date, const QString& time,
                                            qint64 seconds) {
  // With no time to carry over midnight, the date moves by whole days only.
  if (time.isEmpty()) {
    return {ShiftedLike(date, seconds), QString()};
  }
  const QString zone = ZoneOf(time);
  // Joined so that the day carries: "2021:02:03" and "23:30:00+02:00" moved by 3600 become
  // "2021:02:04" and "00:30:00+02:00". left(8) keeps just HH:MM:SS before the zone is put back.
  const QString moved = ShiftedLike(date + u' ' + time.left(8) + zone, seconds);
  return {moved.left(10), moved.mid(11)};
}

// Gives a value only for digits, a slash and digits: "1/125" is 0.008. Anything else, dates and
// names included, gives none, and Reads() then compares it as text.
std::optional<double> Rational(const QString& text) {
  static const QRegularExpression form(QStringLiteral("^(\\d+)/(\\d+)$"));
  const QRegularExpressionMatch match = form.match(text);
  if (!match.hasMatch()) {
    return std::nullopt;
  }
  return match.captured(1).toDouble() / match.captured(2).toDouble();
}

}  // namespace

std::vector<Change> operator+(std::vector<Change> a, const std::vector<Change>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Only the Exif entry is flagged as such, so a file without any make gains IFD0:Make but no XMP
// copy. The other Set builders follow the same pattern.
std::vector<Change> Maker(const QString& value) {
  return {{"IFD0:Make", Kind::Set, true, value}, {"XMP-tiff:Make", Kind::Set, false, value}};
}

std::vector<Change> Model(const QString& value) {
  return {{"IFD0:Model", Kind::Set, true, value}, {"XMP-tiff:Model", Kind::Set, false, value}};
}

// The copies take SetDate because each has its own form: IPTC splits date and time, and an XMP
// copy may be a date alone or carry a zone.
std::vector<Change> DateTaken(const QString& value) {
  std::vector<Change> changes = {{"ExifIFD:DateTimeOriginal", Kind::Set, true, value}};
  for (const char* copy : {"XMP-exif:DateTimeOriginal", "XMP-photoshop:DateCreated",
                           "IPTC:DateCreated", "IPTC:TimeCreated"}) {
    changes.push_back({copy, Kind::SetDate, false, value});
  }
  return changes;
}

std::vector<Change> Exposure(const QString& value) {
  return {{"ExifIFD:ExposureTime", Kind::Set, true, value},
          {"XMP-exif:ExposureTime", Kind::Set, false, value}};
}

// A tag the file lacks is expected to be absent as well, so the list can name every copy whatever
// the file holds.
std::vector<Change> Removal() {
  std::vector<Change> changes;
  for (const char* key :
       {"IFD0:Make", "IFD0:Model", "ExifIFD:DateTimeOriginal", "ExifIFD:ExposureTime"}) {
    changes.push_back({key, Kind::Remove, true, {}});
  }
  for (const char* key :
       {"XMP-tiff:Make", "XMP-tiff:Model", "XMP-exif:DateTimeOriginal", "XMP-photoshop:DateCreated",
        "IPTC:DateCreated", "IPTC:TimeCreated", "XMP-exif:ExposureTime"}) {
    changes.push_back({key, Kind::Remove, false, {}});
  }
  return changes;
}

// `seconds` may be negative. The Exif flag adds nothing here: a date the file lacks stays absent,
// as only a Set can add a tag.
std::vector<Change> Shift(qint64 seconds) {
  std::vector<Change> changes;
  for (const char* key : {"ExifIFD:DateTimeOriginal", "ExifIFD:CreateDate", "IFD0:ModifyDate"}) {
    changes.push_back({key, Kind::Shift, true, {}, seconds});
  }
  for (const char* key :
       {"XMP-exif:DateTimeOriginal", "XMP-photoshop:DateCreated", "XMP-exif:DateTimeDigitized",
        "XMP-xmp:CreateDate", "XMP-tiff:DateTime", "XMP-xmp:ModifyDate", "IPTC:DateCreated",
        "IPTC:TimeCreated", "IPTC:DigitalCreationDate", "IPTC:DigitalCreationTime"}) {
    changes.push_back({key, Kind::Shift, false, {}, seconds});
  }
  return changes;
}

std::vector<Change> Offsets(const QString& zone) {
  std::vector<Change> changes;
  for (const char* key :
       {"ExifIFD:OffsetTime", "ExifIFD:OffsetTimeOriginal", "ExifIFD:OffsetTimeDigitized"}) {
    changes.push_back({key, Kind::Set, true, zone});
  }
  // The time zones came with Exif 2.31; an older version would tell readers to ignore them.
  changes.push_back({"ExifIFD:ExifVersion", Kind::AtLeast, false, "0231"});
  return changes;
}

// The options and the list of changes say the same thing twice and must be kept in step by hand:
// "-1 00:30" is a day and half an hour back, -(86400 + 1800) = -88200 seconds.
const std::vector<Edit>& EditTable() {
  static const std::vector<Edit> table = {
      {"window_make", Program::Window, {"--make", kLongMake}, Maker(kLongMake)},
      {"window_model", Program::Window, {"--model", "Y"}, Model("Y")},
      {"window_date",
       Program::Window,
       {"--date", "2021:02:03 04:05:06"},
       DateTaken("2021:02:03 04:05:06")},
      {"window_exposure", Program::Window, {"--exposure", "1/125"}, Exposure("1/125")},
      {"window_remove", Program::Window, {"--remove"}, Removal()},
      {"batch_shift_forward", Program::Batch, {"--shift", "1:00"}, Shift(3600)},
      {"batch_shift_back", Program::Batch, {"--shift", "-1 00:30"}, Shift(-(kDay + 1800))},
      {"batch_offset", Program::Batch, {"--offset", "+09:00"}, Offsets("+09:00")},
      {"batch_make_model",
       Program::Batch,
       {"--make", "X", "--model", kLongModel},
       Maker("X") + Model(kLongModel)},
      {"batch_remove", Program::Batch, {"--remove"}, Removal()},
  };
  return table;
}

// `expected` must come from the same `before`. A tag that should be gone gets the deleting form
// "-IFD0:Make=" only if it was there; one already absent needs no argument.
QStringList ExifToolArguments(const std::vector<Expected>& expected, const View& before) {
  QStringList arguments;
  for (const auto& [key, value] : expected) {
    if (value) {
      arguments.append(QStringLiteral("-%1=%2").arg(key, *value));
    } else if (before.Has(key)) {
      arguments.append(QStringLiteral("-%1=").arg(key));
    }
  }
  return arguments;
}

// The result is what Differences() is told to ignore, so a key listed here is checked only where
// another step looks at it.
std::set<QString> ChangedKeys(const Edit& edit) {
  std::set<QString> keys;
  for (const Change& change : edit.changes) {
    keys.insert(change.key);
    if (change.key.startsWith(QStringLiteral("IPTC:"))) {
      // Derived from the records; the digest is checked on its own.
      keys.insert({"File:CurrentIPTCDigest", "Photoshop:IPTCDigest", "Composite:DateTimeCreated",
                   "Composite:DigitalCreationDateTime"});
    }
  }
  return keys;
}

// Gives one entry for each change, in the order of the edit. Absent tags are settled first, so
// past that point a tag is in the file unless it is an Exif tag being set.
std::vector<Expected> ExpectedAfter(const Edit& edit, const View& before) {
  std::vector<Expected> expected;
  for (const Change& change : edit.changes) {
    const QString& key = change.key;
    const QString previous = before.Text(key);
    if (!before.Has(key) && !(change.exif && change.kind == Kind::Set)) {
      expected.push_back({key, std::nullopt});  // nothing is added but the Exif tag set
      continue;
    }
    switch (change.kind) {
      case Kind::Set:
        expected.push_back({key, change.value});
        break;
      case Kind::SetDate:
        expected.push_back({key, SetDateLike(key, change.value, previous)});
        break;
      case Kind::Remove:
        expected.push_back({key, std::nullopt});
        break;
      case Kind::AtLeast:
        // Versions are four digits, so text order is number order: "0220" becomes "0231", while
        // "0232" stays.
        expected.push_back({key, std::max(previous, change.value)});
        break;
      case Kind::Shift: {
        bool paired = false;
        for (const auto& [date, time] : kIptcPairs) {
          // The whole pair is moved for either key and the key's own half is taken, so both
          // entries come from one calculation.
          if (key == date || key == time) {
            const auto [movedDate, movedTime] =
                ShiftedIptcPair(before.Text(date), before.Text(time), change.seconds);
            // The key itself is known to be present, so a missing date means that this is the
            // time. "23:30:00+00:00" moved by 3600 gives "00:30:00+00:00"; the borrowed day is cut
            // off again.
            if (before.Has(date)) {
              expected.push_back({key, key == date ? movedDate : movedTime});
            } else {
              // A time without its date moves within its day.
              const QString moved = ShiftedLike("2000:01:01 " + previous, change.seconds);
              expected.push_back({key, moved.mid(11)});
            }
            paired = true;
          }
        }
        if (!paired) {
          expected.push_back({key, ShiftedLike(previous, change.seconds)});
        }
        break;
      }
    }
  }
  return expected;
}

bool Reads(const View& after, const Expected& expected) {
  if (!expected.value) {
    return !after.Has(expected.key);
  }
  const QString text = after.Text(expected.key);
  // exiftool may show a fraction as a decimal, so "1/125" also matches "0.008". The tolerance is
  // relative to the value, which keeps it as strict for short exposures as for long ones.
  if (const std::optional<double> rational = Rational(*expected.value)) {
    bool number = false;
    const double read = text.toDouble(&number);
    return number && std::abs(read - *rational) <= 1e-9 * *rational;
  }
  return after.Has(expected.key) && text == *expected.value;
}

QString ShiftedLike(const QString& date, qint64 seconds) {
  // Groups 1 to 3 are the date, 4 and 5 hours and minutes, 6 the optional seconds, 7 the fraction
  // with its dot and 8 the zone.
  static const QRegularExpression form(
      QStringLiteral("^(\\d{4}):(\\d\\d):(\\d\\d)(?: "
                     "(\\d\\d):(\\d\\d)(?::(\\d\\d))?(\\.\\d+)?(Z|[+-]\\d\\d:\\d\\d)?)?$"));
  const QRegularExpressionMatch match = form.match(date);
  if (!match.hasMatch()) {
    return {};
  }
  const QDate day(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
  // A shift of 3600 is 0 days and leaves the date as it is; -88200 is -1 day.
  if (match.captured(4).isEmpty()) {
    // A date only moves by the shift's whole days, toward zero.
    return day.addDays(seconds / kDay).toString(QStringLiteral("yyyy:MM:dd"));
  }
  // Missing seconds convert to 0. UTC serves only as a clock without daylight saving, so the
  // machine's own zone cannot skip or repeat an hour; the written zone is not applied. "2020:02:29
  // 23:30Z" moved by 3600 gives "2020:03:01 00:30Z".
  const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
  const QDateTime moved = QDateTime(day, time, Qt::UTC).addSecs(seconds);
  // The minutes form stays one; fraction and zone stay as written.
  const QString clock =
      match.captured(6).isEmpty() ? QStringLiteral("HH:mm") : QStringLiteral("HH:mm:ss");
  return moved.toString(QStringLiteral("yyyy:MM:dd ") + clock) + match.captured(7) +
         match.captured(8);
}

Outcome RunEdit(const Edit& edit, const QString& in, const QString& out, const QString& scratch) {
  if (edit.program == Program::Window) {
    return RunWindow(in, out, edit.options, scratch);
  }
  // QFile::copy() does not overwrite, so an older output has to go first. It also copies the
  // permissions, and a read-only input would leave the batch a file it may not write, hence the
  // explicit mode.
  QFile::remove(out);
  if (!QFile::copy(in, out) ||
      !QFile::setPermissions(out, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup)) {
    // The program is not run; the reason goes into the error text that the caller can show.
    Outcome failed;
    failed.err = QStringLiteral("cannot copy %1 to %2").arg(in, out);
    return failed;
  }
  return RunBatch(edit.options + QStringList{out}, ScratchEnvironment(scratch));
}

void ExpectEditedAsAsked(const Edit& edit, const QString& in, const QString& out,
                         const QString& scratch, const std::set<QString>& moved,
                         qsizetype movedTail) {
  const View before = Read(in);
  const View after = Read(out);
  ASSERT_TRUE(before.read && after.read) << "exiftool cannot read " << in.toStdString();

  // exiftool's own edit of a copy: the make decides how it decodes the maker note, and the
  // edited tags what it derives. Its rewrite is not perfect either (it drops the COOLPIX P1's
  // damaged preview IFD, moves the FZ30's maker note away from the offsets it expects), but it
  // only ever widens what counts as unchanged.
  const std::vector<Expected> expected = ExpectedAfter(edit, before);
  // The name is fixed, so checks running at the same time each need their own scratch folder.
  const QString copy = QDir(scratch).filePath(QStringLiteral("exiftool-edit.jpg"));
  QFile::remove(copy);
  View reference;
  // Each step runs only if the one before it worked; the copy is read only after exiftool has
  // written it.
  if (QFile::copy(in, copy) && QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner) &&
      ExifToolWrite(copy, ExifToolArguments(expected, before))) {
    reference = Read(copy);
  }
  // Otherwise only the original counts.
  SCOPED_TRACE(reference.read ? "compared with the original and exiftool's own edit"
                              : "exiftool's own edit failed: compared with the original only");

  for (const auto& [key, value] : expected) {
    EXPECT_TRUE(Reads(after, {key, value}))
        << key.toStdString() << " reads \""
        << (after.Has(key) ? after.Text(key).toStdString() : "(none)") << "\", expected \""
        << (value ? value->toStdString() : std::string("(none)")) << "\"";
  }

  // Left out of the comparison of all other tags: the edited ones were checked just above, and the
  // `moved` ones are the caller's to check.
  std::set<QString> changed = ChangedKeys(edit);
  changed.insert(moved.begin(), moved.end());
  const QStringList differences = Differences(before, after, &reference, changed);
  EXPECT_TRUE(differences.isEmpty()) << "tags the edit was not meant to change:\n"
                                     << differences.join(u'\n').toStdString();

  // The thumbnail stays where it is with its bytes, whatever exiftool's own edit does.
  for (const QString key : {"IFD1:ThumbnailImage", "IFD1:ThumbnailOffset"}) {
    if (before.Has(key)) {
      EXPECT_TRUE(after.Has(key) && after.tags.at(key) == before.tags.at(key))
          << key.toStdString() << " changed";
    }
  }

  // exiftool corrects some makers' maker-note offsets by an amount it knows for the make: under
  // another make the same offsets get another suggested fix.
  const bool makeChanged = std::any_of(expected.begin(), expected.end(), [&](const Expected& e) {
    return e.key == QStringLiteral("IFD0:Make") && e.value != before.Text(e.key);
  });
  // Takes its view by value, so the callers' views keep their full warnings. Only the suggested
  // amount, such as " (fix by 26?)", is cut; the rest of the warning still has to match.
  const auto withoutFix = [makeChanged](View view) {
    static const QRegularExpression fix(QStringLiteral(" \\(fix by -?\\d+\\?\\)"));
    if (makeChanged) {
      view.warnings.replaceInStrings(fix, QString());
    }
    return view;
  };
  // Held in a variable because NewWarnings() takes its address.
  const View referenceWarnings = withoutFix(reference);
  const QStringList warnings =
      NewWarnings(withoutFix(before), withoutFix(after), &referenceWarnings);
  EXPECT_TRUE(warnings.isEmpty()) << "new warnings:\n" << warnings.join(u'\n').toStdString();

  // The same number of bytes is cut from the end of both files, so `movedTail` must not exceed
  // either one's scan data. The check for emptiness keeps two failed reads from passing as equal.
  const QByteArray scanBefore = ScanData(ReadFile(in)).chopped(movedTail);
  EXPECT_FALSE(scanBefore.isEmpty());
  EXPECT_TRUE(ScanData(ReadFile(out)).chopped(movedTail) == scanBefore)
      << "the compressed data changed";

  // ChangedKeys() takes the digests out of the general comparison for IPTC edits, so they are
  // compared here. Only a digest that matched its records before is held to match them afterwards.
  if (before.Has("Photoshop:IPTCDigest") &&
      before.Text("Photoshop:IPTCDigest") == before.Text("File:CurrentIPTCDigest")) {
    EXPECT_EQ(after.Text("Photoshop:IPTCDigest").toStdString(),
              after.Text("File:CurrentIPTCDigest").toStdString())
        << "the IPTC digest is no longer current";
  }
}

}  // namespace support
