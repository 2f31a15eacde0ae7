// SPDX-License-Identifier: GPL-2.0-or-later
#include "photo/exif_date.h"

#include <cstdio>

namespace {

// Checks, moves and rewrites capture dates held as Exif, XMP or IPTC text. Fixed-position parsers
// cut the text into numbers and reject dates that do not exist. ShiftedBy then turns a date into a
// count of seconds, adds the shift and turns the sum back into a date. The public functions print
// the result in the form they were given, with the zone copied rather than applied. Nothing is
// kept between calls, and failure is an empty optional.
bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month indexes the table unchecked, so it must be 1 to 12. IsRealDate tests the month
  // before it calls this.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Digits at [at, at + count) of `text` as a number, or -1.
int Number(std::string_view text, std::size_t at, std::size_t count) {
  // There is no bounds check: callers test the text's length first. They need not test for -1 at
  // once, because the range checks on dates, times and zones reject it.
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return -1;
    }
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool IsRealDate(int year, int month, int day) {
  return year >= 1 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

bool IsRealTime(int hour, int minute, int second) {
  return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

// Days since 0001-01-01 and back (the proleptic Gregorian calendar).
std::int64_t DaysFromCivil(int year, int month, int day) {
  // Howard Hinnant's algorithm, with the year starting in March.
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  // Division truncates toward zero, so a negative year is first lowered by 399 to round down: year
  // -1 belongs to era -1, not era 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yearOfEra = y - era * 400;
  // With March as month 0, the leap day falls at the year's end and the month starts follow one
  // formula: 1 March gives 0, 1 April 31, 1 May 61 and 1 January 306.
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // An era is 400 years, or 146097 days. Day 0 of this count is 1 March of year 0, so 0001-01-01
  // gives 306. CivilFromDays counts from the same day, and the two must change together.
  return era * 146097 + dayOfEra;
}

void CivilFromDays(std::int64_t days, int& year, int& month, int& day) {
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  // Takes out the leap days gathered so far, so that dividing by 365 gives the year. Day 1460, a
  // 29 February, gives 1459 / 365 = 3 and still belongs to year 3; day 1461 gives 4.
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Inverts the month formula of DaysFromCivil: day 30 gives 152 / 153 = 0, which is March, and
  // day 31 gives 157 / 153 = 1, which is April.
  const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  // January and February close a year that began in March, so they belong to the next calendar
  // year.
  year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

// The zone at the end of an ISO 8601 time ("Z", "+02:00", "-0500"), or empty.
std::string_view ZoneSuffix(std::string_view time) {
  if (!time.empty() && time.back() == 'Z') {
    return time.substr(time.size() - 1);
  }
  const std::size_t sign = time.find_last_of("+-");
  // A date's own hyphens stand before the "T"; a zone comes after the time's digits.
  if (sign == std::string_view::npos || sign < 2 || time.find(':') == std::string_view::npos ||
      sign < time.find(':')) {
    return {};
  }
  // The sign must follow a clock colon: "14:05-0500" gives "-0500", but "14+02:00" gives nothing.
  // What stands after the sign is returned unchecked.
  return time.substr(sign);
}

std::string Printed(const char* format, int a, int b, int c) {
  // Room for the short date and time patterns used here; snprintf would cut a longer result. A
  // pattern with fewer than three conversions ignores the arguments left over.
  char text[32];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

constexpr std::int64_t kSecondsPerDay = 86400;

// "+hh:mm" when `colon`, else "+hhmm"; either sign.
bool IsNumericZone(std::string_view zone, bool colon) {
  // The length is tested first, which makes the fixed positions read here and below exist.
  if (zone.size() != (colon ? 6u : 5u) || (zone[0] != '+' && zone[0] != '-') ||
      (colon && zone[3] != ':')) {
    return false;
  }
  const int hours = Number(zone, 1, 2);
  const int minutes = Number(zone, colon ? 4 : 3, 2);
  return hours >= 0 && hours <= 23 && minutes >= 0 && minutes <= 59;
}

// "+h:mm": a zone with a one-digit hour, which some writers leave and exiftool reads.
bool IsOneDigitHourZone(std::string_view zone) {
  if (zone.size() != 5 || (zone[0] != '+' && zone[0] != '-') || zone[2] != ':') {
    return false;
  }
  const int hours = Number(zone, 1, 1);
  const int minutes = Number(zone, 3, 2);
  return hours >= 0 && hours <= 9 && minutes >= 0 && minutes <= 59;
}

// How far a date's text goes. ShiftXmpDate uses it to write back no more parts than it read.
enum class XmpForm { Year, Month, Day, Minutes, Seconds };

// Both views point into the parsed text, so they must not outlive it.
struct XmpDate {
  XmpForm form;
  ExifDateTime date;
  std::string_view fraction;  // with its "."
  std::string_view zone;
};

std::optional<XmpDate> ParseXmpDate(std::string_view text) {
  XmpDate parsed{XmpForm::Year, {}, {}, {}};
  ExifDateTime& date = parsed.date;
  if (text.size() < 4) {
    return std::nullopt;
  }
  date.year = Number(text, 0, 4);
  // Unknown parts count as the first month and day, only for checking what is there.
  date.month = 1;
  date.day = 1;
  if (text.size() > 4) {
    // Each longer form needs its whole next part: five or six characters are neither a year nor a
    // month.
    if (text.size() < 7 || text[4] != '-') {
      return std::nullopt;
    }
    parsed.form = XmpForm::Month;
    date.month = Number(text, 5, 2);
  }
  if (text.size() > 7) {
    if (text.size() < 10 || text[7] != '-') {
      return std::nullopt;
    }
    parsed.form = XmpForm::Day;
    date.day = Number(text, 8, 2);
  }
  if (text.size() > 10) {
    // An hour without minutes is refused, as the shortest time form is 16 characters long.
    if (text.size() < 16 || text[10] != 'T' || text[13] != ':') {
      return std::nullopt;
    }
    parsed.form = XmpForm::Minutes;
    date.hour = Number(text, 11, 2);
    date.minute = Number(text, 14, 2);
    std::size_t at = 16;
    if (at < text.size() && text[at] == ':') {
      if (text.size() < 19) {
        return std::nullopt;
      }
      parsed.form = XmpForm::Seconds;
      date.second = Number(text, 17, 2);
      at = 19;
      if (at < text.size() && text[at] == '.') {
        std::size_t end = at + 1;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
          ++end;
        }
        // A point with no digit after it is malformed.
        if (end == at + 1) {
          return std::nullopt;
        }
        parsed.fraction = text.substr(at, end - at);
        at = end;
      }
    }
    // All that is left must be a zone, so trailing characters of another kind make the whole text
    // fail.
    parsed.zone = text.substr(at);
    if (!parsed.zone.empty() && parsed.zone != "Z" && !IsNumericZone(parsed.zone, true) &&
        !IsNumericZone(parsed.zone, false) && !IsOneDigitHourZone(parsed.zone)) {
      return std::nullopt;
    }
  }
  // Parts that held something other than digits are -1 by now and fail here, as do dates such as
  // 30 February.
  if (!IsRealDate(date.year, date.month, date.day) ||
      !IsRealTime(date.hour, date.minute, date.second)) {
    return std::nullopt;
  }
  return parsed;
}

// The shift's whole days, for a value that has no time to move.
std::int64_t WholeDays(std::int64_t seconds) {
  // Division drops the part day in either direction: 90000 gives 86400, -90000 gives -86400 and
  // -3600 gives 0.
  return seconds / kSecondsPerDay * kSecondsPerDay;
}

// IPTC's "CCYYMMDD"; the month or the day is 0 when unknown, as IIM allows.
std::optional<ExifDateTime> ParseIptcRawDate(std::string_view text) {
  if (text.size() != 8) {
    return std::nullopt;
  }
  const ExifDateTime date{Number(text, 0, 4), Number(text, 4, 2), Number(text, 6, 2)};
  // An unknown month needs an unknown day: "20240000" and "20240500" pass, "20240015" does not.
  // The year must be known, and the zeros stay in the result for callers to test.
  const bool partial =
      (date.month == 0 && date.day == 0) || (date.month >= 1 && date.month <= 12 && date.day == 0);
  if (!IsRealDate(date.year, partial ? 1 : date.month, partial ? 1 : date.day)) {
    return std::nullopt;
  }
  return date;
}

struct IptcRawTime {
  int hour;
  int minute;
  int second;
  std::string_view zone;  // "+HHMM", or empty
};

std::optional<IptcRawTime> ParseIptcRawTime(std::string_view text) {
  // Six characters mean no zone and eleven mean one without a colon. At six, substr(6) below is
  // just empty.
  if (text.size() != 6 && (text.size() != 11 || !IsNumericZone(text.substr(6), false))) {
    return std::nullopt;
  }
  const IptcRawTime time{Number(text, 0, 2), Number(text, 2, 2), Number(text, 4, 2),
                         text.substr(6)};
  if (!IsRealTime(time.hour, time.minute, time.second)) {
    return std::nullopt;
  }
  return time;
}

std::string IptcRawClock(int hour, int minute, int second) {
  return Printed("%02d%02d%02d", hour, minute, second);
}

}  // namespace

std::optional<ExifDateTime> ParseExifDate(std::string_view text) {
  // Exif counts the closing NUL as part of an ASCII value, so it would spoil the length test.
  while (!text.empty() && text.back() == '\0') {
    text.remove_suffix(1);
  }
  if (text.size() != 19 || text[4] != ':' || text[7] != ':' || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  const ExifDateTime date{Number(text, 0, 4),  Number(text, 5, 2),  Number(text, 8, 2),
                          Number(text, 11, 2), Number(text, 14, 2), Number(text, 17, 2)};
  if (!IsRealDate(date.year, date.month, date.day) ||
      !IsRealTime(date.hour, date.minute, date.second)) {
    return std::nullopt;
  }
  return date;
}

std::string FormatExifDate(const ExifDateTime& date) {
  return Printed("%04d:%02d:%02d ", date.year, date.month, date.day) +
         Printed("%02d:%02d:%02d", date.hour, date.minute, date.second);
}

std::string XmpDateLike(const ExifDateTime& date, std::string_view previous) {
  const std::string day = Printed("%04d-%02d-%02d", date.year, date.month, date.day);
  const std::size_t t = previous.find('T');
  // Only the "T" decides here; `previous` is not parsed. An empty one yields date and time without
  // a zone.
  if (!previous.empty() && t == std::string_view::npos) {
    return day;
  }
  const std::string_view zone =
      t == std::string_view::npos ? std::string_view() : ZoneSuffix(previous.substr(t + 1));
  return day + Printed("T%02d:%02d:%02d", date.hour, date.minute, date.second) + std::string(zone);
}

std::optional<ExifDateTime> ShiftedBy(const ExifDateTime& date, std::int64_t seconds) {
  constexpr std::int64_t kDay = kSecondsPerDay;
  // Longer shifts leave the years 1 to 9999 from any date, and could overflow below.
  constexpr std::int64_t kLongest = 10000LL * 366 * kDay;
  if (seconds > kLongest || seconds < -kLongest) {
    return std::nullopt;
  }
  // The date must be a real one. For example, 2024-02-28 23:59:30 moved by 60 seconds becomes
  // 2024-02-29 00:00:30.
  const std::int64_t start = DaysFromCivil(date.year, date.month, date.day) * kDay +
                             date.hour * 3600 + date.minute * 60 + date.second;
  const std::int64_t moved = start + seconds;
  std::int64_t days = moved / kDay;
  std::int64_t rest = moved % kDay;
  // The remainder takes the sign of `moved`, so a negative one is borrowed from the day before: -1
  // becomes day -1 with 86399 seconds.
  if (rest < 0) {
    rest += kDay;
    --days;
  }
  ExifDateTime result;
  CivilFromDays(days, result.year, result.month, result.day);
  if (result.year < 1 || result.year > 9999) {
    return std::nullopt;
  }
  result.hour = static_cast<int>(rest / 3600);
  result.minute = static_cast<int>(rest % 3600 / 60);
  result.second = static_cast<int>(rest % 60);
  return result;
}

std::optional<std::string> ShiftXmpDate(std::string_view text, std::int64_t seconds) {
  const std::optional<XmpDate> parsed = ParseXmpDate(text);
  if (!parsed) {
    // Some raw developers write Exif's own form into XMP; it moves in that form.
    const std::optional<ExifDateTime> exif =
        text.find('\0') == std::string_view::npos ? ParseExifDate(text) : std::nullopt;
    // A NUL anywhere leaves `exif` empty, so padding that ParseExifDate alone would accept is
    // refused here.
    const std::optional<ExifDateTime> moved = exif ? ShiftedBy(*exif, seconds) : std::nullopt;
    return moved ? std::optional<std::string>(FormatExifDate(*moved)) : std::nullopt;
  }
  // Returned before any arithmetic, so no shift, however long, makes these fail.
  if (parsed->form == XmpForm::Year || parsed->form == XmpForm::Month) {
    return std::string(text);
  }
  const bool dateOnly = parsed->form == XmpForm::Day;
  const std::optional<ExifDateTime> moved =
      ShiftedBy(parsed->date, dateOnly ? WholeDays(seconds) : seconds);
  if (!moved) {
    return std::nullopt;
  }
  std::string result = Printed("%04d-%02d-%02d", moved->year, moved->month, moved->day);
  if (dateOnly) {
    return result;
  }
  // In the minutes form 14:05 moved by 90 seconds is 14:06:30 and is written as 14:06.
  result += Printed("T%02d:%02d", moved->hour, moved->minute, 0);
  if (parsed->form == XmpForm::Seconds) {
    result += Printed(":%02d", moved->second, 0, 0);
  }
  // The shift is in whole seconds, so the old fraction still holds.
  return result.append(parsed->fraction).append(parsed->zone);
}

std::string IptcRawDate(const ExifDateTime& date) {
  return Printed("%04d%02d%02d", date.year, date.month, date.day);
}

std::string IptcRawTimeLike(const ExifDateTime& date, std::string_view previousRawTime) {
  const std::optional<IptcRawTime> previous = ParseIptcRawTime(previousRawTime);
  // The view points into the caller's text or at a literal, so it outlives `previous`.
  const std::string_view zone = previous && !previous->zone.empty() ? previous->zone : "+0000";
  return IptcRawClock(date.hour, date.minute, date.second) + std::string(zone);
}

std::optional<IptcDateTime> ShiftIptcDateTime(std::string_view rawDate,
                                              std::optional<std::string_view> rawTime,
                                              std::int64_t seconds) {
  const std::optional<ExifDateTime> date = ParseIptcRawDate(rawDate);
  if (!date) {
    return std::nullopt;
  }
  if (!rawTime) {
    // With neither a full date nor a time there is nothing to move, and the bytes go back as they
    // came.
    if (date->month == 0 || date->day == 0) {
      return IptcDateTime{std::string(rawDate), {}};
    }
    const std::optional<ExifDateTime> moved = ShiftedBy(*date, WholeDays(seconds));
    if (!moved) {
      return std::nullopt;
    }
    return IptcDateTime{IptcRawDate(*moved), {}};
  }
  const std::optional<IptcRawTime> time = ParseIptcRawTime(*rawTime);
  if (!time) {
    return std::nullopt;
  }
  if (date->month == 0 || date->day == 0) {
    // No day to carry a change of day into.
    const std::optional<std::string> movedTime = ShiftIptcTime(*rawTime, seconds);
    // The dereference holds because ShiftIptcTime fails only where ParseIptcRawTime does, and that
    // has just accepted the same text.
    return IptcDateTime{std::string(rawDate), *movedTime};
  }
  // Moving both as one value carries midnight into the date: "20240229" and "233000+0100" moved by
  // 3600 become "20240301" and "003000+0100".
  const std::optional<ExifDateTime> moved = ShiftedBy(
      {date->year, date->month, date->day, time->hour, time->minute, time->second}, seconds);
  if (!moved) {
    return std::nullopt;
  }
  return IptcDateTime{IptcRawDate(*moved), IptcRawClock(moved->hour, moved->minute, moved->second) +
                                               std::string(time->zone)};
}

std::optional<std::string> ShiftIptcTime(std::string_view rawTime, std::int64_t seconds) {
  const std::optional<IptcRawTime> time = ParseIptcRawTime(rawTime);
  if (!time) {
    return std::nullopt;
  }
  // The shift is cut to less than a day before it is added, so a huge one cannot overflow.
  // 00:10:00 moved by -3600 gives -3000, which wraps to 83400, or 23:10:00.
  std::int64_t moved =
      (time->hour * 3600 + time->minute * 60 + time->second + seconds % kSecondsPerDay) %
      kSecondsPerDay;
  if (moved < 0) {
    moved += kSecondsPerDay;
  }
  const int second = static_cast<int>(moved);
  return IptcRawClock(second / 3600, second / 60 % 60, second % 60) + std::string(time->zone);
}
