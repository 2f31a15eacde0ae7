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

// IPTC's "YYYY-MM-DD", and "HH:MM:SS" followed by `previousTime`'s zone ("+HH:MM"), or "+00:00"
// when it has none, as IPTC's time always carries one.
std::string IptcDate(const ExifDateTime& date);
std::string IptcTimeLike(const ExifDateTime& date, std::string_view previousTime);

// The date moved by `seconds`, across days, month ends, leap days and years. None when the result
// leaves the years 1 to 9999.
std::optional<ExifDateTime> ShiftedBy(const ExifDateTime& date, std::int64_t seconds);
