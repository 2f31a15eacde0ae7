// SPDX-License-Identifier: GPL-2.0-or-later
// The XMP and IPTC copies of Exif properties that photo tools keep beside the Exif values: an edit
// or a removal of the Exif tag reaches them, so that every reader agrees. Each change is made on
// Exiv2's model, which the written file is checked against, and noted for the writer, which makes
// it again on the packet's text or in the IPTC records. Dates moved by a shift are in
// exif_copy_shift.cpp.

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "imaging/metadata/exif_copy_table.h"
#include "photo/exif_date.h"
#include "platform/code_page.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace imaging::detail {
namespace {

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

}  // namespace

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

namespace {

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

}  // namespace imaging::detail
