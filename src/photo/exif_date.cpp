#include "photo/exif_date.h"

#include <cstdio>

namespace {

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Digits at [at, at + count) of `text` as a number, or -1.
int Number(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return -1;
    }
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Days since 0001-01-01 and back (the proleptic Gregorian calendar).
std::int64_t DaysFromCivil(int year, int month, int day) {
  // Howard Hinnant's algorithm, with the year starting in March.
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yearOfEra = y - era * 400;
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra;
}

void CivilFromDays(std::int64_t days, int& year, int& month, int& day) {
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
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
  return time.substr(sign);
}

std::string Printed(const char* format, int a, int b, int c) {
  char text[32];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

}  // namespace

std::optional<ExifDateTime> ParseExifDate(std::string_view text) {
  while (!text.empty() && text.back() == '\0') {
    text.remove_suffix(1);
  }
  if (text.size() != 19 || text[4] != ':' || text[7] != ':' || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  const ExifDateTime date{Number(text, 0, 4),  Number(text, 5, 2),  Number(text, 8, 2),
                          Number(text, 11, 2), Number(text, 14, 2), Number(text, 17, 2)};
  if (date.year < 1 || date.month < 1 || date.month > 12 || date.day < 1 ||
      date.day > DaysInMonth(date.year, date.month) || date.hour < 0 || date.hour > 23 ||
      date.minute < 0 || date.minute > 59 || date.second < 0 || date.second > 59) {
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
  if (!previous.empty() && t == std::string_view::npos) {
    return day;
  }
  const std::string_view zone =
      t == std::string_view::npos ? std::string_view() : ZoneSuffix(previous.substr(t + 1));
  return day + Printed("T%02d:%02d:%02d", date.hour, date.minute, date.second) + std::string(zone);
}

std::string IptcDate(const ExifDateTime& date) {
  return Printed("%04d-%02d-%02d", date.year, date.month, date.day);
}

std::string IptcTimeLike(const ExifDateTime& date, std::string_view previousTime) {
  std::string_view zone = ZoneSuffix(previousTime);
  if (zone.empty() || zone == "Z") {
    zone = "+00:00";
  }
  return Printed("%02d:%02d:%02d", date.hour, date.minute, date.second) + std::string(zone);
}

std::optional<ExifDateTime> ShiftedBy(const ExifDateTime& date, std::int64_t seconds) {
  constexpr std::int64_t kDay = 86400;
  // Longer shifts leave the years 1 to 9999 from any date, and could overflow below.
  constexpr std::int64_t kLongest = 10000LL * 366 * kDay;
  if (seconds > kLongest || seconds < -kLongest) {
    return std::nullopt;
  }
  const std::int64_t start = DaysFromCivil(date.year, date.month, date.day) * kDay +
                             date.hour * 3600 + date.minute * 60 + date.second;
  const std::int64_t moved = start + seconds;
  std::int64_t days = moved / kDay;
  std::int64_t rest = moved % kDay;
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
