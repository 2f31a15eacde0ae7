// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/metadata/exif_store.h"

// The flat tag space of a picture's property items over Exiv2's IFDs: find, set and remove a tag
// where readers look for it. Writing a JPEG is in exif_rewrite.cpp, its check in exif_check.cpp,
// the XMP and IPTC copies in exif_copies.cpp.

#include <QLoggingCategory>
#include <algorithm>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "imaging/limits.h"
#include "imaging/metadata/exif_internal.h"
#include "imaging/metadata/jpeg/first_scan.h"
#include "imaging/metadata/jpeg/jpeg_metadata_segments.h"
#include "imaging/metadata/raf/raw_jpegs.h"
#include "imaging/metadata/xmp_encoding.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// Hidden unless QT_LOGGING_RULES enables it: Exiv2 must not write to stderr on its own.
Q_LOGGING_CATEGORY(lcExiv2, "photo-properties.imaging.exiv2", QtWarningMsg)
// Hidden too: an extension that cannot be read is no damage to the picture, only left as it is.
Q_LOGGING_CATEGORY(lcExtendedXmp, "photo-properties.imaging.extended-xmp", QtWarningMsg)
// And XMP beyond the limits, which is kept unread.
Q_LOGGING_CATEGORY(lcXmpLimits, "photo-properties.imaging.xmp-limits", QtWarningMsg)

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

std::string_view TextOf(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);
constexpr std::size_t kPngChunkFrame = 12;  // length, type, and the CRC after the data

bool IsPng(QByteArrayView encoded) {
  return encoded.startsWith(QByteArrayView(kPngSignature.data(), 8));
}

struct PngChunk {
  std::size_t from = 0;  // where its length field starts
  std::string_view type;
  std::span<const std::uint8_t> data;
};

// The chunks as Exiv2's reader walks them: up to IEND, or up to one running past the end, where
// it stops reading.
std::vector<PngChunk> PngChunks(std::span<const std::uint8_t> png) {
  std::vector<PngChunk> chunks;
  std::size_t at = kPngSignature.size();
  while (png.size() - at >= kPngChunkFrame) {
    const std::uint32_t length = std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 |
                                 std::uint32_t{png[at + 2]} << 8 | png[at + 3];
    if (length > png.size() - at - kPngChunkFrame) {
      break;
    }
    chunks.push_back({at, TextOf(png.subspan(at + 4, 4)), png.subspan(at + 8, length)});
    if (chunks.back().type == "IEND") {
      break;
    }
    at += kPngChunkFrame + length;
  }
  return chunks;
}

bool IsTextChunk(const PngChunk& chunk) {
  return chunk.type == "tEXt" || chunk.type == "zTXt" || chunk.type == "iTXt";
}

// Deflate's limit: one compressed byte inflates to no more than this many.
constexpr std::uint64_t kDeflateRatio = 1032;

// Hex digits as Exiv2 reads a raw profile: after three header lines (an empty one, the profile's
// name, its length), whatever is not a digit skipped.
std::string RawProfileBytes(std::string_view text) {
  std::size_t from = 0;
  for (int line = 0; line < 3 && from != std::string_view::npos; ++line) {
    from = text.find('\n', from);
    from = from == std::string_view::npos ? from : from + 1;
  }
  std::string bytes;
  int high = -1;
  for (const char c : from == std::string_view::npos ? text : text.substr(from)) {
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) {
      continue;
    }
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<char>(high << 4 | digit));
      high = -1;
    }
  }
  return bytes;
}

// The XMP of a text chunk, measured as Exiv2 would parse it: it takes XMP from the keywords
// "XML:com.adobe.xmp" and "Raw profile type xmp" (in hex), each as a prefix, in tEXt, zTXt and
// iTXt alike. None for any other chunk.
std::optional<XmpSize> PngChunkXmp(const PngChunk& chunk) {
  if (!IsTextChunk(chunk)) {
    return std::nullopt;
  }
  const std::string_view data = TextOf(chunk.data);
  const std::size_t keyEnd = data.find('\0');
  if (keyEnd == std::string_view::npos) {
    return std::nullopt;  // Exiv2 refuses a keyword without its end
  }
  const std::string_view keyword = data.substr(0, keyEnd);
  const bool rawProfile = keyword.starts_with("Raw profile type xmp");
  if (!rawProfile && !keyword.starts_with("XML:com.adobe.xmp")) {
    return std::nullopt;
  }
  std::string_view text = data.substr(keyEnd + 1);
  bool compressed = chunk.type == "zTXt";
  if (chunk.type == "iTXt") {
    compressed = !text.empty() && text.front() != '\0';
    // The compression flag and method, then the language and the translated keyword; a header
    // that does not end counts whole, which is no less than what Exiv2 makes of it.
    std::string_view rest = text.substr(std::min<std::size_t>(2, text.size()));
    for (int field = 0; field < 2 && !rest.empty(); ++field) {
      const std::size_t end = rest.find('\0');
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    text = rest.empty() ? text : rest;
  } else if (compressed) {
    text = text.substr(std::min<std::size_t>(1, text.size()));  // the compression method
  }
  if (compressed) {
    const std::uint64_t most = text.size() * kDeflateRatio;
    return XmpSize{most, most};
  }
  return rawProfile ? MeasureXmp(RawProfileBytes(text)) : MeasureXmp(text);
}

// An Exif block that our reader cannot follow may still be one that Exiv2 follows.
bool ExifMayHoldXmp(std::span<const std::uint8_t> tiff) {
  metadata::TiffIfdsPresent present;
  return !metadata::FindTiffIfds(tiff, present).ok ||
         metadata::TiffEntryBytes(tiff, metadata::TiffIfd::Ifd0, metadata::kXmlPacketTag)
             .has_value();
}

constexpr std::size_t kExtensionChunkHeader = 40;  // its GUID, the whole length, its offset

// Whether Exiv2's reading of `encoded` may decode XMP: any picture but a JPEG whose head has no
// XMP packet, or a PNG with neither XMP text chunks nor Exif (whose XMLPacket tag is XMP too).
// Exiv2's Exif and IPTC decoders keep no shared state, so most camera files are read on several
// threads at once.
bool MayHoldXmp(QByteArrayView encoded) {
  if (IsPng(encoded)) {
    const std::vector<PngChunk> chunks = PngChunks(ByteSpan(encoded));
    return std::any_of(chunks.begin(), chunks.end(), [](const PngChunk& chunk) {
      const std::string_view data = TextOf(chunk.data);
      return (chunk.type == "eXIf" && ExifMayHoldXmp(chunk.data)) || PngChunkXmp(chunk) ||
             (IsTextChunk(chunk) && (data.starts_with("Raw profile type exif") ||
                                     data.starts_with("Raw profile type APP1")));
    });
  }
  const std::optional<qsizetype> scan = FirstScan(encoded);
  if (!scan) {
    return true;
  }
  return encoded.first(*scan).contains(metadata::SegmentSignature(metadata::SegmentKind::Xmp));
}

}  // namespace

XmpSize MeasureXmp(std::string_view text) {
  // A UTF-16 or UTF-32 packet is parsed as its UTF-8 text, which the limits are for.
  const std::optional<std::string> utf8 = metadata::XmpAsUtf8(text);
  if (utf8) {
    text = *utf8;
  }
  XmpSize size{text.size(), 0, 0};
  // Array items of one name are no harm: siblings of one name are duplicates, which end the
  // parse, unless each names its own namespace, whose declaration counts.
  const auto isItem = [&](std::size_t nameAt) {
    std::size_t end = nameAt;
    while (end < text.size() && text[end] != ' ' && text[end] != '>' && text[end] != '/' &&
           text[end] != '\t' && text[end] != '\n' && text[end] != '\r') {
      ++end;
    }
    const std::string_view name = text.substr(nameAt, end - nameAt);
    return name == "li" || name.ends_with(":li");
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '<' && (i + 1 == text.size() || text[i + 1] != '/')) {
      ++size.properties;
      if (!isItem(i + 1)) {
        ++size.named;
      }
    } else if (text[i] == '=') {
      ++size.properties;
      ++size.named;
    }
  }
  return size;
}

bool WithinXmpLimits(const XmpSize& size) {
  return size.bytes <= kMaxXmpBytes && size.properties <= kMaxXmpProperties &&
         size.named <= kMaxXmpNamedProperties;
}

std::optional<XmpSize> XmpIn(QByteArrayView encoded) {
  const std::span<const std::uint8_t> bytes = ByteSpan(encoded);
  XmpSize size;
  if (IsPng(encoded)) {
    for (const PngChunk& chunk : PngChunks(bytes)) {
      if (const std::optional<XmpSize> xmp = PngChunkXmp(chunk)) {
        size += *xmp;
      }
    }
    return size;
  }
  std::string reason;
  const auto head = metadata::ReadJpegHead(bytes, reason);
  if (!head) {
    return std::nullopt;
  }
  for (const metadata::JpegSegment& segment : head->segments) {
    const std::span<const std::uint8_t> body = metadata::SegmentBody(bytes, segment);
    if (segment.kind == metadata::SegmentKind::Xmp) {
      size += MeasureXmp(TextOf(body));
    } else if (segment.kind == metadata::SegmentKind::ExtendedXmp) {
      // Every extension's chunks, whichever GUID the main packet names.
      size += MeasureXmp(TextOf(body.subspan(std::min(kExtensionChunkHeader, body.size()))));
    }
  }
  return size;
}

QByteArray WithoutXmp(QByteArrayView encoded) {
  const std::span<const std::uint8_t> bytes = ByteSpan(encoded);
  if (IsPng(encoded)) {
    QByteArray without;
    without.reserve(encoded.size());
    std::size_t kept = 0;
    for (const PngChunk& chunk : PngChunks(bytes)) {
      if (PngChunkXmp(chunk)) {
        without.append(encoded.sliced(static_cast<qsizetype>(kept),
                                      static_cast<qsizetype>(chunk.from - kept)));
        kept = chunk.from + kPngChunkFrame + chunk.data.size();
      }
    }
    return without.append(encoded.sliced(static_cast<qsizetype>(kept)));
  }
  std::string reason;
  const auto head = metadata::ReadJpegHead(bytes, reason);
  if (!head) {
    return encoded.toByteArray();
  }
  std::vector<metadata::SegmentReplacement> dropped;
  for (std::size_t i = 0; i < head->segments.size(); ++i) {
    const metadata::SegmentKind kind = head->segments[i].kind;
    if (kind == metadata::SegmentKind::Xmp || kind == metadata::SegmentKind::ExtendedXmp) {
      dropped.push_back({i, std::nullopt});
    }
  }
  if (dropped.empty()) {
    return encoded.toByteArray();
  }
  const std::vector<std::uint8_t> rebuilt = metadata::RebuildHead(bytes, *head, dropped, {}, 0);
  return QByteArray(reinterpret_cast<const char*>(rebuilt.data()),
                    static_cast<qsizetype>(rebuilt.size()))
      .append(encoded.sliced(static_cast<qsizetype>(head->scanFrom)));
}

namespace {

// Exiv2 0.27 misses the items of a HEIF file whose 'iloc' counts from a base offset or has 8-byte
// fields, and throws on one of version 2; our own parse finds them, and they are decoded from
// where it found them. The written file is read back the same way. False, with the reason, where
// our parse cannot locate the items.
bool ReadHeifItemsExiv2Missed(QByteArrayView encoded, const ContainerParts* located,
                              Metadata& metadata, std::string& reason) {
  ContainerParts own;
  if (located == nullptr) {
    if (const Status status =
            LocateContainerParts(metadata::PhotoContainer::Heif, ByteSpan(encoded), own);
        !status.ok()) {
      reason = status.subject.empty() ? status.detail : status.subject;
      return false;
    }
    located = &own;
  }
  const ContainerParts& parts = *located;
  if (metadata.exif.empty() && !parts.tiff.empty()) {
    Exiv2::ExifParser::decode(metadata.exif, parts.tiff.data(),
                              static_cast<std::uint32_t>(parts.tiff.size()));
  }
  // A packet Exiv2 cannot decode stays out of the model; the location's cross-check compares the
  // model with the packet's text and refuses what it lacks.
  if (metadata.xmp.empty() && parts.xmp && !parts.xmp->empty() &&
      Exiv2::XmpParser::decode(metadata.xmp,
                               metadata::XmpAsUtf8(*parts.xmp).value_or(*parts.xmp)) != 0) {
    metadata.xmp.clear();
  }
  return true;
}

// Exiv2 parses a UTF-16 or UTF-32 packet in part or not at all: it is handed the UTF-8 text. Of a
// TIFF-based file's packet it fails on it keeps nothing but IFD0's entry.
void ReadXmpAsUtf8(Exiv2::Image& image, bool tiffBased) {
  std::string entryBytes;
  std::string_view packet = image.xmpPacket();
  if (packet.empty() && tiffBased) {
    const auto entry = image.exifData().findKey(Exiv2::ExifKey("Exif.Image.XMLPacket"));
    if (entry != image.exifData().end() && Exiv2::TypeInfo::typeSize(entry->typeId()) == 1) {
      entryBytes.resize(entry->size());
      entry->copy(reinterpret_cast<Exiv2::byte*>(entryBytes.data()), Exiv2::littleEndian);
      packet = entryBytes;
    }
  }
  if (const std::optional<std::string> utf8 = metadata::XmpAsUtf8(packet)) {
    image.xmpData().clear();
    if (Exiv2::XmpParser::decode(image.xmpData(), *utf8) != 0) {
      image.xmpData().clear();
    }
  }
}

}  // namespace

Metadata ReadMetadata(QByteArrayView encoded, std::optional<metadata::PhotoContainer> kind,
                      const ContainerParts* located) {
  // Exiv2 reads a RAF's JPEG as a JPEG file when handed it alone, and an RW2 as the TIFF it is.
  if (kind == metadata::PhotoContainer::Raf) {
    return ReadMetadata(RafJpeg(encoded), std::nullopt);
  }
  if (kind == metadata::PhotoContainer::Tiff && IsRw2(ByteSpan(encoded))) {
    return ReadMetadata(AsPlainTiff(encoded), kind);
  }
  std::unique_lock lock(Exiv2Lock(), std::defer_lock);
  if (MayHoldXmp(encoded)) {
    lock.lock();
  }
  Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(
      reinterpret_cast<const Exiv2::byte*>(encoded.data()), static_cast<long>(encoded.size()));
  std::unique_ptr<Exiv2::Image> owned(image.release());
  if (kind != metadata::PhotoContainer::Heif) {
    owned->readMetadata();
    // Only a picture that may hold XMP has the toolkit's turn.
    if (lock.owns_lock()) {
      ReadXmpAsUtf8(*owned, kind == metadata::PhotoContainer::Tiff);
    }
    return {owned->exifData(), owned->xmpData(), owned->iptcData()};
  }
  Metadata metadata;
  std::string exiv2Error;
  try {
    owned->readMetadata();
    metadata = {owned->exifData(), owned->xmpData(), owned->iptcData()};
  } catch (const Exiv2::AnyError& error) {
    exiv2Error = error.what();  // what it read up to there is dropped: our parse reads it all
  }
  // Where only our parse fails, Exiv2's reading stands and an edit refuses the file with the
  // reason.
  std::string reason;
  if (!ReadHeifItemsExiv2Missed(encoded, located, metadata, reason) && !exiv2Error.empty()) {
    throw std::runtime_error(exiv2Error + ", and the file's own items cannot be read: " + reason);
  }
  return metadata;
}

std::optional<ExtendedXmp> ReadExtendedXmp(QByteArrayView jpeg, const Exiv2::XmpData& main,
                                           std::string& reason) {
  reason.clear();
  const auto named = std::find_if(main.begin(), main.end(), [](const Exiv2::Xmpdatum& datum) {
    return datum.key() == kHasExtendedXmpKey;
  });
  if (named == main.end()) {
    return std::nullopt;
  }
  ExtendedXmp extended;
  extended.guid = named->toString();
  const std::span<const std::uint8_t> bytes = ByteSpan(jpeg);
  const auto head = metadata::ReadJpegHead(bytes, reason);
  if (!head) {
    return std::nullopt;
  }
  const std::optional<ExtendedXmpChunks> chunks =
      AssembleExtendedXmp(bytes, *head, extended.guid, reason);
  if (!chunks) {
    return std::nullopt;
  }
  const std::lock_guard lock(Exiv2Lock());
  LogCapture log;
  try {
    if (Exiv2::XmpParser::decode(
            extended.xmp, metadata::XmpAsUtf8(chunks->packet).value_or(chunks->packet)) != 0) {
      reason = "the extended XMP is not XMP that Exiv2 reads" + log.Suffix();
      return std::nullopt;
    }
  } catch (const std::exception& error) {
    reason = std::string("the extended XMP cannot be read: ") + error.what() + log.Suffix();
    return std::nullopt;
  }
  return extended;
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

// Why a JPEG's Exif block cannot be followed, in our own reader's words, which say what is
// damaged where Exiv2's may not; none when it can be followed.
std::optional<std::string> ExifDamage(const QByteArray& encoded) {
  const std::span<const std::uint8_t> bytes = ByteSpan(encoded);
  std::string reason;
  const auto head = metadata::ReadJpegHead(bytes, reason);
  if (!head) {
    return std::nullopt;
  }
  for (const metadata::JpegSegment& segment : head->segments) {
    if (segment.kind == metadata::SegmentKind::Exif) {
      metadata::TiffIfdsPresent present;
      const auto found = metadata::FindTiffIfds(metadata::SegmentBody(bytes, segment), present);
      return found.ok ? std::nullopt : std::optional(found.reason);
    }
  }
  return std::nullopt;
}

namespace {

// Our own parse of where the file keeps its Exif block and XMP, set against Exiv2's model.
std::string LocationDisagreement(const QByteArray& encoded, const ContainerParts* located,
                                 ExifStoreData& data) {
  const std::span<const std::uint8_t> bytes = ByteSpan(encoded);
  std::span<const std::uint8_t> tiff;
  metadata::TiffLayout layout = metadata::TiffLayout::ExifBlock;
  std::vector<std::string> packets;
  std::optional<std::span<const std::uint8_t>> cr3Gps;
  if (data.container) {
    if (located == nullptr) {
      return {};  // an edit refuses the file with the reason
    }
    tiff = located->tiff;
    layout = data.container == metadata::PhotoContainer::Tiff ? metadata::TiffLayout::File : layout;
    if (located->xmp) {
      packets.push_back(*located->xmp);
    }
    if (data.container == metadata::PhotoContainer::Cr3) {
      cr3Gps = located->cmt[3];  // the GPS IFD itself, with no pointer to follow
    }
  } else if (encoded.startsWith("\xff\xd8")) {
    std::string reason;
    const auto head = metadata::ReadJpegHead(bytes, reason);
    if (!head) {
      return {};
    }
    for (const metadata::JpegSegment& segment : head->segments) {
      if (segment.kind == metadata::SegmentKind::Exif && tiff.empty()) {
        tiff = metadata::SegmentBody(bytes, segment);
      } else if (segment.kind == metadata::SegmentKind::Xmp) {
        packets.emplace_back(TextOf(metadata::SegmentBody(bytes, segment)));
      }
    }
  } else {
    return {};
  }
  // The namespace registry the comparison asks is shared.
  std::unique_lock lock(Exiv2Lock(), std::defer_lock);
  if (!packets.empty()) {
    lock.lock();
  }
  for (const std::string& packet : packets) {
    if (std::string reason = XmpLocationDisagreement(packet, data.xmp); !reason.empty()) {
      return reason;
    }
  }
  return cr3Gps ? Cr3GpsDisagreement(*cr3Gps, data) : ExifLocationDisagreement(tiff, layout, data);
}

}  // namespace

Status ExifStore::Read(const QByteArray& encoded, ExifStore& out,
                       std::optional<metadata::PhotoContainer> container) {
  out.data_->container = container;
  // A container's parts are located once for the whole read; none where our parse fails, and an
  // edit then refuses the file with the reason.
  ContainerParts parts;
  const bool located = container && LocateContainerParts(*container, ByteSpan(encoded), parts).ok();
  // Exiv2 parses a TIFF-based, HEIF or WebP file's packet whole: one beyond the limits is not read
  // at all, and the file is not edited, since its copies could not follow.
  if (located && parts.xmp) {
    if (const XmpSize size = MeasureXmp(*parts.xmp); !WithinXmpLimits(size)) {
      return {StatusCode::TooLarge, "XMP not read: " + std::to_string(size.bytes) + " bytes / " +
                                        std::to_string(size.properties) +
                                        " properties, beyond the limits"};
    }
  }
  // XMP beyond the limits would hold the open for seconds to minutes in Exiv2's parser: the rest
  // is read without it.
  const std::optional<XmpSize> xmp = XmpIn(encoded);
  const bool xmpNotRead = xmp && !WithinXmpLimits(*xmp);
  Status status = StatusFromExiv2Errors(StatusCode::Damaged, "reading Exif", [&]() -> Status {
    const ContainerParts* partsRead = located && !xmpNotRead ? &parts : nullptr;
    static_cast<Metadata&>(*out.data_) =
        ReadMetadata(xmpNotRead ? WithoutXmp(encoded) : encoded, container, partsRead);
    out.data_->container = container;
    out.data_->originalExif = out.data_->exif;
    if (!xmpNotRead) {
      out.data_->locationUnsafe = LocationDisagreement(encoded, partsRead, *out.data_);
      NoteUnparsedXmp(encoded, partsRead, *out.data_);
    }
    if (xmpNotRead) {
      out.data_->xmpNotRead = xmp;
    } else if (encoded.startsWith("\xff\xd8")) {
      std::string reason;
      out.data_->extendedXmp = ReadExtendedXmp(encoded, out.data_->xmp, reason);
      if (!reason.empty()) {
        qCInfo(lcExtendedXmp, "the extended XMP is left as it is: %s", reason.c_str());
      }
    }
    return Status::Ok();
  });
  if (!status.ok()) {
    if (const std::optional<std::string> damage = ExifDamage(encoded)) {
      status =
          Failure(StatusCode::Damaged, Problem::ExifDamaged, *damage, "reading Exif: " + *damage);
    }
  }
  if (status.ok() && xmpNotRead) {
    status.detail = "XMP not read: " + std::to_string(xmp->bytes) + " bytes / " +
                    std::to_string(xmp->properties) + " properties / " +
                    std::to_string(xmp->named) + " not in arrays, beyond " +
                    std::to_string(kMaxXmpBytes) + " / " + std::to_string(kMaxXmpProperties) +
                    " / " + std::to_string(kMaxXmpNamedProperties);
    qCInfo(lcXmpLimits, "%s", status.detail.c_str());
  }
  return status;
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
