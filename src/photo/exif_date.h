// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Capture dates in their three stored forms: Exif's "YYYY:MM:DD HH:MM:SS", XMP's ISO 8601 text and
// IPTC's separate date and time; plain calendar arithmetic, no time zones of its own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct ExifDateTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  friend bool operator==(const ExifDateTime&, const ExifDateTime&) = default;
};

// Exactly "YYYY:MM:DD HH:MM:SS" with a real calendar date and time (NULs after it are allowed);
// anything else, such as the blanks Exif allows for an unknown date, gives none.
std::optional<ExifDateTime> ParseExifDate(std::string_view text);
std::string FormatExifDate(const ExifDateTime& date);

// The date in the form of `previous`, an XMP date that it replaces: date only when `previous` is
// a date only, otherwise "YYYY-MM-DDTHH:MM:SS" followed by `previous`'s time-zone suffix ("Z",
// "+02:00") when it has one. Fractions of a second are not carried over: they belonged to the old
// time.
std::string XmpDateLike(const ExifDateTime& date, std::string_view previous);

// The date moved by `seconds`, across days, month ends, leap days and years. None when the result
// leaves the years 1 to 9999.
std::optional<ExifDateTime> ShiftedBy(const ExifDateTime& date, std::int64_t seconds);

// An XMP date ("YYYY", "YYYY-MM", "YYYY-MM-DD", "YYYY-MM-DDThh:mm", "YYYY-MM-DDThh:mm:ss" with any
// fraction; the time forms may end in "Z", "+hh:mm", "+hhmm" or "+h:mm") moved by `seconds` in its
// own form. The clock time moves and the zone stays as written, as for the Exif value it mirrors;
// the fraction stays too. A date only moves by the shift's whole days (toward zero), the minutes
// form drops the result's seconds, a year or a month stays as it is. Exif's own form
// ("YYYY:MM:DD HH:MM:SS"), which some raw developers write into XMP, moves in that form. None for
// any other text, a date or time that does not exist, or a result outside the years 1 to 9999.
std::optional<std::string> ShiftXmpDate(std::string_view text, std::int64_t seconds);

// The bytes IPTC stores: "CCYYMMDD", and "HHMMSS" followed by `previousRawTime`'s zone ("+HHMM"),
// or "+0000" when it has none or is no IPTC time.
std::string IptcRawDate(const ExifDateTime& date);
std::string IptcRawTimeLike(const ExifDateTime& date, std::string_view previousRawTime);

struct IptcDateTime {
  std::string date;
  std::string time;
  friend bool operator==(const IptcDateTime&, const IptcDateTime&) = default;
};

// An IPTC date ("CCYYMMDD") and its time ("HHMMSS+HHMM" or "HHMMSS"), when the record has one,
// moved together by `seconds`, each in its own form with the zone as written. A date without a
// time moves by the shift's whole days (toward zero), like an XMP date only; a date whose month or
// day is unknown ("00") stays as it is while its time moves within the day. `time` is empty
// without a time. None for malformed bytes or a result outside the years 1 to 9999.
std::optional<IptcDateTime> ShiftIptcDateTime(std::string_view rawDate,
                                              std::optional<std::string_view> rawTime,
                                              std::int64_t seconds);

// An IPTC time whose record has no date, moved by `seconds` within the day; none when malformed.
std::optional<std::string> ShiftIptcTime(std::string_view rawTime, std::int64_t seconds);
