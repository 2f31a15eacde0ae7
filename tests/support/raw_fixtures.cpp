// SPDX-License-Identifier: GPL-2.0-or-later
#include "raw_fixtures.h"

#include "files.h"
#include "tiff_builder.h"

namespace support {
namespace {

// Makes small raw files in memory out of a camera JPEG or a counting byte pattern. The RAF is laid
// by hand: the big-endian writers fill its header once each part's offset is known, and zero
// padding carries each part to its offset. The RW2 and ORF are given as callbacks that return IFD
// entries plus one strip, and BuildTiff turns them into bytes. It runs the callbacks twice, so the
// offsets they read from the layout are zero at first and real the second time.
void Be32(QByteArray& out, std::uint32_t value) {
  for (int i = 3; i >= 0; --i) {
    out.append(static_cast<char>((value >> (8 * i)) & 0xff));
  }
}

void Be16(QByteArray& out, std::uint16_t value) {
  out.append(static_cast<char>(value >> 8));
  out.append(static_cast<char>(value & 0xff));
}

// Drops an APP0 segment only where it comes straight after the two-byte start marker. The
// segment's length counts its own two bytes but not the marker, so a length of 16 keeps bytes 0
// and 1 and goes on from byte 20.
QByteArray WithoutJfif(const QByteArray& jpeg) {
  if (jpeg.size() > 6 && static_cast<std::uint8_t>(jpeg[3]) == 0xe0) {
    const int length = static_cast<std::uint8_t>(jpeg[4]) << 8 | static_cast<std::uint8_t>(jpeg[5]);
    return jpeg.left(2) + jpeg.mid(4 + length);
  }
  return jpeg;
}

// Exiftool tells an RW2 from an older Panasonic raw by these 16 bytes after the header.
const QByteArray kRw2Signature("\x88\xe7\x74\xd8\xf8\x25\x1d\x4d\x94\x7a\x6e\x77\x82\x2b\x5d\x6a",
                               16);

}  // namespace

QByteArray MakeRaf(const QByteArray& cameraJpeg, int room) {
  const QByteArray jpeg = WithoutJfif(cameraJpeg);
  // The fixed part must come to 84 bytes (28 + 32 + 4 + 20), so that the first offset written
  // below lands at kRafJpegOffset.
  QByteArray header("FUJIFILMCCD-RAW 0201FF383501", 28);
  header += QByteArray("FinePix E500").leftJustified(32, '\0');
  header += QByteArray("0100") + QByteArray(20, '\0');
  // Two records: the raw image's full size and its size, height then width.
  QByteArray cfaHeader;
  Be32(cfaHeader, 2);
  for (const std::uint16_t tag : {0x100, 0x121}) {
    Be16(cfaHeader, tag);
    // Each record is a tag, the byte length of its data (4), then the two 16-bit numbers.
    Be16(cfaHeader, 4);
    Be16(cfaHeader, 32);
    Be16(cfaHeader, 64);
  }
  QByteArray cfa;
  for (int i = 0; i < 8192; ++i) {
    cfa.append(static_cast<char>(i * 7));
  }
  const auto jpegAt = static_cast<std::uint32_t>(kRafHeaderSize);
  // Rounded up to a multiple of 4, and the CFA data to one of 16. With a JPEG of 1001 bytes and a
  // room of 10, the CFA header goes to 1160 and, being 20 bytes long, puts the data at 1184.
  const auto cfaHeaderAt = static_cast<std::uint32_t>((jpegAt + jpeg.size() + room + 3) / 4 * 4);
  const auto cfaAt = static_cast<std::uint32_t>((cfaHeaderAt + cfaHeader.size() + 15) / 16 * 16);
  for (const std::uint32_t field : {jpegAt, static_cast<std::uint32_t>(jpeg.size()), cfaHeaderAt,
                                    static_cast<std::uint32_t>(cfaHeader.size()), cfaAt,
                                    static_cast<std::uint32_t>(cfa.size())}) {
    Be32(header, field);
  }
  // The six fields end at byte 108; zeros fill the header up to the JPEG. The later paddings also
  // supply the `room` bytes.
  QByteArray file = header.leftJustified(kRafHeaderSize, '\0') + jpeg;
  file = file.leftJustified(cfaHeaderAt, '\0') + cfaHeader;
  return file.leftJustified(cfaAt, '\0') + cfa;
}

QByteArray MakeRw2(const QByteArray& jpeg, const char* dateTaken) {
  QByteArray strip;
  // The sensor's area has the JpgFromRaw's shape (100 x 75), as a camera's has.
  for (int i = 0; i < 100 * 75 * 2; ++i) {
    strip.append(static_cast<char>(i * 3));
  }
  const auto pointer = [](std::uint16_t tag, std::uint32_t at) { return Long(tag, {at}); };
  const std::vector<IfdSpec> ifds = {
      {[&](const TiffLayout& layout) {
        // Blob 0 is the strip, IFD 1 the Exif and IFD 2 the GPS. Those two are not chained, so the
        // pointer entries are the only way to them.
        return std::vector<IfdEntry>{
            UndefinedEntry(0x0001, "0200"),  // PanasonicRawVersion
            Short(0x0002, {100}),            // the sensor's width and height
            Short(0x0003, {75}),
            Short(0x0004, {0}),  // its borders: top, left, bottom, right
            Short(0x0005, {0}),
            Short(0x0006, {75}),
            Short(0x0007, {100}),
            Short(0x0017, {100}),          // ISO
            UndefinedEntry(0x002e, jpeg),  // JpgFromRaw
            AsciiEntry(tag::kMake, "Panasonic"),
            AsciiEntry(tag::kModel, "DMC-FZ30"),
            Long(tag::kStripOffsets, {layout.blobs.empty() ? 0u : layout.blobs[0]}),
            Short(tag::kOrientation, {1}),
            Short(tag::kRowsPerStrip, {75}),
            Long(tag::kStripByteCounts, {static_cast<std::uint32_t>(strip.size())}),
            Long(0x0118, {layout.blobs.empty() ? 0u : layout.blobs[0]}),  // RawDataOffset
            AsciiEntry(0x0132, "2008:07:31 16:39:24"),
            pointer(0x8769, layout.ifds.size() > 1 ? layout.ifds[1] : 0),
            pointer(0x8825, layout.ifds.size() > 2 ? layout.ifds[2] : 0)};
      }},
      {[dateTaken](const TiffLayout&) {
        // `dateTaken` sets DateTimeOriginal (0x9003) alone; 0x9004 keeps its fixed date.
        return std::vector<IfdEntry>{RationalEntry(0x829a, 10, 300), AsciiEntry(0x9003, dateTaken),
                                     AsciiEntry(0x9004, "2008:07:16 11:33:20")};
      }},
      {[](const TiffLayout&) {
        // The latitude is degrees, minutes and seconds as fractions: 35/1, 30/1, 0/1, which is
        // 35.5 north.
        return std::vector<IfdEntry>{Bytes(0x0000, {2, 3, 0, 0}), AsciiEntry(0x0001, "N"),
                                     Rationals(0x0002, {35, 1, 30, 1, 0, 1})};
      }},
  };
  // The 16 signature bytes follow the 8-byte header, so IFD0 starts at 24.
  return BuildTiff(ifds, {strip}, 0x55, kRw2Signature).bytes;
}

QByteArray MakeOrf(std::uint16_t magic) {
  // 64 bytes, one for each pixel of the 8 x 8 image, since StripImage gives photometric 1 a single
  // 8-bit sample.
  QByteArray strip;
  for (int i = 0; i < 64; ++i) {
    strip.append(static_cast<char>(i * 4));
  }
  const std::vector<IfdSpec> ifds = {
      {[](const TiffLayout& layout) {
        std::vector<IfdEntry> entries = StripImage(layout, 0, 8, 8, 1, 1, 0);
        entries.push_back(AsciiEntry(tag::kMake, "OLYMPUS IMAGING CORP."));
        entries.push_back(AsciiEntry(tag::kModel, "E-M5"));
        entries.push_back(Long(0x8769, {layout.ifds.size() > 1 ? layout.ifds[1] : 0}));
        entries.push_back(Long(0x8825, {layout.ifds.size() > 2 ? layout.ifds[2] : 0}));
        return entries;
      }},
      {[](const TiffLayout&) {
        return std::vector<IfdEntry>{RationalEntry(0x829a, 1, 160),
                                     AsciiEntry(0x9003, "2012:05:30 15:56:01")};
      }},
      {[](const TiffLayout&) {
        return std::vector<IfdEntry>{Bytes(0x0000, {2, 3, 0, 0}), AsciiEntry(0x0001, "N"),
                                     Rationals(0x0002, {35, 1, 30, 1, 0, 1})};
      }},
  };
  return BuildTiff(ifds, {strip}, magic).bytes;
}

QByteArray SampleRaf() {
  return MakeRaf(ReadFile(Sample("Fujifilm_FinePix_E500.jpg")), 4096);
}

QByteArray SampleRw2() {
  return MakeRw2(ReadFile(Sample("Panasonic_DMC-FZ30.jpg")));
}

// Works on its own copy, so the caller's array stays as it was. Bytes that would fall past the end
// are dropped rather than added; `at` must not be negative.
QByteArray WithBigEndian32(QByteArray bytes, int at, std::uint32_t value) {
  for (int i = 0; i < 4 && at + i < bytes.size(); ++i) {
    bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
  }
  return bytes;
}

}  // namespace support
