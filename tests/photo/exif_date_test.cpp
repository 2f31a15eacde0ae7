#include "photo/exif_date.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

std::string Shown(const std::optional<ExifDateTime>& date) {
  return date ? FormatExifDate(*date) : "<none>";
}

TEST(AnExifDate, isReadOnlyWhenItIsARealDateAndTime) {
  const struct {
    std::string text;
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

TEST(AnExifDate, takesTheFormOfTheXmpOrIptcCopyItReplaces) {
  const ExifDateTime date{2024, 5, 17, 14, 32, 10};
  const struct {
    const char* previous;
    const char* xmp;
    const char* iptcTime;
  } rows[] = {
      {"2008-05-30T15:56:01+02:00", "2024-05-17T14:32:10+02:00", "14:32:10+02:00"},
      {"2008-05-30T15:56:01.25-05:00", "2024-05-17T14:32:10-05:00", "14:32:10-05:00"},
      {"2008-05-30T15:56:01Z", "2024-05-17T14:32:10Z", "14:32:10+00:00"},
      {"2008-05-30T15:56:01.5Z", "2024-05-17T14:32:10Z", "14:32:10+00:00"},
      {"2008-05-30T15:56:01", "2024-05-17T14:32:10", "14:32:10+00:00"},
      {"2008-05-30T15:56", "2024-05-17T14:32:10", "14:32:10+00:00"},
      {"2008-05-30", "2024-05-17", "14:32:10+00:00"},
      {"", "2024-05-17T14:32:10", "14:32:10+00:00"},
      {"15:56:01+09:00", nullptr, "14:32:10+09:00"},  // an IPTC time
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.previous);
    if (row.xmp) {
      EXPECT_EQ(XmpDateLike(date, row.previous), row.xmp);
    }
    EXPECT_EQ(IptcTimeLike(date, row.previous), row.iptcTime);
  }
  EXPECT_EQ(IptcDate(date), "2024-05-17");
}

TEST(AnExifDate, movesAcrossDaysMonthsLeapDaysAndYears) {
  constexpr std::int64_t kHour = 3600;
  constexpr std::int64_t kDay = 24 * kHour;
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
      {"2024:05:17 14:32:10", std::numeric_limits<std::int64_t>::max(), "<none>"},
      {"2024:05:17 14:32:10", std::numeric_limits<std::int64_t>::min(), "<none>"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.from) + " by " + std::to_string(row.seconds));
    EXPECT_EQ(Shown(ShiftedBy(*ParseExifDate(row.from), row.seconds)), row.to);
  }
}

}  // namespace
