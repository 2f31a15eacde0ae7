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
#include "imaging/metadata/xmp_encoding.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace imaging::detail {
namespace {

constexpr std::string_view kExifSchema = "http://ns.adobe.com/exif/1.0/";
constexpr std::string_view kExifExSchema = "http://cipa.jp/exif/1.0/";  // Exif 2.3's own XMP
constexpr const char* kGpsPointerKey = "Exif.Image.GPSTag";

struct XmpGpsProperty {
  std::string_view schema;
  std::string name;  // the outermost GPS property or field, "GPSLatitude"
};

std::optional<XmpGpsProperty> GpsName(std::string_view prefix, std::string_view path) {
  for (const std::string_view schema : {kExifSchema, kExifExSchema}) {
    if (prefix != Exiv2::XmpProperties::prefix(std::string(schema))) {
      continue;
    }
    std::string name(path.substr(0, path.find_first_of("/[")));
    if (name.starts_with("GPS")) {
      return XmpGpsProperty{schema, std::move(name)};
    }
  }
  return std::nullopt;
}

// The GPS property of an Exif schema the datum is, or lies in, at any depth: a top-level one
// ("Xmp.exif.GPSDest/exif:X" goes with GPSDest), or a structure's field, as IPTC's
// LocationCreated and LocationShown hold them ("Xmp.iptcExt.LocationShown[1]/exif:GPSLatitude").
std::optional<XmpGpsProperty> XmpGpsPropertyOf(const Exiv2::Xmpdatum& datum) {
  const std::string key = datum.key();  // "Xmp.<prefix>.<path>"
  const std::size_t dot = key.find('.', 4);
  if (dot == std::string::npos) {
    return std::nullopt;
  }
  const std::string_view path = std::string_view(key).substr(dot + 1);
  if (auto top = GpsName(std::string_view(key).substr(4, dot - 4), path)) {
    return top;
  }
  // Each step below is "prefix:Name", "prefix:Name[2]" or a qualifier "?prefix:Name".
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
       slash = path.find('/', slash + 1)) {
    std::string_view step = path.substr(slash + 1);
    step = step.substr(0, step.find('/'));
    const std::size_t colon = step.find(':');
    if (step.starts_with('?') || colon == std::string_view::npos) {
      continue;
    }
    if (auto field = GpsName(step.substr(0, colon), step.substr(colon + 1))) {
      return field;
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
  if (data.gpsIfdUnread) {
    items.push_back({kGpsPointerKey, "(a GPS IFD that Exiv2 does not follow)"});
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
    edits.push_back({property.schema, std::move(property.name), nullptr, metadata::XmpDepth::Any});
    changed = true;
  }
}

// The GPS IFD's entries and its pointer out of Exiv2's model; the writer takes the IFD out whole.
// An empty GPS IFD tells no place and stays.
void RemoveGpsIfd(ExifStoreData& data) {
  Exiv2::ExifData& exif = data.exif;
  if (!data.gpsIfdUnread && std::none_of(exif.begin(), exif.end(), InGpsIfd)) {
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

// Where our own reading and Exiv2's disagree, neither may say there is no location.
Status CannotReadSafely(const std::string& reason) {
  return {StatusCode::Damaged, "the location cannot be read safely: " + reason};
}

}  // namespace

std::string XmpLocationDisagreement(std::string_view packet, const Exiv2::XmpData& xmp) {
  const std::optional<std::string> utf8 = metadata::XmpAsUtf8(packet);
  if (utf8) {
    packet = *utf8;
  }
  for (const std::string_view schema : {kExifSchema, kExifExSchema}) {
    std::vector<std::string> names;
    const metadata::XmpEdit found = metadata::FindXmpNames(packet, {schema, "GPS"}, names);
    if (!found.ok) {
      // Text that is no XMP at all holds no location either.
      return packet.find("GPS") == std::string_view::npos
                 ? std::string()
                 : "the XMP packet mentions GPS and cannot be read as XML: " + found.reason;
    }
    for (const std::string& name : names) {
      const bool modelled = std::any_of(xmp.begin(), xmp.end(), [&](const Exiv2::Xmpdatum& d) {
        const std::optional<XmpGpsProperty> property = XmpGpsPropertyOf(d);
        return property && property->schema == schema && property->name == name;
      });
      if (!modelled) {
        return "the XMP packet holds " + name + ", which Exiv2 does not decode from it";
      }
    }
  }
  return {};
}

std::string ExifLocationDisagreement(std::span<const std::uint8_t> tiff,
                                     metadata::TiffLayout layout, ExifStoreData& data) {
  const bool exiv2Gps = std::any_of(data.exif.begin(), data.exif.end(), InGpsIfd);
  if (tiff.empty()) {
    return exiv2Gps
               ? "Exiv2 reads a GPS IFD in an Exif block that the file's own parse does not find"
               : std::string();
  }
  metadata::TiffIfdsPresent present;
  if (!metadata::FindTiffIfds(tiff, present, layout).ok) {
    return {};  // an edit refuses it with the reason; Exiv2's reading is all there is to list
  }
  const auto pointer = std::find_if(data.exif.begin(), data.exif.end(), [](const auto& d) {
    return d.ifdId() == Ifd().ifd0 && d.tag() == metadata::kGpsIfdPointerTag;
  });
  const bool longPointer = pointer != data.exif.end() && pointer->typeId() == Exiv2::unsignedLong;
  if (present.gps && !exiv2Gps && !longPointer) {
    data.gpsIfdUnread = true;
  } else if (!present.gps && exiv2Gps) {
    return "Exiv2 reads a GPS IFD that the file's own IFD walk does not find";
  } else if (!present.gps && pointer != data.exif.end() && !longPointer) {
    return "IFD0's GPS pointer is of type " + std::to_string(pointer->typeId()) +
           ", which neither reader follows alike";
  }
  return {};
}

Status ExifStore::Location(std::vector<LocationItem>& items) const {
  items.clear();
  if (data_->xmpNotRead) {
    return XmpNotRead();
  }
  if (!data_->locationUnsafe.empty()) {
    return CannotReadSafely(data_->locationUnsafe);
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
  if (!data_->locationUnsafe.empty()) {
    return CannotReadSafely(data_->locationUnsafe);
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
