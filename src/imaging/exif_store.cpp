#include "imaging/exif_store.h"

// Exiv2 0.27's headers hand out std::auto_ptr; the deprecation stays inside this file.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

#include <QByteArrayView>
#include <QLoggingCategory>
#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "photo/exif_date.h"
#include "platform/code_page.h"

// Hidden unless QT_LOGGING_RULES enables it: Exiv2 must not write to stderr on its own.
Q_LOGGING_CATEGORY(lcExiv2, "photo-properties.imaging.exiv2", QtWarningMsg)

namespace imaging::detail {
namespace {

// Collects what Exiv2 logs during one operation, so that a failure can carry it as its reason.
thread_local std::string* tLogCapture = nullptr;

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

class LogCapture {
 public:
  LogCapture() : previous_(tLogCapture) { tLogCapture = &text_; }
  ~LogCapture() { tLogCapture = previous_; }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::string Suffix() const { return text_.empty() ? std::string() : " (" + text_ + ")"; }

 private:
  std::string text_;
  std::string* previous_;
};

// The one place where Exiv2's exceptions become statuses.
template <class Operation>
Status Guarded(StatusCode failure, const char* what, Operation&& operation) {
  LogCapture log;
  try {
    return operation();
  } catch (const Exiv2::AnyError& error) {
    return {failure, std::string(what) + ": " + error.what() + log.Suffix()};
  } catch (const std::bad_alloc&) {
    return {failure, std::string(what) + ": out of memory" + log.Suffix()};
  } catch (const std::exception& error) {
    return {failure, std::string(what) + ": " + error.what() + log.Suffix()};
  }
}

// Exiv2 0.27 keeps its IFD identifiers internal; its keys tell them.
struct Ifds {
  int ifd0 = Exiv2::ExifKey("Exif.Image.Make").ifdId();
  int exif = Exiv2::ExifKey("Exif.Photo.ExposureTime").ifdId();
  int gps = Exiv2::ExifKey("Exif.GPSInfo.GPSVersionID").ifdId();
};
const Ifds& Ifd() {
  static const Ifds ifds;
  return ifds;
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

// Bytes per component of the TIFF types; 0 for codes that are not one.
std::size_t UnitSize(std::uint16_t type) {
  switch (type) {
    case 1:  // BYTE
    case 2:  // ASCII
    case 6:  // SBYTE
    case 7:  // UNDEFINED
      return 1;
    case 3:  // SHORT
    case 8:  // SSHORT
      return 2;
    case 4:   // LONG
    case 9:   // SLONG
    case 11:  // FLOAT
      return 4;
    case 5:   // RATIONAL
    case 10:  // SRATIONAL
    case 12:  // DOUBLE
      return 8;
    default:
      return 0;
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

// Every item with the tag in the IFDs numbered as `ifd` is, but for those in `except`.
void EraseNumbered(Exiv2::ExifData& exif, std::uint16_t tag, int ifd, int except) {
  for (auto it = exif.begin(); it != exif.end();) {
    if (InFlatSpace(*it) && it->tag() == tag && it->ifdId() != except &&
        SameNumbering(it->ifdId(), ifd)) {
      it = exif.erase(it);
    } else {
      ++it;
    }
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

// Structural tags: offsets that a rewrite moves, and tags that Exiv2 leaves out of a JPEG's Exif
// because they describe strips or tiles the JPEG does not have.
bool IsStructural(const Exiv2::Exifdatum& datum) {
  const std::uint16_t tag = datum.tag();
  if (datum.ifdId() == Ifd().ifd0) {
    switch (tag) {
      case 0x0106:  // PhotometricInterpretation
      case 0x0111:  // StripOffsets
      case 0x0116:  // RowsPerStrip
      case 0x0117:  // StripByteCounts
      case 0x0144:  // TileOffsets
      case 0x0145:  // TileByteCounts
      case 0x014a:  // SubIFDs
      case 0x0201:  // JPEGInterchangeFormat
      case 0x0202:  // JPEGInterchangeFormatLength
      case 0x8769:  // ExifTag
      case 0x8825:  // GPSTag
        return true;
      default:
        return false;
    }
  }
  return datum.ifdId() == Ifd().exif && tag == 0xa005;  // InteroperabilityTag
}

constexpr std::uint16_t kMakerNoteTag = 0x927c;

bool IsRawMakerNote(const Exiv2::Exifdatum& datum) {
  return datum.ifdId() == Ifd().exif && datum.tag() == kMakerNoteTag;
}

// Exiv2 counts its own "MakerNote" group (the note's offset and byte order) among the makers'
// groups; the offset moves with every rewrite.
bool IsDecodedMakerNote(const Exiv2::Exifdatum& datum) {
  return Exiv2::ExifTags::isMakerGroup(datum.groupName()) && datum.key() != "Exif.MakerNote.Offset";
}

using Entry = std::tuple<std::string, int, long, std::vector<std::uint8_t>>;

Entry ToEntry(const Exiv2::Exifdatum& datum) {
  return {datum.key(), static_cast<int>(datum.typeId()), datum.count(), LittleEndianBytes(datum)};
}

template <class Predicate>
std::vector<Entry> Entries(const Exiv2::ExifData& exif, Predicate&& keep) {
  std::vector<Entry> entries;
  for (const Exiv2::Exifdatum& datum : exif) {
    if (keep(datum)) {
      entries.push_back(ToEntry(datum));
    }
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Each XMP or IPTC item as its key and its value's text, in order; IPTC repeats keys.
using TextEntry = std::tuple<std::string, std::string>;
template <class Data>
std::vector<TextEntry> Texts(const Data& data) {
  std::vector<TextEntry> entries;
  for (const auto& datum : data) {
    entries.emplace_back(datum.key(), datum.toString());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The first item of `expected` that `actual` lacks or holds differently, as a reason text; keys
// may repeat, so whole entries are matched.
std::string TextDifference(const std::vector<TextEntry>& expected,
                           const std::vector<TextEntry>& actual) {
  if (expected == actual) {
    return {};
  }
  for (const TextEntry& entry : expected) {
    if (std::find(actual.begin(), actual.end(), entry) == actual.end()) {
      return std::get<0>(entry) + " is missing or reads back differently";
    }
  }
  for (const TextEntry& entry : actual) {
    if (std::find(expected.begin(), expected.end(), entry) == expected.end()) {
      return std::get<0>(entry) + " appeared";
    }
  }
  return "the number of items changed";
}

// The first entry of `expected` that `actual` lacks or holds differently, as a reason text.
std::string FirstDifference(const std::vector<Entry>& expected, const std::vector<Entry>& actual) {
  for (const Entry& entry : expected) {
    const auto match = std::find_if(actual.begin(), actual.end(), [&](const Entry& other) {
      return std::get<0>(other) == std::get<0>(entry);
    });
    if (match == actual.end()) {
      return std::get<0>(entry) + " is missing";
    }
    if (*match != entry) {
      return std::get<0>(entry) + " reads back differently";
    }
  }
  for (const Entry& entry : actual) {
    const auto match = std::find_if(expected.begin(), expected.end(), [&](const Entry& other) {
      return std::get<0>(other) == std::get<0>(entry);
    });
    if (match == expected.end()) {
      return std::get<0>(entry) + " appeared";
    }
  }
  if (expected.size() != actual.size()) {
    return "the number of items changed";
  }
  return {};
}

// The three kinds of metadata that carry the photo properties.
struct Metadata {
  Exiv2::ExifData exif;
  Exiv2::XmpData xmp;
  Exiv2::IptcData iptc;
};

Metadata ReadMetadata(QByteArrayView encoded) {
  Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(
      reinterpret_cast<const Exiv2::byte*>(encoded.data()), static_cast<long>(encoded.size()));
  std::unique_ptr<Exiv2::Image> owned(image.release());
  owned->readMetadata();
  return {owned->exifData(), owned->xmpData(), owned->iptcData()};
}

// --- the XMP and IPTC copies of Exif properties
// ---------------------------------------------------

// How a copy holds its Exif property's value.
enum class CopyForm { Text, Rational, XmpDate, IptcDate, IptcTime };

struct PropertyCopy {
  std::uint16_t exifTag;
  const char* key;  // Exiv2's key: "Xmp." or "Iptc." says where the copy lives
  CopyForm form;
};

// Where photo tools (and the Metadata Working Group's guidelines) keep the same property again.
constexpr PropertyCopy kPropertyCopies[] = {
    {0x010f, "Xmp.tiff.Make", CopyForm::Text},
    {0x0110, "Xmp.tiff.Model", CopyForm::Text},
    {0x829a, "Xmp.exif.ExposureTime", CopyForm::Rational},
    {0x9003, "Xmp.exif.DateTimeOriginal", CopyForm::XmpDate},
    {0x9003, "Xmp.photoshop.DateCreated", CopyForm::XmpDate},
    {0x9003, "Iptc.Application2.DateCreated", CopyForm::IptcDate},
    {0x9003, "Iptc.Application2.TimeCreated", CopyForm::IptcTime},
    {0x9004, "Xmp.exif.DateTimeDigitized", CopyForm::XmpDate},
    {0x9004, "Xmp.xmp.CreateDate", CopyForm::XmpDate},
    {0x9004, "Iptc.Application2.DigitizationDate", CopyForm::IptcDate},
    {0x9004, "Iptc.Application2.DigitizationTime", CopyForm::IptcTime},
    {0x0132, "Xmp.tiff.DateTime", CopyForm::XmpDate},
    {0x0132, "Xmp.xmp.ModifyDate", CopyForm::XmpDate},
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
bool SetCopies(Data& data, const PropertyCopy& copy, const PropertyItem& item) {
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

// Exiv2 rewrites a JPEG's segments in one pass and copies everything from the first SOS marker on
// (or from an earlier marker, once nothing is left to change) as it was. So it needs the segments
// and only a little of the compressed data: enough that every read past the last segment (Exiv2
// reads 36 bytes ahead) sees the file's own bytes.
constexpr qsizetype kScanBytesGiven = 4096;

// The offset of the first SOS marker (its last 0xFF) when SOI is followed by well-formed segments
// up to it, with fill bytes allowed before a marker; otherwise none. Exiv2 would skip stray bytes
// between segments where this gives up, so such files take the whole-file path.
std::optional<qsizetype> FirstScan(QByteArrayView jpeg) {
  const auto at = [&](qsizetype i) {
    return static_cast<unsigned>(static_cast<unsigned char>(jpeg[i]));
  };
  if (jpeg.size() < 2 || at(0) != 0xff || at(1) != 0xd8) {
    return std::nullopt;
  }
  qsizetype pos = 2;
  for (;;) {
    if (pos >= jpeg.size() || at(pos) != 0xff) {
      return std::nullopt;
    }
    while (pos + 1 < jpeg.size() && at(pos + 1) == 0xff) {
      ++pos;
    }
    if (pos + 1 >= jpeg.size()) {
      return std::nullopt;
    }
    const unsigned marker = at(pos + 1);
    if (marker == 0xda) {
      return pos;
    }
    // A stuffed zero, TEM, RSTn, SOI or EOI carries no length and has no place before the scan.
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd9) ||
        pos + 4 > jpeg.size()) {
      return std::nullopt;
    }
    const qsizetype length = static_cast<qsizetype>(at(pos + 2) << 8 | at(pos + 3));
    if (length < 2) {
      return std::nullopt;
    }
    pos += 2 + length;
  }
}

// Exiv2's rewrite of the JPEG `jpeg` with `metadata`, whole; its XMP and IPTC only where they
// changed. Throws what Exiv2 throws.
Status Rewrite(QByteArrayView jpeg, const Metadata& metadata, bool xmpChanged, bool iptcChanged,
               QByteArray& out) {
  Exiv2::Image::AutoPtr opened = Exiv2::ImageFactory::open(
      reinterpret_cast<const Exiv2::byte*>(jpeg.data()), static_cast<long>(jpeg.size()));
  std::unique_ptr<Exiv2::Image> image(opened.release());
  if (image->imageType() != Exiv2::ImageType::jpeg) {
    return {StatusCode::EncodeFailed, "writing Exif: the data is not JPEG"};
  }
  // Reading first keeps the segments we do not change (ICC, IPTC, comments); an unchanged XMP
  // packet is written back as it was rather than re-serialised.
  image->readMetadata();
  image->setExifData(metadata.exif);
  if (iptcChanged) {
    image->setIptcData(metadata.iptc);
  }
  if (xmpChanged) {
    image->setXmpData(metadata.xmp);
    image->writeXmpFromPacket(false);
  } else {
    image->writeXmpFromPacket(true);
  }
  image->writeMetadata();
  Exiv2::BasicIo& io = image->io();
  const long size = io.size();
  if (io.open() != 0) {
    return {StatusCode::EncodeFailed, "writing Exif: the result cannot be read"};
  }
  Exiv2::DataBuf result = io.read(size);
  io.close();
  if (result.size_ != size) {
    return {StatusCode::EncodeFailed, "writing Exif: the result is short"};
  }
  out = QByteArray(reinterpret_cast<const char*>(result.pData_), result.size_);
  return Status::Ok();
}

}  // namespace

struct ExifStore::Data : Metadata {
  bool xmpChanged = false;
  bool iptcChanged = false;
};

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
}

void StopExiv2() {
  Exiv2::XmpParser::terminate();
}

ExifStore::ExifStore() : data_(std::make_unique<Data>()) {}
ExifStore::~ExifStore() = default;
ExifStore::ExifStore(ExifStore&&) noexcept = default;
ExifStore& ExifStore::operator=(ExifStore&&) noexcept = default;

Status ExifStore::Read(const QByteArray& encoded, ExifStore& out) {
  return Guarded(StatusCode::Damaged, "reading Exif", [&]() -> Status {
    static_cast<Metadata&>(*out.data_) = ReadMetadata(encoded);
    return Status::Ok();
  });
}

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

Status ExifStore::Set(const PropertyItem& item) {
  if (item.id > 0xffff) {
    return {StatusCode::InvalidParameter, "tag " + std::to_string(item.id) + " is not 16-bit"};
  }
  const std::size_t unit = UnitSize(item.type);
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
  return Guarded(StatusCode::InvalidParameter, "setting a property", [&]() -> Status {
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
    // One item per tag: a copy of it in another IFD would read back in its place later.
    EraseNumbered(exif, tag, home, home);
    // Readers that prefer XMP or IPTC must show the new value too.
    for (const PropertyCopy& copy : kPropertyCopies) {
      if (copy.exifTag == tag) {
        if (IsXmpKey(copy.key)) {
          data_->xmpChanged |= SetCopies(data_->xmp, copy, item);
        } else {
          data_->iptcChanged |= SetCopies(data_->iptc, copy, item);
        }
      }
    }
    return Status::Ok();
  });
}

Status ExifStore::Remove(std::uint32_t tag) {
  Exiv2::ExifData& exif = data_->exif;
  bool removed = false;
  for (const PropertyCopy& copy : kPropertyCopies) {
    if (copy.exifTag == tag) {
      const bool erased = IsXmpKey(copy.key) ? EraseCopies(data_->xmp, copy.key)
                                             : EraseCopies(data_->iptc, copy.key);
      (IsXmpKey(copy.key) ? data_->xmpChanged : data_->iptcChanged) |= erased;
      removed |= erased;
    }
  }
  const auto shown = tag > 0xffff ? exif.end() : FindFlat(exif, static_cast<std::uint16_t>(tag));
  if (shown != exif.end()) {
    // The item that Find shows, and its copies; a namesake in the other numbering stays.
    EraseNumbered(exif, static_cast<std::uint16_t>(tag), shown->ifdId(), kNoIfd);
    removed = true;
  }
  if (!removed) {
    return {StatusCode::PropertyNotFound, "no property " + std::to_string(tag)};
  }
  return Status::Ok();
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
  const auto it = FindFlat(data_->exif, 0x0112);
  if (it == data_->exif.end() || it->count() < 1 ||
      (it->typeId() != Exiv2::unsignedShort && it->typeId() != Exiv2::unsignedLong)) {
    return 1;
  }
  const long orientation = it->toLong(0);
  return orientation >= 1 && orientation <= 8 ? static_cast<int>(orientation) : 1;
}

Status ExifStore::WriteInto(const QByteArray& jpeg, const OwnedPropertyItem* originalMake,
                            Encoded& out) const {
  // What the file holds up to its compressed data (and a little of it): the part the check reads.
  QByteArray written;
  bool joined = false;
  if (const std::optional<qsizetype> scan = FirstScan(jpeg)) {
    const qsizetype given = std::min(jpeg.size() - *scan, kScanBytesGiven);
    const Status rewritten = Guarded(StatusCode::EncodeFailed, "writing Exif", [&]() -> Status {
      return Rewrite(QByteArrayView(jpeg).first(*scan + given), *data_, data_->xmpChanged,
                     data_->iptcChanged, written);
    });
    // Exiv2 must have copied the compressed data it was given to the end, right at the first SOS
    // marker of its result; the rest of the source is joined on there.
    const qsizetype join = written.size() - given;
    joined = rewritten.ok() && join >= 0 &&
             QByteArrayView(written).sliced(join) == QByteArrayView(jpeg).sliced(*scan, given) &&
             FirstScan(written) == join;
    if (joined) {
      out.head = written.first(join);
      out.source = jpeg;
      out.tailFrom = *scan;
    }
  }
  if (!joined) {
    // Segments that are not laid out as expected, or a failure that must be Exiv2's own verdict on
    // the whole file: Exiv2 copies the whole file itself.
    const Status rewritten = Guarded(StatusCode::EncodeFailed, "writing Exif", [&]() -> Status {
      return Rewrite(QByteArrayView(jpeg), *data_, data_->xmpChanged, data_->iptcChanged, written);
    });
    if (!rewritten.ok()) {
      return rewritten;
    }
    out = Encoded::Whole(written);
  }

  // Exiv2 silently leaves out what does not fit the 64 KB Exif segment, and some makers' notes do
  // not survive its rewrite; what the user was shown must be what the file holds.
  return Guarded(StatusCode::VerifyFailed, "checking the written Exif", [&]() -> Status {
    // Exiv2 reads a JPEG's metadata no further than the first SOS marker.
    const Metadata read = ReadMetadata(written);
    const Exiv2::ExifData& back = read.exif;
    // The copies that were changed must read back as they were set, and the rest of their kind
    // as it was.
    if (data_->xmpChanged) {
      if (const std::string difference = TextDifference(Texts(data_->xmp), Texts(read.xmp));
          !difference.empty()) {
        return {StatusCode::VerifyFailed, "the written XMP differs: " + difference};
      }
    }
    if (data_->iptcChanged) {
      if (const std::string difference = TextDifference(Texts(data_->iptc), Texts(read.iptc));
          !difference.empty()) {
        return {StatusCode::VerifyFailed, "the written IPTC differs: " + difference};
      }
    }
    const auto make = Find(0x010f);
    const bool makeUnchanged = make.has_value() == (originalMake != nullptr) &&
                               (!make || (make->item().type == originalMake->item().type &&
                                          make->bytes() == originalMake->bytes()));
    // With another Make no reader decodes the maker note any more: it only has to be there.
    const auto compared = [&](const Exiv2::Exifdatum& datum) {
      if (!InFlatSpace(datum) || IsStructural(datum)) {
        return makeUnchanged && IsDecodedMakerNote(datum);
      }
      return makeUnchanged || !IsRawMakerNote(datum);
    };
    const std::string difference =
        FirstDifference(Entries(data_->exif, compared), Entries(back, compared));
    if (!difference.empty()) {
      return {StatusCode::VerifyFailed, "the written Exif differs: " + difference};
    }
    if (!makeUnchanged) {
      const auto hasMakerNote = [](const Exiv2::ExifData& exif) {
        return std::any_of(exif.begin(), exif.end(), [](const Exiv2::Exifdatum& datum) {
          return IsRawMakerNote(datum) || IsDecodedMakerNote(datum);
        });
      };
      if (hasMakerNote(data_->exif) && !hasMakerNote(back)) {
        return {StatusCode::VerifyFailed, "the written Exif lost the maker note"};
      }
    }
    return Status::Ok();
  });
}

}  // namespace imaging::detail

#pragma GCC diagnostic pop
