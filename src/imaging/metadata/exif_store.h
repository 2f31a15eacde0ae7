// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The picture's Exif items, held by Exiv2 behind this interface. Only the exif_* files of this
// folder see an Exiv2 type (through exif_internal.h): they catch Exiv2's exceptions and turn them,
// and the log messages Exiv2 emitted meanwhile, into a status.

#include <QByteArray>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "imaging/encoded.h"
#include "imaging/metadata/left_copy.h"
#include "imaging/metadata/location_item.h"
#include "imaging/metadata/moved_copy.h"
#include "imaging/metadata/photo_container.h"
#include "imaging/status.h"
#include "photo/property_item.h"

namespace imaging::detail {

struct ExifStoreData;

// Routes Exiv2's log into our logging category and starts its XMP toolkit; the session calls it.
void StartExiv2();
void StopExiv2();

// Whether setting an Exif tag sets the XMP and IPTC copies of its property to the same value.
enum class PropertyCopies { FollowValue, LeaveAlone };

// Where the Exif block of a written JPEG starts from.
enum class ExifOrigin {
  Source,   // the JPEG's own block, edited in place
  Picture,  // made anew from the items (a picture encoded from PNG, BMP or GIF)
};

class ExifStore {
 public:
  ExifStore();
  ~ExifStore();
  ExifStore(ExifStore&&) noexcept;
  ExifStore& operator=(ExifStore&&) noexcept;

  // Reads the Exif of an encoded picture (JPEG, PNG; formats Exiv2 has no Exif for give none),
  // and its XMP and IPTC; a JPEG's extended XMP too, when its chunks can be put together.
  // `container` is the file's kind as its open told it (none for a JPEG or PNG), so that it is
  // not told again from the bytes.
  static Status Read(const QByteArray& encoded, ExifStore& out,
                     std::optional<metadata::PhotoContainer> container = std::nullopt);

  // The item in the tag's home IFD (ExposureTime's is the Exif IFD, Make's IFD0), else the first
  // of IFD0, the Exif IFD and the GPS IFD that has the tag.
  std::optional<OwnedPropertyItem> Find(std::uint32_t tag) const;
  // Writes into the tag's home IFD and removes the tag's copies in the others, and sets its XMP
  // and IPTC copies. How GPS tag numbers are told apart: SameNumbering in exif_store.cpp.
  Status Set(const PropertyItem& item, PropertyCopies copies = PropertyCopies::FollowValue);
  // Moves every XMP and IPTC copy of a date (of DateTimeOriginal, DateTimeDigitized and DateTime)
  // that the metadata holds by `seconds`, each from its own value and in its own form; whether
  // the Exif tag is there does not matter. A copy that is no date fails the whole move, which
  // then changes nothing.
  Status ShiftDateCopies(std::int64_t seconds, std::vector<MovedCopy>& moved);
  // The XMP copies that Set and ShiftDateCopies left as they were, in a packet Exiv2 cannot read,
  // while the other values changed.
  const std::vector<LeftCopy>& LeftCopies() const;
  // Removes the item that Find shows, its copies in other IFDs, and its XMP and IPTC copies.
  Status Remove(std::uint32_t tag);
  // Where the photo was taken, as far as the metadata tells it: every GPS IFD entry, and each XMP
  // GPS property of the Exif schemas (exif:GPS..., exifEX:GPS...) in the packet and its
  // extension. Place names a person typed (IPTC, photoshop:City) are no part of it. Fails, with
  // nothing found, when XMP beyond the limits was left unread: it may hold a location too.
  Status Location(std::vector<LocationItem>& items) const;
  // Takes all of that out: the GPS IFD whole, with its pointer in IFD0, and those XMP properties.
  // `removed` lists what went, as Location listed it. Fails, removing nothing, as Location does.
  Status RemoveLocation(std::vector<LocationItem>& removed);
  std::vector<std::uint32_t> Tags() const;
  bool Empty() const;
  // Exif Orientation 1 to 8; 1 when absent or out of range.
  int Orientation() const;

  // Writes the edits into the JPEG `jpeg`, whose other segments and compressed data stay as they
  // are (`out` shares the compressed data). The result is read back and compared.
  Status WriteInto(const QByteArray& jpeg, ExifOrigin origin, Encoded& out) const;
  // Writes the edits into a TIFF-based, HEIF or WebP file `file` in its own format, every byte
  // they do not reach kept; the result is read back and compared.
  Status WriteInPlace(metadata::PhotoContainer kind, const QByteArray& file,
                      std::vector<std::uint8_t>& out) const;

  // An XMP sidecar file's text, its packet alone: no Exif, no IPTC. XMP beyond the limits is
  // TooLarge and left unread.
  static Status ReadSidecar(const std::string& text, ExifStore& out);
  // A sidecar's XMP copies of the item's tag take its value where the packet has them, as a
  // photo's follow its Exif value; or they are taken out.
  Status SetSidecarCopies(const PropertyItem& item);
  Status RemoveSidecarCopies(std::uint32_t tag);
  // Every XMP property as key and shown value, sorted: what an edit changed is their difference.
  std::vector<std::pair<std::string, std::string>> XmpTexts() const;
  // The sidecar's own text `text` with the edits made on it, read back with Exiv2 and compared
  // with the model.
  Status WriteSidecar(const std::string& text, std::string& out) const;

  using Data = ExifStoreData;  // Exiv2's model and the edits: exif_internal.h

 private:
  std::unique_ptr<Data> data_;
};

}  // namespace imaging::detail
