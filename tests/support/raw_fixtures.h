// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Raws whose Exif lies in a JPEG they carry, made from a camera's JPEG by their public layouts:
// a Fujifilm RAF (its header, the JPEG, a CFA header of records, CFA data) and a Panasonic RW2
// (a TIFF structure of magic 0x55 with the maker's IFD0 tags, a strip, and the JPEG whole as
// IFD0's JpgFromRaw, whose Exif is a second copy of the file's).

#include <QByteArray>
#include <cstdint>

namespace support {

// The RAF's header fields, for tests that spoil them.
inline constexpr int kRafJpegOffset = 84;  // then the JPEG's length, the CFA header's offset and
                                           // length, the CFA data's offset and length
inline constexpr int kRafHeaderSize = 148;

// `jpeg` without its JFIF segment (a camera's RAF starts its JPEG with the Exif), then `room`
// zero bytes before the CFA header.
QByteArray MakeRaf(const QByteArray& jpeg, int room);

// An Olympus ORF-like raw, little-endian, of magic "RO" (0x4f52) or "SR" (0x5352): IFD0 an 8 x 8
// strip with the camera's Make and Model, an Exif IFD with the date and exposure, a GPS IFD.
QByteArray MakeOrf(std::uint16_t magic);

// The camera samples made into each: the Fujifilm FinePix E500's with 4 KB of room, the
// Panasonic DMC-FZ30's.
QByteArray SampleRaf();
QByteArray SampleRw2();

// `bytes` with a big-endian field set, for a RAF header that lies.
QByteArray WithBigEndian32(QByteArray bytes, int at, std::uint32_t value);

// Around the Panasonic DMC-FZ30 sample: IFD0, Exif and GPS entries holding what the JPEG's copy
// holds, so that the two read alike until an edit.
// `dateTaken` in place of the copy's DateTimeOriginal makes the two copies differ.
QByteArray MakeRw2(const QByteArray& fz30Jpeg, const char* dateTaken = "2008:07:16 11:33:20");

}  // namespace support
