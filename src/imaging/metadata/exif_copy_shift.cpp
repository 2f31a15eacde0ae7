// SPDX-License-Identifier: GPL-2.0-or-later
// A shift of the photo's dates reaching their copies: every XMP and IPTC date copy moved by the
// same seconds, each from its own value and in its own form, a date-only copy to the day its Exif
// date moves to; a copy that is no date refuses the whole move, which then changes nothing.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/metadata/exif_copy_table.h"
#include "photo/exif_date.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace imaging::detail {
namespace {

// IPTC keeps a date and its time in two records; a shift moves them together.
struct IptcDatePair {
  const char* date;
  const char* time;
  std::uint32_t exifTag;
};
constexpr IptcDatePair kIptcDatePairs[] = {
    {"Iptc.Application2.DateCreated", "Iptc.Application2.TimeCreated", tags::kDateTimeOriginal},
    {"Iptc.Application2.DigitizationDate", "Iptc.Application2.DigitizationTime",
     tags::kDateTimeDigitized},
};

// A date-only copy ("2024-02-28", IPTC's "20240228") of the same day as its Exif date took the
// Exif date's time of day: it moves to the day the moved Exif date falls on, in its own form.
// None when there is no such Exif date; the copy then moves by the shift's whole days.
std::optional<std::string> ShiftedDateOnly(const ExifStoreData& data, std::uint32_t exifTag,
                                           std::string_view copy, std::int64_t seconds) {
  const bool xmpForm = copy.size() == 10 && copy[4] == '-' && copy[7] == '-';
  const bool iptcForm = copy.size() == 8 && std::all_of(copy.begin(), copy.end(), [](char c) {
                          return c >= '0' && c <= '9';
                        });
  if (!xmpForm && !iptcForm) {
    return std::nullopt;
  }
  for (const Exiv2::Exifdatum& datum : data.exif) {
    if (datum.tag() != exifTag || !InFlatSpace(datum) || datum.typeId() != Exiv2::asciiString) {
      continue;
    }
    const std::optional<ExifDateTime> exif = ParseExifDate(datum.toString());
    if (!exif) {
      return std::nullopt;
    }
    const std::string day = IptcRawDate(*exif);
    const std::string copyDay = xmpForm ? std::string(copy.substr(0, 4)) +
                                              std::string(copy.substr(5, 2)) +
                                              std::string(copy.substr(8, 2))
                                        : std::string(copy);
    if (day != copyDay) {
      return std::nullopt;
    }
    const std::optional<ExifDateTime> moved = ShiftedBy(*exif, seconds);
    if (!moved) {
      return std::nullopt;
    }
    const std::string raw = IptcRawDate(*moved);
    return xmpForm ? raw.substr(0, 4) + "-" + raw.substr(4, 2) + "-" + raw.substr(6, 2) : raw;
  }
  return std::nullopt;
}

// A copy that a shift cannot move; `subject` names it for the user.
Status NotMovable(const char* key, const std::string& value) {
  Status status{StatusCode::InvalidParameter,
                std::string(key) + " is not a date that can be moved: \"" + value + "\""};
  status.subject = key;
  return status;
}

}  // namespace

Status ShiftCopies(ExifStoreData& data, std::int64_t seconds, std::vector<MovedCopy>& moved) {
  // Every new value is worked out before any is set: a copy that is no date changes nothing.
  struct XmpMove {
    const XmpPart* part;
    Exiv2::Xmpdatum* datum;
    const PropertyCopy* copy;
    std::string after;
  };
  struct IptcMove {
    Exiv2::Iptcdatum* datum;
    std::string after;
  };
  struct TextMove {
    const PropertyCopy* copy;
    std::string before;
    std::string after;
  };
  std::vector<XmpMove> xmpMoves;
  std::vector<TextMove> textMoves;
  std::vector<IptcMove> iptcMoves;
  const std::vector<XmpPart> parts = XmpParts(data);
  for (const XmpPart& part : parts) {
    for (const PropertyCopy& copy : kPropertyCopies) {
      if (copy.form != CopyForm::XmpDate) {
        continue;
      }
      for (Exiv2::Xmpdatum& datum : part.xmp) {
        if (datum.key() != copy.key) {
          continue;
        }
        const std::string before = datum.toString();
        std::optional<std::string> after = ShiftedDateOnly(data, copy.exifTag, before, seconds);
        if (!after) {
          after = ShiftXmpDate(before, seconds);
        }
        if (!after) {
          return NotMovable(copy.key, before);
        }
        xmpMoves.push_back({&part, &datum, &copy, *after});
      }
    }
  }
  // A packet Exiv2 cannot read moves the same copies in its text.
  for (const PropertyCopy& copy : kPropertyCopies) {
    if (copy.form != CopyForm::XmpDate) {
      continue;
    }
    if (std::optional<std::string> before = TextCopyValue(data, copy.key, copy.namespaceUri)) {
      std::optional<std::string> after = ShiftedDateOnly(data, copy.exifTag, *before, seconds);
      if (!after) {
        after = ShiftXmpDate(*before, seconds);
      }
      if (!after) {
        return NotMovable(copy.key, *before);
      }
      textMoves.push_back({&copy, std::move(*before), std::move(*after)});
    }
  }
  const auto find = [&](const char* key) -> Exiv2::Iptcdatum* {
    for (Exiv2::Iptcdatum& datum : data.iptc) {
      if (datum.key() == key) {
        return &datum;
      }
    }
    return nullptr;
  };
  for (const IptcDatePair& pair : kIptcDatePairs) {
    Exiv2::Iptcdatum* date = find(pair.date);
    Exiv2::Iptcdatum* time = find(pair.time);
    if (date) {
      const std::string timeBytes = time ? IptcBytes(*time) : std::string();
      std::optional<IptcDateTime> after;
      if (!time) {
        if (const auto day = ShiftedDateOnly(data, pair.exifTag, IptcBytes(*date), seconds)) {
          after = IptcDateTime{*day, {}};
        }
      }
      if (!after) {
        after = ShiftIptcDateTime(IptcBytes(*date),
                                  time ? std::optional<std::string_view>(timeBytes) : std::nullopt,
                                  seconds);
      }
      if (!after) {
        return NotMovable(pair.date, date->toString());
      }
      iptcMoves.push_back({date, after->date});
      if (time) {
        iptcMoves.push_back({time, after->time});
      }
    } else if (time) {
      const std::optional<std::string> after = ShiftIptcTime(IptcBytes(*time), seconds);
      if (!after) {
        return NotMovable(pair.time, time->toString());
      }
      iptcMoves.push_back({time, *after});
    }
  }

  return StatusFromExiv2Errors(StatusCode::InvalidParameter, "moving a date", [&]() -> Status {
    for (const XmpMove& move : xmpMoves) {
      const std::string before = move.datum->toString();
      if (before == move.after) {
        continue;
      }
      if (move.datum->setValue(move.after) != 0) {
        return {StatusCode::InvalidParameter,
                std::string("the copy ") + move.copy->key + " cannot take " + move.after};
      }
      moved.push_back({move.copy->key, before, move.after});
      // The packet's text gets the value Exiv2's model got, from the same old value.
      NoteXmp(*move.part, move.copy->key, move.copy->namespaceUri,
              [before, after = move.after](std::string_view previous) {
                return previous == before ? std::optional(after) : std::nullopt;
              });
    }
    for (const TextMove& move : textMoves) {
      if (move.before != move.after) {
        moved.push_back({move.copy->key, move.before, move.after});
        ChangeTextCopy(data, move.copy->key, move.copy->namespaceUri, move.before, move.after);
      }
    }
    for (const IptcMove& move : iptcMoves) {
      const std::string before = move.datum->toString();
      if (IptcBytes(*move.datum) == move.after) {
        continue;
      }
      SetIptcBytes(*move.datum, move.after);
      moved.push_back({move.datum->key(), before, move.datum->toString()});
      NoteIptc(data, *move.datum, move.after);
    }
    return Status::Ok();
  });
}

}  // namespace imaging::detail

#pragma GCC diagnostic pop
