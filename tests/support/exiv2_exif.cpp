// SPDX-License-Identifier: GPL-2.0-or-later
#include "exiv2_exif.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

#include <memory>

namespace support {

namespace {
// The image comes from Exiv2 in its own deprecated pointer type; release() hands ownership over,
// so it is freed once. Both callers keep `bytes` alive for as long as they use the image.
std::unique_ptr<Exiv2::Image> OpenExiv2(const QByteArray& bytes) {
  Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(
      reinterpret_cast<const Exiv2::byte*>(bytes.constData()), static_cast<long>(bytes.size()));
  return std::unique_ptr<Exiv2::Image>(image.release());
}
}  // namespace

QByteArray WithExif(const QByteArray& jpeg, const std::vector<ExifEntry>& entries, bool bigEndian) {
  auto image = OpenExiv2(jpeg);
  image->readMetadata();
  // A copy of what the JPEG already holds, so its own entries stay. add() does not look for
  // duplicates: a key already there ends up twice.
  Exiv2::ExifData exif = image->exifData();
  for (const ExifEntry& entry : entries) {
    // The type decides how the text is parsed: with type 5, "1/125" is read as one unsigned
    // rational.
    Exiv2::Value::AutoPtr value = Exiv2::Value::create(static_cast<Exiv2::TypeId>(entry.type));
    value->read(entry.text);
    exif.add(Exiv2::ExifKey(entry.key), value.get());
  }
  // Set before writeMetadata(), which encodes the values in this order.
  image->setByteOrder(bigEndian ? Exiv2::bigEndian : Exiv2::littleEndian);
  image->setExifData(exif);
  image->writeMetadata();
  // The written JPEG lies in the image's own memory, not in `jpeg`, and is read from there as a
  // whole.
  Exiv2::BasicIo& io = image->io();
  io.open();
  Exiv2::DataBuf buf = io.read(io.size());
  io.close();
  return QByteArray(reinterpret_cast<const char*>(buf.pData_), buf.size_);
}

std::vector<ReadBack> ExifOf(const QByteArray& encoded) {
  auto image = OpenExiv2(encoded);
  image->readMetadata();
  std::vector<ReadBack> entries;
  for (const Exiv2::Exifdatum& datum : image->exifData()) {
    entries.push_back({datum.key(), static_cast<int>(datum.typeId()), datum.toString()});
  }
  return entries;
}

// Reads all the metadata anew on each call and gives the first entry when a key occurs twice;
// nullopt when it is absent.
std::optional<ReadBack> ExifEntryOf(const QByteArray& encoded, const std::string& key) {
  for (ReadBack& entry : ExifOf(encoded)) {
    if (entry.key == key) {
      return entry;
    }
  }
  return std::nullopt;
}

}  // namespace support

#pragma GCC diagnostic pop
