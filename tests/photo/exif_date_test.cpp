// SPDX-License-Identifier: GPL-2.0-or-later
#include "photo/exif_date.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 24 * kHour;
// The two extremes show that a huge shift is refused or reduced, not overflowed. The negative one
// has no positive counterpart in 64 bits, so code that negates the shift first would fail on it.
constexpr std::int64_t kLongest = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kLongestBack = std::numeric_limits<std::int64_t>::min();

std::string Shown(const std::optional<ExifDateTime>& date) {
  return date ? FormatExifDate(*date) : "<none>";
}

std::string Shown(const std::optional<std::string>& text) {
  return text ? *text : "<none>";
}

// "date time", or the date alone when the record has no time.
std::string Shown(const std::optional<IptcDateTime>& pair) {
  if (!pair) {
    return "<none>";
  }
  return pair->time.empty() ? pair->date : pair->date + " " + pair->time;
}

// Keeps "no time" apart from "an empty time": null becomes nullopt, while "" stays a present
// value, which the IPTC functions refuse. The null check must come first, because a string_view
// cannot be built from a null pointer.
std::optional<std::string_view> TimeOf(const char* time) {
  return time ? std::optional<std::string_view>(time) : std::nullopt;
}

std::string Moved(std::string_view from, std::int64_t seconds) {
  return std::string(from) + " by " + std::to_string(seconds);
}

TEST(AnExifDate, isReadOnlyWhenItIsARealDateAndTime) {
  const struct {
    // A std::string and not a const char*, because one row carries a trailing NUL that counts as
    // part of the input: 19 characters plus the NUL give the explicit length of 20. That single
    // NUL is accepted, while a trailing space in the same position is refused.
    std::string text;
    // Holds the parsed date after FormatExifDate has written it out again, so an accepted row
    // checks reading and writing together.
    const char* read;
  } rows[] = {
      {"2024:05:17 14:32:10", "2024:05:17 14:32:10"},
      {std::string("2024:05:17 14:32:10\0", 20), "2024:05:17 14:32:10"},
      {"2024:02:29 00:00:00", "2024:02:29 00:00:00"},
      {"2023:02:29 00:00:00", "<none>"},  // not a leap year
      {"1900:02:29 00:00:00", "<none>"},
      {"2000:02:29 23:59:59", "2000:02:29 23:59:59"},
      {"2024:04:31 12:00:00", "<none>"},
      {"2024:13:01 12:00:00", "<none>"},
      {"2024:05:17 24:00:00", "<none>"},
      {"2024:05:17 14:60:10", "<none>"},
      {"    :  :     :  :  ", "<none>"},  // Exif's unknown date
      {"2024-05-17 14:32:10", "<none>"},
      {"2024:05:17 14:32", "<none>"},
      {"2024:05:17 14:32:10 ", "<none>"},
      {"0000:01:01 00:00:00", "<none>"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(Shown(ParseExifDate(row.text)), row.read);
  }
}

// The previous text supplies only the shape: whether there is a time, and which zone suffix
// follows it. Its fraction is dropped, and its minutes-only form still gains seconds. The clock is
// not converted to the zone, so 14:32:10 stays 14:32:10 whether the suffix is +02:00, -05:00 or Z.
// An empty previous text gives date and time without a zone.
TEST(AnExifDate, takesTheFormOfTheXmpCopyItReplaces) {
  const ExifDateTime date{2024, 5, 17, 14, 32, 10};
  const struct {
    const char* previous;
    const char* xmp;
  } rows[] = {
      {"2008-05-30T15:56:01+02:00", "2024-05-17T14:32:10+02:00"},
      {"2008-05-30T15:56:01.25-05:00", "2024-05-17T14:32:10-05:00"},
      {"2008-05-30T15:56:01Z", "2024-05-17T14:32:10Z"},
      {"2008-05-30T15:56:01.5Z", "2024-05-17T14:32:10Z"},
      {"2008-05-30T15:56:01", "2024-05-17T14:32:10"},
      {"2008-05-30T15:56", "2024-05-17T14:32:10"},
      {"2008-05-30", "2024-05-17"},
      {"", "2024-05-17T14:32:10"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.previous);
    EXPECT_EQ(XmpDateLike(date, row.previous), row.xmp);
  }
}

// The calendar runs from year 1 to year 9999, and a shift past either end gives no date. Leap days
// decide the long rows: from 17 May 2024 the next 29 February is years away, so 365 days reach 17
// May 2025 and the 366th lands on the 18th.
TEST(AnExifDate, movesAcrossDaysMonthsLeapDaysAndYears) {
  const struct {
    const char* from;
    std::int64_t seconds;
    const char* to;
  } rows[] = {
      {"2024:05:17 23:30:00", kHour, "2024:05:18 00:30:00"},
      {"2024:05:18 00:30:00", -kHour, "2024:05:17 23:30:00"},
      {"2024:01:31 23:00:00", kHour, "2024:02:01 00:00:00"},
      {"2024:04:30 22:00:00", 3 * kHour, "2024:05:01 01:00:00"},
      {"2024:02:28 12:00:00", kDay, "2024:02:29 12:00:00"},
      {"2023:02:28 12:00:00", kDay, "2023:03:01 12:00:00"},
      {"2024:03:01 01:00:00", -2 * kHour, "2024:02:29 23:00:00"},
      {"2024:12:31 23:59:59", 1, "2025:01:01 00:00:00"},
      {"2025:01:01 00:00:00", -1, "2024:12:31 23:59:59"},
      {"2024:05:17 14:32:10", 3 * kDay + 2 * kHour + 5 * 60, "2024:05:20 16:37:10"},
      {"2024:05:17 14:32:10", -(10 * kDay + 14 * kHour), "2024:05:07 00:32:10"},
      {"2024:05:17 14:32:10", 366 * kDay, "2025:05:18 14:32:10"},
      {"2000:02:29 00:00:00", -365 * kDay, "1999:03:01 00:00:00"},
      {"9999:12:31 23:00:00", kHour, "<none>"},
      {"0001:01:01 00:30:00", -kHour, "<none>"},
      {"2024:05:17 14:32:10", kLongest, "<none>"},
      {"2024:05:17 14:32:10", kLongestBack, "<none>"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(Moved(row.from, row.seconds));
    // The parsed date is dereferenced unchecked, so the starting text of a row has to be a valid
    // Exif date; refusals belong in the result column only.
    EXPECT_EQ(Shown(ShiftedBy(*ParseExifDate(row.from), row.seconds)), row.to);
  }
}

TEST(AnXmpDate, movesInItsOwnForm) {
  const struct {
    const char* from;
    std::int64_t seconds;
    const char* to;
  } rows[] = {
      {"2024-05-17T14:32:10", 0, "2024-05-17T14:32:10"},
      {"2024-05-17T23:59:59.25+02:00", 1, "2024-05-18T00:00:00.25+02:00"},
      {"2024-05-17T14:32:10.123456789Z", kHour, "2024-05-17T15:32:10.123456789Z"},
      {"2024-05-17T14:32:10.0", -10, "2024-05-17T14:32:00.0"},
      {"2024-12-31T23:30:00Z", kHour, "2025-01-01T00:30:00Z"},
      {"2024-03-01T00:30:00-05:30", -kHour, "2024-02-29T23:30:00-05:30"},
      {"2023-03-01T00:30:00+0530", -kHour, "2023-02-28T23:30:00+0530"},
      // A one-digit hour in the zone, as exiftool reads it.
      {"2008-05-25T19:31:26.0+1:00", kHour, "2008-05-25T20:31:26.0+1:00"},
      {"2008-05-25T23:31-9:30", kHour, "2008-05-26T00:31-9:30"},
      {"2024-04-30T22:00:00-00:00", 3 * kHour, "2024-05-01T01:00:00-00:00"},
      {"2024-05-17T14:32:10", -366 * kDay, "2023-05-17T14:32:10"},
      {"9999-12-31T23:59:59.9Z", 0, "9999-12-31T23:59:59.9Z"},
      {"0001-01-01T00:00:01", -1, "0001-01-01T00:00:00"},
      // The minutes form keeps no seconds.
      {"2024-05-17T23:59+02:00", 60, "2024-05-18T00:00+02:00"},
      {"2024-05-17T10:00", 30, "2024-05-17T10:00"},
      {"2024-05-17T10:00", -30, "2024-05-17T09:59"},
      {"2024-05-17T10:00Z", 90, "2024-05-17T10:01Z"},
      // A date only moves by whole days, toward zero.
      {"2024-02-28", kDay, "2024-02-29"},
      {"2024-02-28", kDay - 1, "2024-02-28"},
      {"2024-03-01", -kHour, "2024-03-01"},
      {"2024-03-01", -(kDay + kHour), "2024-02-29"},
      {"2024-12-31", 2 * kDay + 23 * kHour, "2025-01-02"},
      {"0001-01-01", -kHour, "0001-01-01"},
      {"0001-01-02", -kDay, "0001-01-01"},
      // Exif's own form, as some raw developers write it into XMP, moves in that form.
      {"2024:05:17 23:30:00", kHour, "2024:05:18 00:30:00"},
      {"2024:03:01 00:30:00", -kHour, "2024:02:29 23:30:00"},
      // A year or a month has no day to move.
      {"2024", 400 * kDay, "2024"},
      {"2024-02", kLongestBack, "2024-02"},
      {"9999-12", kLongest, "9999-12"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(Moved(row.from, row.seconds));
    EXPECT_EQ(Shown(ShiftXmpDate(row.from, row.seconds)), row.to);
  }
}

TEST(AnXmpDate, isNotMovedWhenMalformedUnrealOrMovedOutOfTheCalendar) {
  const struct {
    const char* text;
    std::int64_t seconds;
  } rows[] = {
      {"", 0},
      {"202", 0},
      {"20245", 0},
      {"2024-5", 0},
      {"2024-05-7", 0},
      {"2024/05/17", 0},
      {"20240517", 0},
      {"2024-05-17 14:32:10", 0},
      {"2024:05:17 14:32", 0},
      {"2024:02:30 14:32:10", 0},
      {"2024:05:17 14:32:10Z", 0},
      {"9999:12:31 23:59:59", 1},
      {"2024-05-17t14:32:10", 0},
      {"2024-05-17T14", 0},
      {"2024-05-17T14:3", 0},
      {"2024-05-17T1432", 0},
      {"2024-05-17T14:32:", 0},
      {"2024-05-17T14:32:1", 0},
      {"2024-05-17T14:32:10.", 0},
      {"2024-05-17T14:32:10,5", 0},
      {"2024-05-17T14:32:10.5.5", 0},
      {"2024-05-17T14:32:10+02", 0},
      {"2024-05-17T14:32:10+2:0", 0},
      {"2024-05-17T14:32:10+2:60", 0},
      {"2024-05-17T14:32:10+02:0", 0},
      {"2024-05-17T14:32:10+02-00", 0},
      {"2024-05-17T14:32:10+24:00", 0},
      {"2024-05-17T14:32:10+02:60", 0},
      {"2024-05-17T14:32:10z", 0},
      {"2024-05-17T14:32:10ZZ", 0},
      {"2024-05-17T14:32:10 Z", 0},
      {"2024-05-17Z", 0},
      {"2024-05+02:00", 0},
      {" 2024-05-17", 0},
      {"2024-05-17 ", 0},
      {"2024\n", 0},
      {"+2024-05-17", 0},
      {"0000", 0},
      {"0000-01-01", 0},
      {"2024-00", 0},
      {"2024-13", 0},
      {"2023-02-29", 0},
      {"1900-02-29T12:00", 0},
      {"2024-04-31", 0},
      {"2024-05-00", 0},
      {"2024-05-17T24:00:00", 0},
      {"2024-05-17T14:60", 0},
      {"2024-05-17T14:32:60", 0},
      {"9999-12-31T23:59:59.5Z", 1},
      {"0001-01-01T00:00Z", -1},
      {"9999-12-31", kDay},
      {"0001-01-01", -kDay},
      {"2024-05-17T14:32:10", kLongest},
      {"2024-05-17", kLongestBack},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(Moved(row.text, row.seconds));
    EXPECT_EQ(Shown(ShiftXmpDate(row.text, row.seconds)), "<none>");
  }
}

// The zone is carried over only when the replaced time is six digits followed by a sign and four
// digits; otherwise +0000 is written, even where the old time had no zone at all. The clock digits
// are never converted. Small years are padded to four digits, so year 1 becomes 00010101.
TEST(AnExifDate, takesIptcsStoredFormKeepingTheZoneOfTheTimeItReplaces) {
  const struct {
    ExifDateTime date;
    const char* previousTime;
    const char* rawDate;
    const char* rawTime;
  } rows[] = {
      {{2024, 5, 17, 14, 32, 10}, "155601+0900", "20240517", "143210+0900"},
      {{2024, 5, 17, 14, 32, 10}, "155601-0530", "20240517", "143210-0530"},
      {{2024, 5, 17, 14, 32, 10}, "155601", "20240517", "143210+0000"},
      {{2024, 5, 17, 14, 32, 10}, "", "20240517", "143210+0000"},
      // Not IPTC's stored form: no zone can be taken from it.
      {{2024, 5, 17, 14, 32, 10}, "15:56:01+09:00", "20240517", "143210+0000"},
      {{2024, 5, 17, 14, 32, 10}, "155601+09:00", "20240517", "143210+0000"},
      {{1, 1, 1, 0, 0, 0}, "120000-1200", "00010101", "000000-1200"},
      {{9999, 12, 31, 23, 59, 59}, "120000+1400", "99991231", "235959+1400"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(FormatExifDate(row.date) + " over " + row.previousTime);
    EXPECT_EQ(IptcRawDate(row.date), row.rawDate);
    EXPECT_EQ(IptcRawTimeLike(row.date, row.previousTime), row.rawTime);
  }
}

// A time that crosses midnight carries into the date, so 23:30 plus an hour gives 00:30 on the
// next day. With a zero month or day there is nothing to carry into: 20240000 stays as it is while
// its time wraps from 23:30 to 00:30. Unlike a rewritten time, a shifted one without a zone stays
// without one.
TEST(AnIptcDateAndTime, moveTogetherInTheirOwnForms) {
  const struct {
    const char* date;
    const char* time;  // none for a record without a time
    std::int64_t seconds;
    const char* to;
  } rows[] = {
      {"20240517", "143210+0200", 0, "20240517 143210+0200"},
      {"20240517", "143210+0200", kHour, "20240517 153210+0200"},
      {"20240517", "233000-0530", kHour, "20240518 003000-0530"},
      {"20240301", "003000+0000", -kHour, "20240229 233000+0000"},
      {"20230301", "003000+0000", -kHour, "20230228 233000+0000"},
      {"20231231", "235959+0100", 1, "20240101 000000+0100"},
      {"20240101", "000000", -1, "20231231 235959"},
      {"20240131", "230000", kHour, "20240201 000000"},
      {"20240517", "143210", -(10 * kDay + 14 * kHour), "20240507 003210"},
      {"99991231", "235959+0000", 0, "99991231 235959+0000"},
      // A date only moves by whole days, toward zero.
      {"20240517", nullptr, kDay + 23 * kHour, "20240518"},
      {"20240517", nullptr, -kHour, "20240517"},
      {"20240301", nullptr, -kDay - 1, "20240229"},
      {"20231231", nullptr, kDay, "20240101"},
      {"00010101", nullptr, -kHour, "00010101"},
      // An unknown month or day has no day to move; its time still moves within the day.
      {"20240500", nullptr, 40 * kDay, "20240500"},
      {"20240000", nullptr, kLongestBack, "20240000"},
      {"20240000", "233000+0200", kHour, "20240000 003000+0200"},
  };
  for (const auto& row : rows) {
    // The dash stands in for a null time, which cannot be appended to a std::string.
    SCOPED_TRACE(Moved(std::string(row.date) + " " + (row.time ? row.time : "-"), row.seconds));
    EXPECT_EQ(Shown(ShiftIptcDateTime(row.date, TimeOf(row.time), row.seconds)), row.to);
  }
}

// One bad half refuses the pair, so a good time is not returned beside a bad date. Zeros are
// accepted only from the right: 20240500 and 20240000 may move, but 20240017 has a day without a
// month, and 00000000 has no year. An unknown date does not excuse its time, so 243000 is still
// refused.
TEST(AnIptcDateAndTime, areNotMovedWhenMalformedOrMovedOutOfTheCalendar) {
  const struct {
    const char* date;
    const char* time;
    std::int64_t seconds;
  } rows[] = {
      {"", nullptr, 0},
      {"2024051", nullptr, 0},
      {"202405170", nullptr, 0},
      {"2024-05-17", nullptr, 0},
      {"2024051a", "143210+0200", 0},
      {"20240517 ", nullptr, 0},
      {"20230229", nullptr, 0},
      {"20241301", nullptr, 0},
      {"20240431", nullptr, 0},
      {"20240017", nullptr, 0},
      {"20241300", nullptr, 0},
      {"00000101", nullptr, 0},
      {"00000000", "143210", 0},
      {"20240000", "243000+0200", 0},
      {"99991231", "235959+0000", 1},
      {"00010101", "000000", -1},
      {"99991231", nullptr, kDay},
      {"00010101", nullptr, -kDay},
      {"20240517", "143210", kLongest},
      {"20240517", nullptr, kLongestBack},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(Moved(std::string(row.date) + " " + (row.time ? row.time : "-"), row.seconds));
    EXPECT_EQ(Shown(ShiftIptcDateTime(row.date, TimeOf(row.time), row.seconds)), "<none>");
  }
}

// Whole days drop out and the remainder wraps round midnight, so no shift is too large. The
// largest one leaves 55807 seconds after its whole days, which is 15:30:07. The most negative
// leaves minus 55808, which wraps to 30592 seconds, or 08:29:52.
TEST(AnIptcTimeWithoutADate, movesWithinTheDay) {
  const struct {
    const char* from;
    std::int64_t seconds;
    const char* to;
  } rows[] = {
      {"143210+0200", 0, "143210+0200"},      {"233000+0200", kHour, "003000+0200"},
      {"003000-0530", -kHour, "233000-0530"}, {"120000", kDay, "120000"},
      {"120000", -3 * kDay - 1, "115959"},    {"235959+1400", 1, "000000+1400"},
      {"000000", kLongest, "153007"},         {"000000", kLongestBack, "082952"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(Moved(row.from, row.seconds));
    EXPECT_EQ(Shown(ShiftIptcTime(row.from, row.seconds)), row.to);
  }
}

TEST(AnIptcTime, isNotMovedWhenMalformed) {
  const char* const rows[] = {
      "",
      "1432",
      "14321",
      "1432100",
      "143210+02",
      "143210+02:00",
      "14:32:10",
      "143210 0200",
      "143210Z",
      "143210+0200 ",
      " 143210",
      "243210",
      "146010",
      "143260",
      "143210+2400",
      "143210+0260",
      "1432a0+0200",
      "143210+02a0",
      "143210*0200",
  };
  for (const char* row : rows) {
    SCOPED_TRACE(row);
    EXPECT_EQ(Shown(ShiftIptcTime(row, kHour)), "<none>");
    // The date is valid here, so the time alone must cause the refusal. The row is passed as a
    // present value, which makes "" a malformed time and not a record without one.
    EXPECT_EQ(Shown(ShiftIptcDateTime("20240517", std::string_view(row), kHour)), "<none>");
  }
}

}  // namespace
