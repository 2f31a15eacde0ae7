// SPDX-License-Identifier: GPL-2.0-or-later
// The XMP and IPTC copies of Exif properties that photo tools keep beside the Exif values: an edit
// or a removal of the Exif tag reaches them, so that every reader agrees. Each change is made on
// Exiv2's model, which the written file is checked against, and noted for the writer, which makes
// it again on the packet's text or in the IPTC records.

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "imaging/metadata/exif_internal.h"
#include "photo/exif_date.h"
#include "platform/code_page.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace imaging::detail {
namespace {

// How a copy holds its Exif property's value.
enum class CopyForm { Text, Rational, XmpDate, IptcDate, IptcTime };

struct PropertyCopy {
  std::uint32_t exifTag;
  const char* key;  // Exiv2's key: "Xmp." or "Iptc." says where the copy lives
  CopyForm form;
  std::string_view namespaceUri;  // an XMP copy's schema
};

constexpr std::string_view kTiffSchema = "http://ns.adobe.com/tiff/1.0/";
constexpr std::string_view kExifSchema = "http://ns.adobe.com/exif/1.0/";
constexpr std::string_view kXmpSchema = "http://ns.adobe.com/xap/1.0/";
constexpr std::string_view kPhotoshopSchema = "http://ns.adobe.com/photoshop/1.0/";

// Where photo tools (and the Metadata Working Group's guidelines) keep the same property again.
constexpr PropertyCopy kPropertyCopies[] = {
    {tags::kMake, "Xmp.tiff.Make", CopyForm::Text, kTiffSchema},
    {tags::kModel, "Xmp.tiff.Model", CopyForm::Text, kTiffSchema},
    {tags::kExposureTime, "Xmp.exif.ExposureTime", CopyForm::Rational, kExifSchema},
    {tags::kDateTimeOriginal, "Xmp.exif.DateTimeOriginal", CopyForm::XmpDate, kExifSchema},
    {tags::kDateTimeOriginal, "Xmp.photoshop.DateCreated", CopyForm::XmpDate, kPhotoshopSchema},
    {tags::kDateTimeOriginal, "Iptc.Application2.DateCreated", CopyForm::IptcDate, {}},
    {tags::kDateTimeOriginal, "Iptc.Application2.TimeCreated", CopyForm::IptcTime, {}},
    {tags::kDateTimeDigitized, "Xmp.exif.DateTimeDigitized", CopyForm::XmpDate, kExifSchema},
    {tags::kDateTimeDigitized, "Xmp.xmp.CreateDate", CopyForm::XmpDate, kXmpSchema},
    {tags::kDateTimeDigitized, "Iptc.Application2.DigitizationDate", CopyForm::IptcDate, {}},
    {tags::kDateTimeDigitized, "Iptc.Application2.DigitizationTime", CopyForm::IptcTime, {}},
    {tags::kDateTime, "Xmp.tiff.DateTime", CopyForm::XmpDate, kTiffSchema},
    {tags::kDateTime, "Xmp.xmp.ModifyDate", CopyForm::XmpDate, kXmpSchema},
};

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

bool IsXmpKey(std::string_view key) {
  return key.starts_with("Xmp.");
}

// "Xmp.xmp.CreateDate" -> "CreateDate".
std::string_view LocalName(std::string_view key) {
  return key.substr(key.rfind('.') + 1);
}

// An XMP copy's new text for the Exif item, or none when the item cannot be shown in that form
// (a date that is no valid Exif date, a value of another type): the copy then stays as it was.
std::optional<std::string> XmpCopyText(CopyForm form, const PropertyItem& item,
                                       std::string_view previous) {
  const auto* bytes = static_cast<const char*>(item.value);
  const std::string_view value(bytes ? bytes : "", bytes ? item.length : 0);
  if (form == CopyForm::Rational) {
    if (item.type != PropertyTagTypeRational || item.length < 8) {
      return std::nullopt;
    }
    std::uint32_t pair[2];
    std::memcpy(pair, value.data(), sizeof pair);
    return std::to_string(pair[0]) + "/" + std::to_string(pair[1]);
  }
  if (item.type != PropertyTagTypeASCII) {
    return std::nullopt;
  }
  const std::string_view text = value.substr(0, value.find('\0'));
  if (form == CopyForm::Text) {
    // Exif text is in the system's code page; XMP is UTF-8.
    return platform::ToUtf8(platform::DecodeFromCodePage(text, platform::SystemCodePage()));
  }
  const std::optional<ExifDateTime> date = ParseExifDate(text);
  if (!date || form != CopyForm::XmpDate) {
    return std::nullopt;
  }
  return XmpDateLike(*date, previous);
}

// The IIM bytes of an IPTC copy for the Exif item (IPTC's "CCYYMMDD" or "HHMMSS+HHMM"), or none.
std::optional<std::string> IptcCopyBytes(CopyForm form, const PropertyItem& item,
                                         std::string_view previous) {
  if (item.type != PropertyTagTypeASCII || item.value == nullptr) {
    return std::nullopt;
  }
  const std::string_view value(static_cast<const char*>(item.value), item.length);
  const std::optional<ExifDateTime> date = ParseExifDate(value.substr(0, value.find('\0')));
  if (!date) {
    return std::nullopt;
  }
  if (form == CopyForm::IptcDate) {
    return IptcRawDate(*date);
  }
  if (form == CopyForm::IptcTime) {
    return IptcRawTimeLike(*date, previous);
  }
  return std::nullopt;
}

// The IIM bytes Exiv2 holds for the datum.
std::string IptcBytes(const Exiv2::Iptcdatum& datum) {
  std::string bytes(static_cast<std::size_t>(datum.size()), '\0');
  if (!bytes.empty()) {
    datum.copy(reinterpret_cast<Exiv2::byte*>(bytes.data()), Exiv2::bigEndian);
  }
  return bytes;
}

void SetIptcBytes(Exiv2::Iptcdatum& datum, const std::string& bytes) {
  Exiv2::Value::AutoPtr created = Exiv2::Value::create(datum.typeId());
  std::unique_ptr<Exiv2::Value> value(created.release());
  if (value->read(reinterpret_cast<const Exiv2::byte*>(bytes.data()),
                  static_cast<long>(bytes.size()), Exiv2::bigEndian) != 0) {
    throw std::runtime_error("the copy " + datum.key() + " cannot take " + bytes);
  }
  datum.setValue(value.get());
}

void NoteIptc(ExifStoreData& data, const Exiv2::Iptcdatum& datum,
              std::optional<std::string> bytes) {
  data.iptcEdits.push_back({static_cast<std::uint8_t>(datum.record()),
                            static_cast<std::uint8_t>(datum.tag()), std::move(bytes)});
  data.iptcChanged = true;
}

// A packet as Exiv2 models it and the edits noted for its text: the main packet, or the
// extension it names. A copy in either is edited alike.
struct XmpPart {
  Exiv2::XmpData& xmp;
  std::vector<XmpCopyEdit>& edits;
  bool& changed;
};

// None when the XMP was beyond the limits: left unread, its copies stay as they are.
std::vector<XmpPart> XmpParts(ExifStoreData& data) {
  if (data.xmpNotRead) {
    return {};
  }
  std::vector<XmpPart> parts{{data.xmp, data.xmpEdits, data.xmpChanged}};
  if (data.extendedXmp) {
    parts.push_back({data.extendedXmp->xmp, data.extendedXmp->edits, data.extendedXmp->changed});
  }
  return parts;
}

void NoteXmp(const XmpPart& part, std::string_view key, std::string_view namespaceUri,
             std::function<std::optional<std::string>(std::string_view)> change) {
  part.edits.push_back({namespaceUri, std::string(LocalName(key)), std::move(change)});
  part.changed = true;
}

void SetXmpCopy(const XmpPart& part, const PropertyCopy& copy, const OwnedPropertyItem& item) {
  bool changed = false;
  for (Exiv2::Xmpdatum& datum : part.xmp) {
    if (datum.key() != copy.key) {
      continue;
    }
    if (const std::optional<std::string> text =
            XmpCopyText(copy.form, item.item(), datum.toString())) {
      if (datum.setValue(*text) != 0) {
        throw std::runtime_error(std::string("the copy ") + copy.key + " cannot take " + *text);
      }
      changed = true;
    }
  }
  if (changed) {
    NoteXmp(part, copy.key, copy.namespaceUri, [form = copy.form, item](std::string_view previous) {
      return XmpCopyText(form, item.item(), previous);
    });
  }
}

// The same in a packet Exiv2 cannot read, on its text.
void SetTextCopy(ExifStoreData& data, const PropertyCopy& copy, const OwnedPropertyItem& item) {
  const std::optional<std::string> before = TextCopyValue(data, copy.key, copy.namespaceUri);
  if (!before) {
    return;
  }
  if (std::optional<std::string> after = XmpCopyText(copy.form, item.item(), *before);
      after && *after != *before) {
    ChangeTextCopy(data, copy.key, copy.namespaceUri, *before, std::move(*after));
  }
}

void SetIptcCopy(ExifStoreData& data, const PropertyCopy& copy, const PropertyItem& item) {
  for (Exiv2::Iptcdatum& datum : data.iptc) {
    if (datum.key() != copy.key) {
      continue;
    }
    if (const std::optional<std::string> bytes = IptcCopyBytes(copy.form, item, IptcBytes(datum))) {
      SetIptcBytes(datum, *bytes);
      NoteIptc(data, datum, *bytes);
    }
  }
}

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

template <class Items>
bool EraseCopies(Items& items, const char* key) {
  bool changed = false;
  for (auto it = items.begin(); it != items.end();) {
    if (it->key() == key) {
      it = items.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  return changed;
}

}  // namespace

void SetCopies(ExifStoreData& data, std::uint16_t tag, const PropertyItem& item) {
  const OwnedPropertyItem owned(
      item.id, item.type,
      std::vector<std::uint8_t>(
          static_cast<const std::uint8_t*>(item.value),
          static_cast<const std::uint8_t*>(item.value) + (item.value ? item.length : 0)));
  for (const PropertyCopy& copy : kPropertyCopies) {
    if (copy.exifTag == tag) {
      if (IsXmpKey(copy.key)) {
        for (const XmpPart& part : XmpParts(data)) {
          SetXmpCopy(part, copy, owned);
        }
        SetTextCopy(data, copy, owned);
      } else {
        SetIptcCopy(data, copy, item);
      }
    }
  }
}

bool RemoveCopies(ExifStoreData& data, std::uint16_t tag) {
  bool removed = false;
  for (const PropertyCopy& copy : kPropertyCopies) {
    if (copy.exifTag != tag) {
      continue;
    }
    if (IsXmpKey(copy.key)) {
      for (const XmpPart& part : XmpParts(data)) {
        if (EraseCopies(part.xmp, copy.key)) {
          NoteXmp(part, copy.key, copy.namespaceUri, nullptr);
          removed = true;
        }
      }
      removed |= RemoveTextCopy(data, copy.key, copy.namespaceUri);
      continue;
    }
    for (const Exiv2::Iptcdatum& datum : data.iptc) {
      if (datum.key() == copy.key) {
        NoteIptc(data, datum, std::nullopt);
        break;
      }
    }
    removed |= EraseCopies(data.iptc, copy.key);
  }
  return removed;
}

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
