// SPDX-License-Identifier: GPL-2.0-or-later
#include "batch/reference_shift.h"

#include <QDate>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "batch/batch_text.h"
#include "batch/file_job.h"
#include "imaging/imaging.h"
#include "platform/code_page.h"

namespace batch {
namespace {

// Seconds from a fixed day: the calendar's own count of days, so that month ends, leap days and
// years come out as the shift applies them.
std::int64_t SecondsOf(const ExifDateTime& date) {
  const std::int64_t day = QDate(date.year, date.month, date.day).toJulianDay();
  // The count of days has 64 bits, so the product, some 212,000,000,000 for a date of our time,
  // does not overflow. No time zone enters: both dates are wall-clock readings, and their
  // difference is all that is used. From 2024-02-28 to 2024-03-01 is two days, 172800.
  return day * 86400 + date.hour * 3600 + date.minute * 60 + date.second;
}

QString Failure(const QString& reason) {
  return QStringLiteral("--shift-from: ") + reason;
}

// The camera's own date taken; the text it holds when that is no date.
struct CameraTime {
  std::optional<ExifDateTime> date;
  QString text;
};

CameraTime ReadCameraTime(const OwnedPropertyItem& item) {
  const std::vector<std::uint8_t>& bytes = item.bytes();
  // ParseExifDate gets the whole value, its ending NUL included; the cut at the first NUL further
  // down is for showing the text. A value of another type than ASCII yields no date, but its bytes
  // are still decoded for the message.
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::optional<ExifDateTime> date =
      item.item().type == PropertyTagTypeASCII ? ParseExifDate(text) : std::nullopt;
  text = text.substr(0, text.find('\0'));
  return {date, QString::fromStdU16String(
                    platform::DecodeFromCodePage(text, platform::SystemCodePage()))};
}

}  // namespace

QString ShownShift(std::int64_t seconds) {
  if (seconds == 0) {
    return QStringLiteral("00:00:00");
  }
  // Adding 1 before the negation keeps the lowest 64-bit value from overflowing: -7200 becomes
  // 7199, then 7200.
  const std::uint64_t total = seconds < 0 ? static_cast<std::uint64_t>(-(seconds + 1)) + 1
                                          : static_cast<std::uint64_t>(seconds);
  const std::uint64_t days = total / 86400;
  const std::uint64_t rest = total % 86400;
  // For 93784 seconds, days is 1 and rest 7384: 7384 / 3600 is 2, 123 % 60 is 3 and 7384 % 60 is
  // 4, so 02:03:04.
  const QString time = QStringLiteral("%1:%2:%3")
                           .arg(rest / 3600, 2, 10, QLatin1Char('0'))
                           .arg(rest / 60 % 60, 2, 10, QLatin1Char('0'))
                           .arg(rest % 60, 2, 10, QLatin1Char('0'));
  const QString sign = seconds < 0 ? QStringLiteral("-") : QStringLiteral("+");
  if (days == 0) {
    return sign + time;
  }
  return sign + (days == 1 ? BatchText::tr("1 day %1").arg(time)
                           : BatchText::tr("%1 days %2").arg(days).arg(time));
}

// Every early return fills error and leaves seconds at 0, which is also a valid shift, so a caller
// has to look at error first.
ReferenceShift ShiftFromPhoto(const ShiftFrom& from) {
  ReferenceShift shift;
  const QString photo = ShownPath(from.photo);
  imaging::FilePlace place;
  if (const imaging::Status resolved = imaging::FilePlace::Resolve(from.photo, place);
      !resolved.ok()) {
    shift.error =
        Failure(BatchText::tr("%1 cannot be opened: %2").arg(photo, StatusReason(resolved)));
    return shift;
  }
  imaging::PhotoFile picture(place);  // the clock may be photographed in any format the batch edits
  if (const imaging::Status opened = picture.GetLastStatus(); !opened.ok()) {
    shift.error =
        Failure(BatchText::tr("%1 cannot be opened: %2").arg(photo, StatusReason(opened)));
    return shift;
  }
  std::optional<OwnedPropertyItem> item;
  // One status serves both steps, so the check below tells of whichever failed first. A good
  // status with no item means that the photo lacks the tag.
  imaging::Status read = picture.GetPropertyStatus();
  if (read.ok()) {
    read = ReadPropertyItem(picture, tags::kDateTimeOriginal, item);
  }
  if (!read.ok()) {
    shift.error = Failure(
        BatchText::tr("the properties of %1 cannot be read: %2").arg(photo, StatusReason(read)));
    return shift;
  }
  if (!item) {
    shift.error =
        Failure(BatchText::tr("%1 has no DateTimeOriginal to take the shift from").arg(photo));
    return shift;
  }
  const CameraTime camera = ReadCameraTime(*item);
  if (!camera.date) {
    shift.error = Failure(
        BatchText::tr("the DateTimeOriginal of %1 is not a date: \"%2\"").arg(photo, camera.text));
    return shift;
  }
  // True time minus camera time, so that adding the shift corrects the camera: a clock showing
  // 12:00:00 in a photo stamped 11:58:30 gives +90.
  shift.seconds = SecondsOf(from.trueTime) - SecondsOf(*camera.date);
  shift.told = BatchText::tr("shift from %1: %2 (its clock said %3, the true time was %4)")
                   .arg(photo, ShownShift(shift.seconds),
                        QString::fromStdString(FormatExifDate(*camera.date)),
                        QString::fromStdString(FormatExifDate(from.trueTime)));
  return shift;
}

}  // namespace batch
