// SPDX-License-Identifier: GPL-2.0-or-later
// Where a photo was taken, as its metadata tells it: the GPS IFD, and the GPS properties of the
// XMP schemas that mirror Exif. A removal takes the GPS IFD out whole, its pointer with it, and
// the XMP properties out of the packet's text; place names a person typed are no position and
// stay.

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/metadata/exif_internal.h"
#include "imaging/metadata/exif_store.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace imaging::detail {
namespace {

constexpr std::string_view kExifSchema = "http://ns.adobe.com/exif/1.0/";
constexpr std::string_view kExifExSchema = "http://cipa.jp/exif/1.0/";  // Exif 2.3's own XMP

struct XmpGpsProperty {
  std::string_view schema;
  std::string name;  // the top-level property, "GPSLatitude"
};

// The top-level property the datum belongs to, when it is a GPS property of an Exif schema. A
// field or an item of one ("Xmp.exif.GPSDest/exif:X") goes with its property.
std::optional<XmpGpsProperty> XmpGpsPropertyOf(const Exiv2::Xmpdatum& datum) {
  const std::string key = datum.key();  // "Xmp.<prefix>.<path>"
  const std::size_t dot = key.find('.', 4);
  if (dot == std::string::npos) {
    return std::nullopt;
  }
  const std::string prefix = key.substr(4, dot - 4);
  const std::string path = key.substr(dot + 1);
  for (const std::string_view schema : {kExifSchema, kExifExSchema}) {
    if (prefix != Exiv2::XmpProperties::prefix(std::string(schema))) {
      continue;
    }
    std::string name = path.substr(0, path.find_first_of("/["));
    if (name.starts_with("GPS")) {
      return XmpGpsProperty{schema, std::move(name)};
    }
  }
  return std::nullopt;
}

bool InGpsIfd(const Exiv2::Exifdatum& datum) {
  return datum.ifdId() == Ifd().gps;
}

// The main packet and, when it was read, its extension.
std::vector<const Exiv2::XmpData*> XmpOf(const ExifStoreData& data) {
  std::vector<const Exiv2::XmpData*> parts{&data.xmp};
  if (data.extendedXmp) {
    parts.push_back(&data.extendedXmp->xmp);
  }
  return parts;
}

std::vector<LocationItem> Found(const ExifStoreData& data) {
  std::vector<LocationItem> items;
  for (const Exiv2::Exifdatum& datum : data.exif) {
    if (InGpsIfd(datum)) {
      items.push_back({datum.key(), datum.toString()});
    }
  }
  for (const Exiv2::XmpData* xmp : XmpOf(data)) {
    for (const Exiv2::Xmpdatum& datum : *xmp) {
      if (XmpGpsPropertyOf(datum)) {
        items.push_back({datum.key(), datum.toString()});
      }
    }
  }
  return items;
}

// Each GPS property out of Exiv2's model of one packet, and noted for the writer, which takes it
// out of the packet's text.
void RemoveXmpGps(Exiv2::XmpData& xmp, std::vector<XmpCopyEdit>& edits, bool& changed) {
  std::vector<XmpGpsProperty> properties;
  for (auto it = xmp.begin(); it != xmp.end();) {
    std::optional<XmpGpsProperty> property = XmpGpsPropertyOf(*it);
    if (!property) {
      ++it;
      continue;
    }
    if (std::none_of(properties.begin(), properties.end(), [&](const XmpGpsProperty& known) {
          return known.schema == property->schema && known.name == property->name;
        })) {
      properties.push_back(std::move(*property));
    }
    it = xmp.erase(it);
  }
  for (XmpGpsProperty& property : properties) {
    edits.push_back({property.schema, std::move(property.name), nullptr});
    changed = true;
  }
}

// The GPS IFD's entries and its pointer out of Exiv2's model; the writer takes the IFD out whole.
// An empty GPS IFD tells no place and stays.
void RemoveGpsIfd(ExifStoreData& data) {
  Exiv2::ExifData& exif = data.exif;
  if (std::none_of(exif.begin(), exif.end(), InGpsIfd)) {
    return;
  }
  for (auto it = exif.begin(); it != exif.end();) {
    const bool pointer = it->ifdId() == Ifd().ifd0 && it->tag() == metadata::kGpsIfdPointerTag;
    it = InGpsIfd(*it) || pointer ? exif.erase(it) : std::next(it);
  }
  data.exifEdits.push_back({metadata::TiffIfd::Ifd0, metadata::kGpsIfdPointerTag, std::nullopt});
}

// XMP left unread may hold a location that neither a listing nor a removal would see.
Status XmpNotRead() {
  return {StatusCode::TooLarge, "its XMP is beyond the limits and was left unread"};
}

}  // namespace

Status ExifStore::Location(std::vector<LocationItem>& items) const {
  items.clear();
  if (data_->xmpNotRead) {
    return XmpNotRead();
  }
  const std::lock_guard lock(Exiv2Lock());
  return StatusFromExiv2Errors(StatusCode::Damaged, "reading the location", [&]() -> Status {
    items = Found(*data_);
    return Status::Ok();
  });
}

Status ExifStore::RemoveLocation(std::vector<LocationItem>& removed) {
  removed.clear();
  if (data_->xmpNotRead) {
    return XmpNotRead();
  }
  const std::lock_guard lock(Exiv2Lock());
  return StatusFromExiv2Errors(StatusCode::InvalidParameter, "removing the location", [&] {
    std::vector<LocationItem> found = Found(*data_);
    RemoveGpsIfd(*data_);
    RemoveXmpGps(data_->xmp, data_->xmpEdits, data_->xmpChanged);
    if (data_->extendedXmp) {
      RemoveXmpGps(data_->extendedXmp->xmp, data_->extendedXmp->edits, data_->extendedXmp->changed);
    }
    removed = std::move(found);
    return Status::Ok();
  });
}

}  // namespace imaging::detail

#pragma GCC diagnostic pop
