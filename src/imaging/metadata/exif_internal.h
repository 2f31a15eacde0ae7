// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Internal to the imaging layer's Exif files (exif_store.cpp, exif_copies.cpp, exif_location.cpp,
// exif_rewrite.cpp, exif_check.cpp): the only place besides them that sees Exiv2's types. Exiv2's
// exceptions are caught at this boundary and turned, with what Exiv2 logged meanwhile, into a
// status.

// Exiv2 0.27's headers hand out std::auto_ptr; the deprecation stays inside these files.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <QByteArray>
#include <QByteArrayView>
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/encoded.h"
#include "imaging/metadata/exif_unparsed_xmp.h"
#include "imaging/metadata/iptc_records.h"
#include "imaging/metadata/jpeg/jpeg_metadata_segments.h"
#include "imaging/metadata/moved_copy.h"
#include "imaging/metadata/photo_container.h"
#include "imaging/metadata/tiff/tiff_edit.h"
#include "imaging/metadata/xmp_text.h"
#include "imaging/status.h"
#include "photo/property_item.h"

namespace imaging::metadata {
struct HeifParse;
}
namespace imaging::metadata::cr3 {
struct Parse;  // cr3/cr3_tree.h
}  // namespace imaging::metadata::cr3

namespace imaging::detail {

// Exiv2 0.27 reads and sets XMP through process-wide state (its namespace registry, which a
// packet with a new namespace changes, beside the XMP toolkit's own, which it locks): pictures on
// several threads take turns at Exiv2's XMP. Held while reading metadata that may hold XMP and
// while editing a picture's metadata.
std::recursive_mutex& Exiv2Lock();

// What Exiv2 logs on this thread goes here while a LogCapture lives.
extern thread_local std::string* tLogCapture;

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
Status StatusFromExiv2Errors(StatusCode failure, const char* what, Operation&& operation) {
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

// The bytes as the metadata editors take them.
inline std::span<const std::uint8_t> ByteSpan(QByteArrayView bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()),
          static_cast<std::size_t>(bytes.size())};
}

// The bytes as text, for the parts of a file that hold text.
inline std::string_view TextOf(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The first four bytes as a big-endian number; the caller has checked they are there.
inline std::uint32_t BigEndian32(std::span<const std::uint8_t> bytes) {
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
         std::uint32_t{bytes[2]} << 8 | bytes[3];
}

// The three kinds of metadata that carry the photo properties.
struct Metadata {
  Exiv2::ExifData exif;
  Exiv2::XmpData xmp;
  Exiv2::IptcData iptc;
};

struct ContainerParts;
// `kind` is the file's container as its open told it, none for a JPEG or PNG; `located`, where
// given, is where our own parse found the container's Exif and XMP, so it is not parsed again.
Metadata ReadMetadata(QByteArrayView encoded, std::optional<metadata::PhotoContainer> kind,
                      const ContainerParts* located = nullptr);

// The XMP that Exiv2 would parse, measured without parsing it: its bytes and an over-count of its
// properties (every element start and every '='), and of those the ones that are no array item
// (an element named li in any namespace): the parse slows down with the square of the named
// properties that share a parent, while array items cost alike however many.
struct XmpSize {
  std::uint64_t bytes = 0;
  std::uint64_t properties = 0;
  std::uint64_t named = 0;
  XmpSize& operator+=(const XmpSize& other) {
    bytes += other.bytes;
    properties += other.properties;
    named += other.named;
    return *this;
  }
};
XmpSize MeasureXmp(std::string_view text);
bool WithinXmpLimits(const XmpSize& size);

// All the XMP Exiv2 would read in a JPEG or PNG picture: in a JPEG its packets and every extension
// chunk, in a PNG its XMP text chunks. A compressed chunk counts as large as deflate's ratio lets
// it grow, which the reader does not inflate to find out. None for another format, or a JPEG
// whose segments cannot be followed (Exiv2 then reads one packet of one segment at most).
std::optional<XmpSize> XmpIn(QByteArrayView encoded);
// The picture with none of the XMP that XmpIn measures, for Exiv2 to read the rest of it.
QByteArray WithoutXmp(QByteArrayView encoded);
// Whether Exiv2's reading of `encoded` may decode XMP, and so takes Exiv2Lock: any picture but a
// JPEG whose head has no XMP packet, or a PNG with neither XMP text chunks nor Exif (whose
// XMLPacket tag is XMP too).
bool MayHoldXmp(QByteArrayView encoded);

// An edit of an XMP copy, made again on the packet's text when the picture is written: the new
// value from the old one, or, with no function, the property taken out.
struct XmpCopyEdit {
  std::string_view namespaceUri;  // one of the schemas named in the code
  std::string localName;          // a packet's own name, for the GPS properties a removal finds
  std::function<std::optional<std::string>(std::string_view)> change;
  // A location is taken out wherever it lies, a structure's field included.
  metadata::XmpDepth depth = metadata::XmpDepth::TopLevel;
};

// The edits made on a packet's text, in order, in the packet's own encoding; `what` names the
// packet in the detail, and `subjectPrefix` comes before the reason in the subject shown to the
// user. With `size`, the padding takes up what the values grew or shrank by where it can.
Status EditXmpText(std::string& packet, std::span<const XmpCopyEdit> edits, const std::string& what,
                   const std::string& subjectPrefix = {},
                   std::optional<std::size_t> size = std::nullopt);

// The XMP a JPEG's main packet moved out to extension segments (xmpNote:HasExtendedXMP, whose
// value the extension's chunks carry as their GUID), which Exiv2 does not read on its own.
struct ExtendedXmp {
  std::string guid;
  Exiv2::XmpData xmp;
  bool changed = false;
  std::vector<XmpCopyEdit> edits;
};

inline constexpr std::string_view kXmpNoteSchema = "http://ns.adobe.com/xmp/note/";
inline constexpr std::string_view kHasExtendedXmp = "HasExtendedXMP";
inline constexpr const char* kHasExtendedXmpKey = "Xmp.xmpNote.HasExtendedXMP";

// The extension that the main packet `main` names, read from the JPEG `jpeg` and decoded by
// Exiv2. None when the main packet names none (`reason` empty) or when it cannot be read
// (`reason` says why): a chunk missing, out of place or malformed, or the whole not hashing to
// the GUID.
std::optional<ExtendedXmp> ReadExtendedXmp(QByteArrayView jpeg, const Exiv2::XmpData& main,
                                           std::string& reason);

// The extension's chunks found by their GUID and put together in offset order.
struct ExtendedXmpChunks {
  std::string packet;
  std::vector<std::size_t> segments;  // the chunks' indices in the head, in file order
};
std::optional<ExtendedXmpChunks> AssembleExtendedXmp(std::span<const std::uint8_t> jpeg,
                                                     const metadata::JpegHead& head,
                                                     std::string_view guid, std::string& reason);
// The GUID of an extended packet: its MD5 in uppercase hex.
std::string ExtendedXmpGuid(std::string_view packet);

// Exiv2's model of the metadata, which finds and shows values and is what the written file must
// read back as, and the edits made to it, which the writer makes again on the file's own bytes.
struct ExifStoreData : Metadata {
  bool xmpChanged = false;
  bool iptcChanged = false;
  std::vector<metadata::TiffEntryEdit> exifEdits;
  std::vector<XmpCopyEdit> xmpEdits;
  std::vector<metadata::IptcChange> iptcEdits;
  std::optional<ExtendedXmp> extendedXmp;  // none when the JPEG has none that could be read
  // XMP beyond the limits is left unread: its copies do not follow the edits, and a JPEG keeps
  // its packets as they are.
  std::optional<XmpSize> xmpNotRead;
  // Why our own reading of the file and Exiv2's disagree on where a location may lie; empty when
  // they agree. A location is then neither listed nor removed.
  std::string locationUnsafe;
  // IFD0's GPS pointer is of a type Exiv2 does not follow, and our own walk does: the GPS IFD is
  // a location Exiv2's model does not show.
  bool gpsIfdUnread = false;
  // The packet Exiv2 cannot read, whose copies are edited in its text alone; none when it reads.
  std::optional<UnparsedXmp> unparsedXmp;
  // The copies the edits could not reach safely, left as they were.
  std::vector<LeftCopy> leftCopies;
  Exiv2::ExifData originalExif;  // as the picture came, for the check; empty for a new encoding
  // The file's container as its open told it; none for a JPEG or PNG.
  std::optional<metadata::PhotoContainer> container;
};

// Where our own parse of the file and Exiv2's model disagree on a location: a GPS property in the
// packet's text that the model lacks, at any depth; a GPS IFD one of them finds and the other does
// not. Empty when they agree. A GPS IFD that only our walk follows sets `gpsIfdUnread` instead,
// since the writer takes it out as well as any.
std::string XmpLocationDisagreement(std::string_view packet, const Exiv2::XmpData& xmp);
std::string ExifLocationDisagreement(std::span<const std::uint8_t> tiff,
                                     metadata::TiffLayout layout, ExifStoreData& data);

// Exiv2 0.27 keeps its IFD identifiers internal; its keys tell them.
struct Ifds {
  int ifd0;
  int exif;
  int gps;
};
const Ifds& Ifd();
// IFD0, the Exif IFD and the GPS IFD: the tags a picture's property items are.
bool InFlatSpace(const Exiv2::Exifdatum& datum);
std::vector<std::uint8_t> LittleEndianBytes(const Exiv2::Exifdatum& datum);

// The XMP and IPTC copies of the Exif tag: set to the item's value where the metadata has them,
// or removed. Nothing is added. Remove says whether it removed any. The edits are noted for the
// writer.
void SetCopies(ExifStoreData& data, std::uint16_t tag, const PropertyItem& item);
bool RemoveCopies(ExifStoreData& data, std::uint16_t tag);
Status ShiftCopies(ExifStoreData& data, std::int64_t seconds, std::vector<MovedCopy>& moved);

// The Exif IFD an Exiv2 IFD identifier names, if it is one of the three edits reach.
std::optional<metadata::TiffIfd> TiffIfdOf(int ifd);

// What a rewrite of a JPEG's head changed, for the check.
struct HeadRewrite {
  QByteArray head;                                 // the new head, up to the first scan
  qsizetype scanFrom = 0;                          // where the compressed data begins in the source
  std::vector<metadata::TiffEntryEdit> exifEdits;  // as made: with the entries a new IFD needs
  QByteArray oldExif;                    // the source's TIFF block; empty where it has none
  std::vector<QByteArray> keptSegments;  // the segments meant to stay, in order
  std::string extendedXmpGuid;           // the rewritten extension's new GUID; empty when it stayed
  QByteArray tail;  // whose bytes from scanFrom on follow the new head: the source, or a copy of it
                    // with a trailer's offsets moved
  std::shared_ptr<const metadata::HeifParse> heifSource;  // a HEIF source's box tree, parsed once
  std::shared_ptr<const metadata::cr3::Parse> cr3Source;  // a CR3 source's boxes, read once
};

// The JPEG `jpeg` with `data`'s edits made on its head's own bytes: the Exif block edited in
// place, the XMP packet in its text, the IPTC in its records. `out` shares the compressed data.
Status RewriteJpeg(const QByteArray& jpeg, const ExifStoreData& data, HeadRewrite& rewrite,
                   Encoded& out);
// Whether the rewrite reads back as it should: every Exif entry by IFD and position as before but
// for the edits, the maker note's bytes, the thumbnail, the segments meant to stay byte for byte,
// and changed XMP and IPTC as `data` holds them. `makeOrModelChanged`: readers then may decode the
// maker note differently, so only its bytes are compared.
Status CheckWritten(const ExifStoreData& data, const QByteArray& jpeg, const HeadRewrite& rewrite,
                    bool makeOrModelChanged);

// Where a TIFF-based, HEIF or WebP file keeps its metadata. A TIFF-based file is its own TIFF
// structure; a HEIF Exif item or a WebP EXIF chunk holds a header (`tiffPrefix` bytes) before its.
struct ContainerParts {
  std::span<const std::uint8_t> tiff;       // empty where the file has no Exif
  std::span<const std::uint8_t> exifPiece;  // the whole item or chunk payload holding it
  std::size_t tiffPrefix = 0;
  std::optional<std::string> xmp;  // the XMP packet's bytes, where the file has one
  // A CR3's CMT1-CMT4 boxes, each a TIFF structure; `tiff` is CMT1's. Empty for other files.
  std::array<std::span<const std::uint8_t>, 4> cmt;
};
Status LocateContainerParts(metadata::PhotoContainer kind, std::span<const std::uint8_t> file,
                            ContainerParts& parts);
// A HEIF file's parts, and the parse they were found by for those who edit or compare its boxes.
Status LocateHeifParts(std::span<const std::uint8_t> file, metadata::HeifParse& parse,
                       ContainerParts& parts);

// The strips, tiles and previews a TIFF structure's IFDs point at, as Exiv2 read them.
struct ImagePiece {
  std::uint64_t from = 0;
  std::uint64_t size = 0;
  std::string key;  // the offsets' key and the piece's index
};
std::vector<ImagePiece> ImagePieces(const Exiv2::ExifData& exif);

// The file with `data`'s edits made on its own bytes; `rewrite` notes them for the check as a
// JPEG's rewrite does (its head and segments unused).
Status RewriteContainer(metadata::PhotoContainer kind, const QByteArray& file,
                        const ExifStoreData& data, HeadRewrite& rewrite,
                        std::vector<std::uint8_t>& out);
// Whether the written file reads back as it should: the Exif entries as CheckWritten compares
// them, the maker note's bytes, changed XMP and IPTC as `data` holds them, and the image data
// (a TIFF's strips and tiles, every other HEIF item and WebP chunk) byte for byte.
Status CheckWrittenContainer(metadata::PhotoContainer kind, const ExifStoreData& data,
                             const QByteArray& source, QByteArrayView written,
                             const HeadRewrite& rewrite, bool makeOrModelChanged);

// A CR3 file (exif_cr3.cpp): its CMT boxes and XMP found; the noted edits made on them, each IFD's
// in the box whose IFD0 it is; whether Exiv2 and the CMT4 box agree on a location; and, for the
// check, the maker note, the preview, the thumbnail and every track's chunks kept byte for byte.
// `keep`, where given, takes the boxes read, the chunk tables too, for a save to reuse.
Status LocateCr3Parts(std::span<const std::uint8_t> file, ContainerParts& parts,
                      std::shared_ptr<const metadata::cr3::Parse>* keep = nullptr);
Status RewriteCr3(const QByteArray& file, const ContainerParts& parts, const ExifStoreData& data,
                  std::optional<std::string> newXmp, HeadRewrite& rewrite,
                  std::vector<std::uint8_t>& out);
std::string Cr3GpsDisagreement(std::span<const std::uint8_t> cmt4, const ExifStoreData& data);
// `sourceRead` and `writtenRead`, where given and read from those very bytes, spare reading the
// boxes again.
Status CheckCr3Data(std::span<const std::uint8_t> source, std::span<const std::uint8_t> written,
                    const metadata::cr3::Parse* sourceRead = nullptr,
                    const metadata::cr3::Parse* writtenRead = nullptr);

}  // namespace imaging::detail
