// SPDX-License-Identifier: GPL-2.0-or-later
// The flat tag space of a picture's property items over Exiv2's IFDs: find, set and remove a tag
// where readers look for it; Exiv2 started, its log routed and its XMP toolkit locked. Reading is
// in exif_read.cpp, writing a JPEG in exif_rewrite.cpp, its check in exif_check.cpp, the XMP and
// IPTC copies in exif_copies.cpp.
#include "imaging/metadata/exif_store.h"

#include <QLoggingCategory>
#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "imaging/metadata/exif_internal.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// Hidden unless QT_LOGGING_RULES enables it: Exiv2 must not write to stderr on its own.
Q_LOGGING_CATEGORY(lcExiv2, "photo-properties.imaging.exiv2", QtWarningMsg)

namespace imaging::detail {

thread_local std::string* tLogCapture = nullptr;

std::recursive_mutex& Exiv2Lock() {
  static std::recursive_mutex lock;
  return lock;
}

const Ifds& Ifd() {
  static const Ifds ifds{Exiv2::ExifKey("Exif.Image.Make").ifdId(),
                         Exiv2::ExifKey("Exif.Photo.ExposureTime").ifdId(),
                         Exiv2::ExifKey("Exif.GPSInfo.GPSVersionID").ifdId()};
  return ifds;
}

std::optional<metadata::TiffIfd> TiffIfdOf(int ifd) {
  if (ifd == Ifd().ifd0) {
    return metadata::TiffIfd::Ifd0;
  }
  if (ifd == Ifd().exif) {
    return metadata::TiffIfd::Exif;
  }
  if (ifd == Ifd().gps) {
    return metadata::TiffIfd::Gps;
  }
  return std::nullopt;
}

bool InFlatSpace(const Exiv2::Exifdatum& datum) {
  const int ifd = datum.ifdId();
  return ifd == Ifd().ifd0 || ifd == Ifd().exif || ifd == Ifd().gps;
}

std::vector<std::uint8_t> LittleEndianBytes(const Exiv2::Exifdatum& datum) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(datum.size()));
  if (!bytes.empty()) {
    datum.copy(bytes.data(), Exiv2::littleEndian);
  }
  return bytes;
}

namespace {

void RouteExiv2Log(int level, const char* message) {
  std::string text = message ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.pop_back();
  }
  qCInfo(lcExiv2, "exiv2 [%d] %s", level, text.c_str());
  if (tLogCapture && tLogCapture->size() < 1000) {
    if (!tLogCapture->empty()) {
      tLogCapture->append("; ");
    }
    tLogCapture->append(text);
  }
}

// The IFD a new tag belongs to, by Exiv2's tag tables; unknown tags go to IFD0. The Exif IFD's
// table comes first: Exiv2's IFD0 table also lists TIFF/EP's copies of Exif tags (ExposureTime,
// DateTimeOriginal), which Exif readers look for in the Exif IFD.
const char* GroupForNewTag(std::uint16_t tag) {
  for (const char* group : {"Photo", "Image", "GPSInfo"}) {
    for (const Exiv2::TagInfo* info = Exiv2::ExifTags::tagList(group); info && info->tag_ != 0xffff;
         ++info) {
      if (info->tag_ == tag) {
        return group;
      }
    }
  }
  return "Image";
}

// IFD0 and the Exif IFD number their tags alike (TIFF/EP copies Exif tags into IFD0); the GPS IFD
// numbers its own from 0, so its 0x000b (GPSDOP) is not IFD0's 0x000b (ProcessingSoftware). In
// the flat tag space a number means one IFD's tag; the other's namesake is left alone.
bool SameNumbering(int ifd, int other) {
  return (ifd == Ifd().gps) == (other == Ifd().gps);
}

constexpr int kNoIfd = -1;  // Exiv2's IFD identifiers are not negative

// Every item with the tag in the IFDs numbered as `ifd` is, but for those in `except`; the
// writer is told to take them out of the file too.
void EraseNumbered(ExifStore::Data& data, std::uint16_t tag, int ifd, int except) {
  Exiv2::ExifData& exif = data.exif;
  std::vector<int> erasedFrom;
  for (auto it = exif.begin(); it != exif.end();) {
    if (InFlatSpace(*it) && it->tag() == tag && it->ifdId() != except &&
        SameNumbering(it->ifdId(), ifd)) {
      if (std::find(erasedFrom.begin(), erasedFrom.end(), it->ifdId()) == erasedFrom.end()) {
        erasedFrom.push_back(it->ifdId());
      }
      it = exif.erase(it);
    } else {
      ++it;
    }
  }
  for (const int erased : erasedFrom) {
    data.exifEdits.push_back({*TiffIfdOf(erased), tag, std::nullopt});
  }
}

int HomeIfd(std::uint16_t tag) {
  const std::string_view group = GroupForNewTag(tag);
  return group == "Photo" ? Ifd().exif : group == "GPSInfo" ? Ifd().gps : Ifd().ifd0;
}

Exiv2::ExifData::iterator FindIn(Exiv2::ExifData& exif, int ifd, std::uint16_t tag) {
  return std::find_if(exif.begin(), exif.end(), [&](const Exiv2::Exifdatum& datum) {
    return datum.ifdId() == ifd && datum.tag() == tag;
  });
}

// The tag's home IFD first: a file may carry TIFF/EP's IFD0 copy of an Exif tag beside the Exif
// IFD's own, and readers show the Exif IFD's.
Exiv2::ExifData::iterator FindFlat(Exiv2::ExifData& exif, std::uint16_t tag) {
  const int home = HomeIfd(tag);
  if (const auto it = FindIn(exif, home, tag); it != exif.end()) {
    return it;
  }
  for (int ifd : {Ifd().ifd0, Ifd().exif, Ifd().gps}) {
    if (ifd != home) {
      if (const auto it = FindIn(exif, ifd, tag); it != exif.end()) {
        return it;
      }
    }
  }
  return exif.end();
}

bool IsTimeZoneTag(std::uint16_t tag) {
  return tag == tags::kOffsetTime || tag == tags::kOffsetTimeOriginal ||
         tag == tags::kOffsetTimeDigitized;
}

// The time-zone tags came with Exif 2.31; a reader of an older version's file may ignore them.
void RaiseExifVersionForTimeZones(ExifStore::Data& data) {
  constexpr std::uint16_t kExifVersion = 0x9000;
  static constexpr std::uint8_t k0231[] = {'0', '2', '3', '1'};
  Exiv2::ExifData& exif = data.exif;
  const auto version = FindIn(exif, Ifd().exif, kExifVersion);
  if (version == exif.end()) {
    return;  // a new Exif IFD gets the current version
  }
  const std::vector<std::uint8_t> bytes = LittleEndianBytes(*version);
  const bool older =
      bytes.size() == 4 &&
      std::lexicographical_compare(bytes.begin(), bytes.end(), std::begin(k0231), std::end(k0231));
  if (!older) {
    return;
  }
  Exiv2::DataValue value(Exiv2::undefined);
  value.read(k0231, 4, Exiv2::littleEndian);
  version->setValue(&value);
  data.exifEdits.push_back(
      {metadata::TiffIfd::Exif, kExifVersion,
       metadata::TiffValue{7, 4, std::vector<std::uint8_t>(std::begin(k0231), std::end(k0231))}});
}

}  // namespace

// The XMP toolkit's namespace registry is shared by every picture; pictures read or written on
// several threads at once take turns at it.
namespace {
void LockXmpToolkit(void* mutex, bool lock) {
  auto* toolkit = static_cast<std::recursive_mutex*>(mutex);
  if (lock) {
    toolkit->lock();
  } else {
    toolkit->unlock();
  }
}
}  // namespace

void StartExiv2() {
  Exiv2::LogMsg::setLevel(Exiv2::LogMsg::warn);
  Exiv2::LogMsg::setHandler(&RouteExiv2Log);
  static std::recursive_mutex xmpToolkit;
  Exiv2::XmpParser::initialize(&LockXmpToolkit, &xmpToolkit);
  // HEIF and AVIF: Exiv2 0.27 reads ISO media files only once asked to.
  Exiv2::enableBMFF(true);
}

void StopExiv2() {
  Exiv2::XmpParser::terminate();
}

ExifStore::ExifStore() : data_(std::make_unique<Data>()) {}
ExifStore::~ExifStore() = default;
ExifStore::ExifStore(ExifStore&&) noexcept = default;
ExifStore& ExifStore::operator=(ExifStore&&) noexcept = default;

std::optional<OwnedPropertyItem> ExifStore::Find(std::uint32_t tag) const {
  if (tag > 0xffff) {
    return std::nullopt;
  }
  const auto it = FindFlat(data_->exif, static_cast<std::uint16_t>(tag));
  if (it == data_->exif.end()) {
    return std::nullopt;
  }
  return OwnedPropertyItem(tag, static_cast<std::uint16_t>(it->typeId()), LittleEndianBytes(*it));
}

Status ExifStore::Set(const PropertyItem& item, PropertyCopies copies) {
  if (item.id > 0xffff) {
    return {StatusCode::InvalidParameter, "tag " + std::to_string(item.id) + " is not 16-bit"};
  }
  // Type 13 (IFD) is an offset into the block, never a property's value.
  constexpr std::uint16_t kIfdType = 13;
  const std::size_t unit = item.type == kIfdType ? 0 : metadata::TiffTypeSize(item.type);
  if (unit == 0) {
    return {StatusCode::InvalidParameter, "unknown type " + std::to_string(item.type)};
  }
  if (item.length % unit != 0) {
    return {StatusCode::InvalidParameter, "length " + std::to_string(item.length) +
                                              " is not a multiple of " + std::to_string(unit) +
                                              " for type " + std::to_string(item.type)};
  }
  if (item.length > 0 && item.value == nullptr) {
    return {StatusCode::InvalidParameter, "no value bytes"};
  }
  const std::lock_guard lock(Exiv2Lock());
  return StatusFromExiv2Errors(StatusCode::InvalidParameter, "setting a property", [&]() -> Status {
    Exiv2::Value::AutoPtr created = Exiv2::Value::create(static_cast<Exiv2::TypeId>(item.type));
    std::unique_ptr<Exiv2::Value> value(created.release());
    // Read as given: an ASCII value keeps its bytes, terminating NUL included.
    if (value->read(static_cast<const Exiv2::byte*>(item.value), static_cast<long>(item.length),
                    Exiv2::littleEndian) != 0) {
      return {StatusCode::InvalidParameter, "the value does not fit its type"};
    }
    Exiv2::ExifData& exif = data_->exif;
    const auto tag = static_cast<std::uint16_t>(item.id);
    // Written into the tag's home IFD, where readers look first.
    const int home = HomeIfd(tag);
    if (const auto kept = FindIn(exif, home, tag); kept != exif.end()) {
      kept->setValue(value.get());
    } else {
      exif.add(Exiv2::ExifKey(tag, GroupForNewTag(tag)), value.get());
    }
    const auto* bytes = static_cast<const std::uint8_t*>(item.value);
    data_->exifEdits.push_back(
        {*TiffIfdOf(home), tag,
         metadata::TiffValue{item.type, static_cast<std::uint32_t>(item.length / unit),
                             std::vector<std::uint8_t>(bytes, bytes + item.length)}});
    // One item per tag: a copy of it in another IFD would read back in its place later.
    EraseNumbered(*data_, tag, home, home);
    if (copies == PropertyCopies::FollowValue) {
      // Readers that prefer XMP or IPTC must show the new value too.
      SetCopies(*data_, tag, item);
    }
    if (IsTimeZoneTag(tag)) {
      RaiseExifVersionForTimeZones(*data_);
    }
    return Status::Ok();
  });
}

Status ExifStore::Remove(std::uint32_t tag) {
  const std::lock_guard lock(Exiv2Lock());
  Exiv2::ExifData& exif = data_->exif;
  bool removed = tag <= 0xffff && RemoveCopies(*data_, static_cast<std::uint16_t>(tag));
  const auto shown = tag > 0xffff ? exif.end() : FindFlat(exif, static_cast<std::uint16_t>(tag));
  if (shown != exif.end()) {
    // The item that Find shows, and its copies; a namesake in the other numbering stays.
    EraseNumbered(*data_, static_cast<std::uint16_t>(tag), shown->ifdId(), kNoIfd);
    removed = true;
  }
  if (!removed) {
    return {StatusCode::PropertyNotFound, "no property " + std::to_string(tag)};
  }
  return Status::Ok();
}

Status ExifStore::ShiftDateCopies(std::int64_t seconds, std::vector<MovedCopy>& moved) {
  const std::lock_guard lock(Exiv2Lock());
  return ShiftCopies(*data_, seconds, moved);
}

const std::vector<LeftCopy>& ExifStore::LeftCopies() const {
  return data_->leftCopies;
}

std::vector<std::uint32_t> ExifStore::Tags() const {
  std::vector<std::uint32_t> tags;
  for (const Exiv2::Exifdatum& datum : data_->exif) {
    if (InFlatSpace(datum) && std::find(tags.begin(), tags.end(), datum.tag()) == tags.end()) {
      tags.push_back(datum.tag());
    }
  }
  return tags;
}

bool ExifStore::Empty() const {
  return data_->exif.empty();
}

int ExifStore::Orientation() const {
  const auto it = FindFlat(data_->exif, tags::kOrientation);
  if (it == data_->exif.end() || it->count() < 1 ||
      (it->typeId() != Exiv2::unsignedShort && it->typeId() != Exiv2::unsignedLong)) {
    return 1;
  }
  const long orientation = it->toLong(0);
  return orientation >= 1 && orientation <= 8 ? static_cast<int>(orientation) : 1;
}

Status ExifStore::WriteInto(const QByteArray& jpeg, ExifOrigin origin, Encoded& out) const {
  Data edited;
  const Data* data = data_.get();
  if (origin == ExifOrigin::Picture) {
    // A new encoding has no Exif block to edit: its items are written into a new one.
    edited.exif = data_->exif;
    edited.xmp = data_->xmp;
    edited.iptc = data_->iptc;
    for (const Exiv2::Exifdatum& datum : data_->exif) {
      const auto ifd = TiffIfdOf(datum.ifdId());
      // Offsets into the old block are of no use to a new one.
      if (ifd && !metadata::IsTiffPointerTag(datum.tag())) {
        edited.exifEdits.push_back({*ifd, datum.tag(),
                                    metadata::TiffValue{static_cast<std::uint16_t>(datum.typeId()),
                                                        static_cast<std::uint32_t>(datum.count()),
                                                        LittleEndianBytes(datum)}});
      }
    }
    data = &edited;
  }
  HeadRewrite rewrite;
  if (Status rewritten = RewriteJpeg(jpeg, *data, rewrite, out); !rewritten.ok()) {
    return rewritten;
  }
  const bool makeOrModelChanged =
      std::any_of(rewrite.exifEdits.begin(), rewrite.exifEdits.end(), [](const auto& edit) {
        return edit.ifd == metadata::TiffIfd::Ifd0 &&
               (edit.tag == tags::kMake || edit.tag == tags::kModel);
      });
  return CheckWritten(*data, jpeg, rewrite, makeOrModelChanged);
}

Status ExifStore::WriteInPlace(metadata::PhotoContainer kind, const QByteArray& file,
                               std::vector<std::uint8_t>& out) const {
  HeadRewrite rewrite;
  if (Status rewritten = RewriteContainer(kind, file, *data_, rewrite, out); !rewritten.ok()) {
    return rewritten;
  }
  const bool makeOrModelChanged =
      std::any_of(rewrite.exifEdits.begin(), rewrite.exifEdits.end(), [](const auto& edit) {
        return edit.ifd == metadata::TiffIfd::Ifd0 &&
               (edit.tag == tags::kMake || edit.tag == tags::kModel);
      });
  return CheckWrittenContainer(
      kind, *data_, file,
      QByteArrayView(reinterpret_cast<const char*>(out.data()), static_cast<qsizetype>(out.size())),
      rewrite, makeOrModelChanged);
}

}  // namespace imaging::detail

#pragma GCC diagnostic pop
