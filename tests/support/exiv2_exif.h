#pragma once
// Pictures made in the tests: Qt writes the pixels, Exiv2 the Exif, and a few bytes are laid out
// by hand where a fault needs them.

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files.h"
#include "imaging/imaging.h"
#include "jpeg_walk.h"
#include "memory_stream.h"
#include "pictures.h"
#include "platform/stream.h"
#include "property_items.h"

namespace fixtures {

using support::MemoryStream;

// Four quadrants of distinct colours over a gradient, so that turns and flips show.
QImage Pattern(int width, int height, QImage::Format format = QImage::Format_RGB32);
using support::Encode;

struct ExifEntry {
  std::string key;   // Exiv2's key, "Exif.Image.Make"
  int type;          // TIFF type code
  std::string text;  // Exiv2's text form of the value, "Canon", "1/125", "6"
};
// The JPEG with these Exif items, written by Exiv2 in the byte order given.
QByteArray WithExif(const QByteArray& jpeg, const std::vector<ExifEntry>& entries,
                    bool bigEndian = false);
// Exif entries as Exiv2 reads them back: key -> (type, text).
struct ReadBack {
  std::string key;
  int type;
  std::string text;
};
std::vector<ReadBack> ExifOf(const QByteArray& encoded);
std::optional<ReadBack> ExifEntryOf(const QByteArray& encoded, const std::string& key);

// Hand-made bytes: PNG's chunk checksum, big-endian numbers.
std::uint32_t Crc32(const QByteArray& bytes);
void AppendBigEndian(QByteArray& out, std::uint32_t value);
// `jpeg` with an APP1 Exif segment holding `tiff` right after SOI.
QByteArray WithExifSegment(const QByteArray& jpeg, const QByteArray& tiff);
// `png` with a chunk of that type put in right before its first IDAT.
QByteArray WithChunkBeforeIdat(const QByteArray& png, const char* type, const QByteArray& data);
// A TIFF header whose IFD0 lies far past its end: Exiv2 refuses the whole Exif.
QByteArray UnreadableTiff();

// The compressed data: from the first SOS marker to the end of the file.
using support::ScanData;

std::unique_ptr<TGPBitmap> Open(const QByteArray& bytes);
// Save to a memory stream with the JPEG encoder.
imaging::Status SaveToBytes(TGPImage& picture, QByteArray& out);
inline CLSID JpegClsid() {
  return support::JpegEncoder();
}

inline std::optional<OwnedPropertyItem> Item(TGPImage& picture, std::uint32_t tag) {
  return support::ItemOf(picture, tag);
}
inline OwnedPropertyItem Ascii(std::uint32_t tag, const std::string& text) {  // NUL counted
  return support::AsciiItem(tag, text);
}
using support::RationalItem;

using support::ReadFile;
// Fails the test when the file cannot be written.
void WriteFile(const QString& path, const QByteArray& bytes);
QString Sample(const char* name);

// exiftool -j -n on the file; empty when exiftool is not installed.
QJsonObject Exiftool(const QString& path);
bool HaveExiftool();

}  // namespace fixtures
