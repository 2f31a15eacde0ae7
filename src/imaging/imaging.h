// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The imaging layer: pictures decoded from files or streams, their Exif property items, the
// encoder list, JPEG encoding to a stream or a file, and drawing onto a surface. Pixels come from
// Qt's image I/O, Exif from Exiv2; neither library's types appear in this header but QImage, the
// drawing surface that the window layer owns.

#include <QByteArray>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "imaging/files/file_place.h"
#include "imaging/limits.h"
#include "imaging/metadata/left_copy.h"
#include "imaging/metadata/location_item.h"
#include "imaging/metadata/moved_copy.h"
#include "imaging/status.h"
#include "photo/property_item.h"
#include "platform/stream.h"

class QImage;

// A 16-byte class identifier naming an encoder.
struct CLSID {
  std::array<std::uint8_t, 16> bytes{};
  friend bool operator==(const CLSID&, const CLSID&) = default;
};

namespace imaging::detail {

// The identifier of the one encoder this layer has, which the encoder list hands out and every
// save is asked for by; it is this program's own.
inline constexpr CLSID kJpegEncoderClsid{{0x6a, 0x70, 0x65, 0x67, 0x2d, 0x70, 0x70, 0x11, 0x9e,
                                          0x4d, 0x53, 0x0c, 0x7a, 0x21, 0xb8, 0x01}};

}  // namespace imaging::detail

struct ImageCodecInfo {
  CLSID Clsid;
  std::u16string CodecName;
  std::u16string MimeType;
  std::u16string FilenameExtension;  // "*.JPG;*.JPEG;*.JPE;*.JFIF"
};

// Encoder parameters are never passed; the type exists so that calls read as the wrapper's.
struct EncoderParameters;

// The encoders this layer has, in a fixed order.
const std::vector<ImageCodecInfo>& ImageEncoders();

// 0 or more (the encoder's index) and `clsid` filled when an encoder's MIME type equals
// `mimeType` exactly, letter case counting; otherwise -1 and `clsid` untouched.
int FindEncoderByMimeType(std::u16string_view mimeType, CLSID& clsid);

// Start-up and shut-down of the imaging layer. Exactly one lives from before the main window is
// made until after it is gone.
class ImagingSession {
 public:
  ImagingSession();
  ~ImagingSession();
  ImagingSession(const ImagingSession&) = delete;
  ImagingSession& operator=(const ImagingSession&) = delete;
};

namespace imaging::detail {
struct Picture;
}

class TGPImage {
 public:
  virtual ~TGPImage();
  TGPImage(const TGPImage&) = delete;
  TGPImage& operator=(const TGPImage&) = delete;

  // The outcome of the last operation; after construction, of the decode.
  imaging::Status GetLastStatus() const;

  // As the picture is meant to be seen (Exif Orientation 5 to 8 swap them); 0 if decoding failed.
  std::uint32_t GetWidth();
  std::uint32_t GetHeight();

  // sizeof(PropertyItem) plus the value bytes; 0 when the picture lacks the tag.
  std::uint32_t GetPropertyItemSize(std::uint32_t propId);
  // Writes the record at the start of `buffer` and the value bytes (little-endian) behind it.
  imaging::Status GetPropertyItem(std::uint32_t propId, std::uint32_t propSize,
                                  PropertyItem* buffer);
  // Copies the item; replaces any item with its tag, written into the tag's home IFD (a GPS tag's
  // number can also name an IFD0 tag: the number goes to the IFD whose tag table lists it, see
  // SameNumbering in exif_store.cpp). The XMP and IPTC copies of the property that the picture
  // holds follow; none is added.
  imaging::Status SetPropertyItem(const PropertyItem& item);
  // The same, but the XMP and IPTC copies keep their values: for a date that a shift moves, whose
  // copies move by their own values (ShiftDateCopies).
  imaging::Status SetPropertyItemAlone(const PropertyItem& item);
  // Moves every XMP and IPTC copy of DateTimeOriginal, DateTimeDigitized and DateTime by
  // `seconds`, each from its own value and keeping its form (fractions, time zone, date only);
  // copies without an Exif date move too. `moved` lists what changed: key, before, after. A copy
  // that is no date fails it, with nothing moved.
  using MovedCopy = imaging::MovedCopy;
  imaging::Status ShiftDateCopies(std::int64_t seconds, std::vector<MovedCopy>& moved);
  // The XMP copies that the sets and shifts so far left as they were: in a packet Exiv2 cannot
  // read, those its text does not tell apart (a copy repeated). The other values still change.
  using LeftCopy = imaging::LeftCopy;
  std::vector<LeftCopy> CopiesLeftAlone() const;
  // Removes the item that GetPropertyItem shows, and its copies, XMP and IPTC ones included.
  imaging::Status RemovePropertyItem(std::uint32_t propId);
  // Where the photo was taken, as its metadata tells it: every GPS IFD entry and each XMP GPS
  // property of the Exif schemas (main packet and extension), key and value. Place names a person
  // typed (IPTC City, photoshop:City) are no part of it. TooLarge, with none listed, when XMP
  // beyond the limits was left unread.
  using LocationItem = imaging::LocationItem;
  imaging::Status GetLocation(std::vector<LocationItem>& items);
  // Takes it all out: the GPS IFD whole (its pointer in IFD0 too), and those XMP properties;
  // everything else stays where it lies. `removed` lists what went.
  imaging::Status RemoveLocation(std::vector<LocationItem>& removed);
  // The tags the picture carries, in no promised order.
  std::vector<std::uint32_t> GetPropertyIdList();
  // Whether the picture's Exif could be read: Ok (also for a format that carries none), Damaged
  // with the reason when it could not, NoPicture when the picture failed to decode. Such a picture
  // still opens, and its lookups of tags it lacks say Damaged. Leaves the last status alone.
  imaging::Status GetPropertyStatus() const;
  // Whether the picture was decoded from JPEG data, whose save keeps the compressed data as it is;
  // any other picture is encoded anew. False when the picture failed to decode.
  bool IsJpeg() const;

  // Encodes the picture with its current property items. A stream is written from its current
  // position; a file is built in memory, written beside the target, checked and renamed over it.
  imaging::Status Save(platform::IStream& stream, const CLSID& clsidEncoder,
                       const EncoderParameters* encoderParams = nullptr);
  // The name must still hold the file the place noted, or nothing (a deleted file is written
  // anew): anything put there since is Replaced and left alone. On success the place notes the
  // new file. The new file keeps the old one's owner, mode, ACL and extended attributes, and all
  // its names: `otherNames` and those in its own folder move to it, or, when some lie elsewhere,
  // the old file is written in place.
  imaging::Status Save(imaging::FilePlace& target, const CLSID& clsidEncoder,
                       std::span<const imaging::FilePlace> otherNames = {});
  // The path is resolved now, links followed, as imaging::FilePlace::Resolve does.
  imaging::Status Save(const std::u16string& filename, const CLSID& clsidEncoder,
                       const EncoderParameters* encoderParams = nullptr);
  // Encodes the picture as a save to the file would, the read-back check included, and checks
  // that the file may be replaced; writes nothing.
  imaging::Status CheckSave(const imaging::FilePlace& target, const CLSID& clsidEncoder);

 protected:
  TGPImage();
  std::unique_ptr<imaging::detail::Picture> picture_;  // the layer's own state (picture.h)
  imaging::Status lastStatus_;

  friend class TGPGraphics;
};

// The item the picture holds for `propId`, read through GetPropertyItemSize and GetPropertyItem
// into a buffer of exactly the reported size: none, with Ok, when the picture lacks the tag; the
// failing status otherwise.
imaging::Status ReadPropertyItem(TGPImage& picture, std::uint32_t propId,
                                 std::optional<OwnedPropertyItem>& item);

class TGPBitmap : public TGPImage {
 public:
  // Reads the whole file once; nothing reads the file again. The path is resolved as
  // imaging::FilePlace::Resolve does.
  explicit TGPBitmap(const std::u16string& filename, bool useEmbeddedColorManagement = false);
  // The file the place noted, read through its folder; a name that holds another file now, or a
  // link, is Replaced.
  explicit TGPBitmap(const imaging::FilePlace& place, bool useEmbeddedColorManagement = false);
  // Reads the whole stream from its first byte, whatever its position.
  explicit TGPBitmap(platform::IStream& stream, bool useEmbeddedColorManagement = false);
};

namespace imaging {

// A photo the batch edits where it lies, opened by its content: a JPEG as TGPBitmap opens it, or
// a TIFF-based (TIFF, DNG and the raw formats built on TIFF), HEIF or WebP file, whose metadata
// is read and written in its own format and whose pixels are never decoded.
class PhotoFile : public TGPImage {
 public:
  // The file the place noted, read through its folder, as TGPBitmap reads it.
  explicit PhotoFile(const FilePlace& place);
  // The whole stream from its first byte, whatever its position.
  explicit PhotoFile(platform::IStream& stream);
  // Whether the file keeps its own format (TIFF-based, HEIF, WebP); false for a JPEG.
  bool KeepsOwnFormat() const;
  // For a JPEG, TGPImage's check and save with the JPEG encoder; a file that keeps its own format
  // is written in it, only its metadata changed, the result read back and compared first.
  Status CheckSaveInPlace(const FilePlace& target);
  Status SaveInPlace(FilePlace& target, std::span<const FilePlace> otherNames = {});
  // The same written to a stream from its current position; a JPEG as TGPImage's save writes it.
  Status SaveInPlace(platform::IStream& stream);

 private:
  // The file as it is to be written: the source itself when nothing changed, else `storage`.
  Status Written(std::vector<std::uint8_t>& storage, QByteArrayView& out);
  Status Open(QByteArray bytes);
};

}  // namespace imaging

namespace imaging::detail {
class ExifStore;
}

namespace imaging {

// An XMP sidecar file (NAME.xmp or NAME.JPG.xmp beside a photo), edited as the photo's own packet
// is: in its text, every other byte kept, each copy by the photo's copy rules, and nothing added.
// The save is the photo's checked replace, the result read back and compared first.
class XmpSidecar {
 public:
  XmpSidecar();
  ~XmpSidecar();
  XmpSidecar(const XmpSidecar&) = delete;
  XmpSidecar& operator=(const XmpSidecar&) = delete;

  // The whole file the place noted; it must be XMP that Exiv2 reads, within the XMP limits.
  Status Read(const FilePlace& place);
  // The text as it was read.
  const std::string& Original() const { return original_; }

  // As TGPImage's: every XMP date copy moved from its own value and in its own form.
  Status ShiftDateCopies(std::int64_t seconds, std::vector<MovedCopy>& moved);
  // The copies of the item's property that the sidecar has take its value; `changed` lists them.
  Status SetCopies(const PropertyItem& item, std::vector<MovedCopy>& changed);
  // The copies of the property taken out; `removed` lists them, with empty `after`.
  Status RemoveCopies(std::uint32_t tag, std::vector<MovedCopy>& removed);
  // The GPS properties of XMP's Exif schemas, as TGPImage's.
  Status GetLocation(std::vector<LocationItem>& items);
  Status RemoveLocation(std::vector<LocationItem>& removed);
  // Whole old bytes to be written back instead of the edits (an undo); they must read as XMP.
  // Edits after it are refused, as they could not be saved.
  Status Restore(std::string text);

  // The edited text, checked, and whether the file may be replaced; writes nothing.
  Status CheckSave(const FilePlace& target, std::string& text) const;
  // The name must still hold the file that was read. The new file keeps the old one's owner,
  // mode, ACL and extended attributes, and its other names, as a photo's save does; on success the
  // place notes it.
  Status Save(FilePlace& target, std::span<const FilePlace> otherNames = {});

 private:
  Status Edited(std::string& text) const;

  std::string original_;
  std::optional<std::string> restored_;
  std::unique_ptr<detail::ExifStore> store_;
};

}  // namespace imaging

// A drawing surface over a bitmap the window layer owns. Coordinates are in the surface's logical
// pixels; a surface with a device pixel ratio above 1 is drawn at its full resolution.
class TGPGraphics {
 public:
  explicit TGPGraphics(QImage& surface);
  ~TGPGraphics();
  TGPGraphics(const TGPGraphics&) = delete;
  TGPGraphics& operator=(const TGPGraphics&) = delete;

  // Scales the whole picture into the rectangle with a smooth filter, clipped to the surface. The
  // whole picture is decoded however little of the rectangle lies on the surface: a JPEG at the
  // smallest DCT scale that covers the rectangle's size, any other format at its own size.
  imaging::Status DrawImage(TGPImage& image, int x, int y, int width, int height);

 private:
  QImage& surface_;
};
