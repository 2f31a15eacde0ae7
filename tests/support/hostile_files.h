// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Hostile and odd pictures, made in memory: malformed Exif, loops between IFDs, an Exif segment at
// its size limit, data after the end of a JPEG, a PNG whose eXIf comes late, a GIF without frames
// and headers that claim far more pixels than anyone should decode. Only Qt and zlib are used, so
// a fuzz seed corpus can be written from the same functions.

#include <QByteArray>
#include <QIODevice>
#include <QRgb>
#include <cstdint>
#include <span>

#include <string>
#include <vector>

namespace support {

// One IFD entry; `value` holds the value bytes in little-endian order, `count` the number of
// components (for ASCII, the bytes including the terminating NUL).
struct IfdEntry {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  QByteArray value;
};

IfdEntry AsciiEntry(std::uint16_t tag, const QByteArray& text);  // adds the NUL
IfdEntry RationalEntry(std::uint16_t tag, std::uint32_t numerator, std::uint32_t denominator);
IfdEntry UndefinedEntry(std::uint16_t tag, const QByteArray& bytes);

// A well-formed little-endian TIFF block: IFD0, then (when `exifIfd` is not empty) the Exif IFD,
// its pointer added to IFD0. Entries are sorted by tag.
QByteArray Tiff(std::vector<IfdEntry> ifd0, std::vector<IfdEntry> exifIfd = {});

// The four properties the program edits, with recognisable values.
struct FourProperties {
  QByteArray make = "HostileMake";
  QByteArray model = "HostileModel";
  QByteArray dateTimeOriginal = "2024:02:29 23:59:59";
  std::uint32_t exposureNumerator = 1;
  std::uint32_t exposureDenominator = 250;
};
QByteArray TiffWithFourProperties(const FourProperties& properties = {});

// A small JPEG made by Qt (47 x 33, a gradient) without Exif.
QByteArray PlainJpeg();
// `jpeg` with an APP1 Exif segment holding `tiff` after SOI (and after JFIF's APP0, if present).
QByteArray WithExifSegmentAfterJfif(const QByteArray& jpeg, const QByteArray& tiff);
// The same segment right after SOI, before any other.
QByteArray WithExifSegment(const QByteArray& jpeg, const QByteArray& tiff);
// A TIFF header whose IFD0 lies far past its end: Exiv2 refuses the whole Exif.
QByteArray UnreadableTiff();

// Hand-made bytes: PNG's chunk checksum, big-endian numbers.
std::uint32_t Crc32(const QByteArray& bytes);
void AppendBigEndian(QByteArray& out, std::uint32_t value);
// `png` with a chunk of that type put in right before its first IDAT.
QByteArray WithChunkBeforeIdat(const QByteArray& png, const char* type, const QByteArray& data);

// Exif entries whose counts and offsets point past the end of the segment: a count near 2^31, a
// value that starts inside and runs out, an IFD claiming thousands of entries, a count whose byte
// size overflows 32 bits, a next-IFD offset beyond the end.
QByteArray JpegWithExifBeyondSegment();

enum class IfdLoop {
  NextIfdBackToIfd0,      // IFD0 -> IFD1 -> IFD0 -> ...
  Ifd0ExifPointerToIfd0,  // IFD0's Exif IFD pointer names IFD0 itself
  ExifIfdPointsToItself,  // the Exif IFD carries an Exif IFD pointer to its own offset
};
QByteArray JpegWithIfdLoop(IfdLoop loop);

// A JPEG whose APP1 Exif segment has exactly `segmentLength` as its length field (the field
// counts itself, so 65,535 is the most a segment can hold); a UserComment fills it up. The four
// properties are the defaults of FourProperties.
QByteArray JpegWithExifSegmentOfLength(int segmentLength);
// The comment that fills that segment: its tag, to tell it from the four properties.
inline constexpr std::uint16_t kFillerTag = 0x9286;  // UserComment

// A JPEG with the four properties and `trailer` after EOI, as phones append a video.
QByteArray JpegWithTrailer(const QByteArray& trailer);
// `size` bytes that look like an MP4 file: an ftyp box, then pseudo-random bytes (a fixed seed)
// that include 0xFF marker-like pairs.
QByteArray VideoTrailer(int size);

// A PNG by Qt (47 x 33) with an eXIf chunk holding the four properties after its IDAT chunks.
QByteArray PngWithExifAfterIdat();
// The same chunk before IDAT, as PNG writers are asked to put it.
QByteArray PngWithExifBeforeIdat();

// Header, logical screen descriptor (47 x 33), a global colour table, trailer: no image at all.
QByteArray GifWithoutFrames();

// A GIF whose logical screen is `width` x `height`, holding one 1 x 1 frame: decoders that paint
// frames onto the screen allocate all of it.
QByteArray GifClaiming(std::uint16_t width, std::uint16_t height);

// PlainJpeg with its frame header (SOF0) claiming `width` x `height`; the scan stays 47 x 33.
QByteArray JpegClaiming(std::uint16_t width, std::uint16_t height);

// A 24-bit BMP whose header claims `width` x `height`, followed by 16 bytes of pixels: a whole
// 2 x 2 picture, or the first few pixels of a larger claim.
QByteArray BmpClaiming(std::uint32_t width, std::uint32_t height);

// An RGB PNG whose IHDR claims `width` x `height`, with `rows` real rows of zeros in its IDAT (so
// a decoder that starts anyway touches memory) and no more.
QByteArray PngClaiming(std::uint32_t width, std::uint32_t height, std::uint32_t rows);

// Writes an 8-bit RGB PNG of horizontal bands, one per colour, row by row: memory stays at a few
// rows whatever the size. Its first `noiseRows` rows are noise, which compresses as badly as a
// photo does. False when the device refused a write.
bool WriteBandedPng(QIODevice& out, std::uint32_t width, std::uint32_t height,
                    std::span<const QRgb> bandColours, std::uint32_t noiseRows = 0);

// Files built to make an open hang or take gigabytes. Each is small on disk; what it costs is in
// what its headers make a decoder do.

// A grayscale progressive JPEG of `width` x `height`: a DC scan coding every block as zero, then
// `acScans` first AC scans of one entropy-coded byte each. The byte codes the first 8 blocks as
// empty and libjpeg-turbo reads the rest as empty too, but still passes over every block of the
// frame for each scan.
QByteArray ProgressiveScanBomb(std::uint16_t width, std::uint16_t height, int acScans);

// A 47 x 33 PNG with the four properties in eXIf and an iTXt XMP packet of `properties` simple
// properties (about 24 bytes each), all in one rdf:Description.
QByteArray PngWithXmpPacket(int properties);

// An OS/2 BMP of 38 bytes: the file header, a 12-byte BITMAPCOREHEADER claiming `width` x
// `height` at 24 bits, and 12 bytes of pixels.
QByteArray Os2BmpClaiming(std::uint16_t width, std::uint16_t height);

// A 16-bit RGBA PNG whose first row is a gradient and every other row repeats the one above, so
// that deflate shrinks it about a thousand times; written row by row with zlib, memory stays at a
// row. False when the device refused a write.
bool Write16BitPng(QIODevice& out, std::uint32_t width, std::uint32_t height);
QByteArray Png16Bit(std::uint32_t width, std::uint32_t height);

// A progressive JPEG of headers only: SOF2 claiming `width` x `height` in three components
// (4:2:0), its tables and the DC scan's header, then EOI where the scan's data should be.
QByteArray ProgressiveJpegHeadersOnly(std::uint16_t width, std::uint16_t height);

// A 320 x 240 picture in `format` ("bmp" and "png" written by Qt, "gif" by hand as Qt writes
// none), whole, or cut in the middle of its pixel data.
QByteArray WholePicture(const char* format);
QByteArray PictureCutMidPixels(const char* format);

// A GIF of `width` x `height` in 256 grey levels, LZW-coded with a clear code every 128 pixels so
// that every code stays 9 bits wide.
QByteArray GifOf(std::uint16_t width, std::uint16_t height);

// PlainJpeg with `count` copies of its first DHT segment in front of it.
QByteArray JpegWithDhtFlood(int count);
// PlainJpeg with `count` restart markers (RST0 to RST7 in turn) between its scan's data and EOI;
// it sets no restart interval.
QByteArray JpegWithRestartFlood(int count);

// A 16 x 16 progressive JPEG (341 bytes) whose DC refinement scan names its components 1, 3, 2:
// libjpeg-turbo refuses it in SOS. The other one is the same file with that scan's components
// in the frame's order, which libjpeg-turbo reads.
QByteArray JpegWithScanOutOfFrameOrder();
QByteArray JpegWithScanInFrameOrder();

// Every small hostile file by a name fit for a file name, for seed corpora and table tests.
struct NamedFile {
  std::string name;
  QByteArray bytes;
};
std::vector<NamedFile> SmallHostileFiles();

}  // namespace support
