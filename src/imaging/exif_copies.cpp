// The XMP and IPTC copies of Exif properties that photo tools keep beside the Exif values: an edit
// or a removal of the Exif tag reaches them, so that every reader agrees.

#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "imaging/exif_internal.h"
#include "photo/exif_date.h"
#include "platform/code_page.h"

namespace imaging::detail {
namespace {

// How a copy holds its Exif property's value.
enum class CopyForm { Text, Rational, XmpDate, IptcDate, IptcTime };

struct PropertyCopy {
  std::uint32_t exifTag;
  const char* key;  // Exiv2's key: "Xmp." or "Iptc." says where the copy lives
  CopyForm form;
};

// Where photo tools (and the Metadata Working Group's guidelines) keep the same property again.
constexpr PropertyCopy kPropertyCopies[] = {
    {tags::kMake, "Xmp.tiff.Make", CopyForm::Text},
    {tags::kModel, "Xmp.tiff.Model", CopyForm::Text},
    {tags::kExposureTime, "Xmp.exif.ExposureTime", CopyForm::Rational},
    {tags::kDateTimeOriginal, "Xmp.exif.DateTimeOriginal", CopyForm::XmpDate},
    {tags::kDateTimeOriginal, "Xmp.photoshop.DateCreated", CopyForm::XmpDate},
    {tags::kDateTimeOriginal, "Iptc.Application2.DateCreated", CopyForm::IptcDate},
    {tags::kDateTimeOriginal, "Iptc.Application2.TimeCreated", CopyForm::IptcTime},
    {tags::kDateTimeDigitized, "Xmp.exif.DateTimeDigitized", CopyForm::XmpDate},
    {tags::kDateTimeDigitized, "Xmp.xmp.CreateDate", CopyForm::XmpDate},
    {tags::kDateTimeDigitized, "Iptc.Application2.DigitizationDate", CopyForm::IptcDate},
    {tags::kDateTimeDigitized, "Iptc.Application2.DigitizationTime", CopyForm::IptcTime},
    {tags::kDateTime, "Xmp.tiff.DateTime", CopyForm::XmpDate},
    {tags::kDateTime, "Xmp.xmp.ModifyDate", CopyForm::XmpDate},
};

bool IsXmpKey(std::string_view key) {
  return key.starts_with("Xmp.");
}

// The copy's new text for the Exif item, or none when the item cannot be shown in that form (a
// date that is no valid Exif date, a value of another type): the copy then stays as it was.
std::optional<std::string> CopyText(CopyForm form, const PropertyItem& item,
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
  if (!date) {
    return std::nullopt;
  }
  switch (form) {
    case CopyForm::XmpDate:
      return XmpDateLike(*date, previous);
    case CopyForm::IptcDate:
      return IptcDate(*date);
    case CopyForm::IptcTime:
      return IptcTimeLike(*date, previous);
    case CopyForm::Text:
    case CopyForm::Rational:
      break;
  }
  return std::nullopt;
}

// Sets every copy of the item's property that the metadata holds; adds none. True when one changed.
template <class Data>
bool SetCopiesIn(Data& data, const PropertyCopy& copy, const PropertyItem& item) {
  bool changed = false;
  for (auto& datum : data) {
    if (datum.key() != copy.key) {
      continue;
    }
    if (const std::optional<std::string> text = CopyText(copy.form, item, datum.toString())) {
      if (datum.setValue(*text) != 0) {
        throw std::runtime_error(std::string("the copy ") + copy.key + " cannot take " + *text);
      }
      changed = true;
    }
  }
  return changed;
}

template <class Data>
bool EraseCopies(Data& data, const char* key) {
  bool changed = false;
  for (auto it = data.begin(); it != data.end();) {
    if (it->key() == key) {
      it = data.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  return changed;
}

}  // namespace

void SetCopies(ExifStore::Data& data, std::uint16_t tag, const PropertyItem& item) {
  for (const PropertyCopy& copy : kPropertyCopies) {
    if (copy.exifTag == tag) {
      if (IsXmpKey(copy.key)) {
        data.xmpChanged |= SetCopiesIn(data.xmp, copy, item);
      } else {
        data.iptcChanged |= SetCopiesIn(data.iptc, copy, item);
      }
    }
  }
}

bool RemoveCopies(ExifStore::Data& data, std::uint16_t tag) {
  bool removed = false;
  for (const PropertyCopy& copy : kPropertyCopies) {
    if (copy.exifTag == tag) {
      const bool erased =
          IsXmpKey(copy.key) ? EraseCopies(data.xmp, copy.key) : EraseCopies(data.iptc, copy.key);
      (IsXmpKey(copy.key) ? data.xmpChanged : data.iptcChanged) |= erased;
      removed |= erased;
    }
  }
  return removed;
}

}  // namespace imaging::detail
