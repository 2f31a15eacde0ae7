#pragma once
// The picture's Exif items, held by Exiv2 behind this interface. exif_store.cpp is the only file
// of the program that sees an Exiv2 type: it catches Exiv2's exceptions and turns them, and the
// log messages Exiv2 emitted meanwhile, into a status.

#include <QByteArray>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "imaging/encoded.h"
#include "imaging/status.h"
#include "photo/property_item.h"

namespace imaging::detail {

// Routes Exiv2's log into our logging category and starts its XMP toolkit; the session calls it.
void StartExiv2();
void StopExiv2();

class ExifStore {
 public:
  ExifStore();
  ~ExifStore();
  ExifStore(ExifStore&&) noexcept;
  ExifStore& operator=(ExifStore&&) noexcept;

  // Reads the Exif of an encoded picture (JPEG, PNG; formats Exiv2 has no Exif for give none).
  static Status Read(const QByteArray& encoded, ExifStore& out);

  // The item in the tag's home IFD (ExposureTime's is the Exif IFD, Make's IFD0), else the first
  // of IFD0, the Exif IFD and the GPS IFD that has the tag.
  std::optional<OwnedPropertyItem> Find(std::uint32_t tag) const;
  // Writes into the tag's home IFD and removes the tag's copies in the others, and sets its XMP
  // and IPTC copies. How GPS tag numbers are told apart: SameNumbering in exif_store.cpp.
  Status Set(const PropertyItem& item);
  // Removes the item that Find shows, its copies in other IFDs, and its XMP and IPTC copies.
  Status Remove(std::uint32_t tag);
  std::vector<std::uint32_t> Tags() const;
  bool Empty() const;
  // Exif Orientation 1 to 8; 1 when absent or out of range.
  int Orientation() const;

  // Replaces the Exif of the JPEG `jpeg` by these items and keeps its other segments and its
  // compressed data, which `out` shares from the first SOS marker on. `originalMake` is the Make
  // the picture came with (null: none): it decides how the maker note is checked. The result is
  // read back and compared.
  Status WriteInto(const QByteArray& jpeg, const OwnedPropertyItem* originalMake,
                   Encoded& out) const;

  struct Data;

 private:
  std::unique_ptr<Data> data_;
};

}  // namespace imaging::detail
