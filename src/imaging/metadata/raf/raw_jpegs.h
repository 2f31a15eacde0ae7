// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The raws whose Exif lies in a JPEG they carry: a Fujifilm RAF's only Exif, in the JPEG its
// header locates, and a Panasonic RW2's second copy, in the JPEG of IFD0's JpgFromRaw entry. Each
// JPEG's head is rewritten as a JPEG file's is, its compressed data copied; the check reads the
// written JPEG back as it reads a JPEG file, and compares what lies around it.

#include "imaging/metadata/exif_internal.h"
#include "imaging/metadata/raf/raf_file.h"

namespace imaging::detail {

inline constexpr std::uint16_t kJpgFromRawTag = 0x002e;

// A Panasonic RW2 (magic 0x55): one TIFF structure, whose IFD0 Exiv2 reads as the maker's own
// tags with the JPEG's Exif merged in. Read as the plain TIFF it is (the magic made 42), IFD0 is
// IFD0 and each copy stays in its own place.
bool IsRw2(std::span<const std::uint8_t> file);
QByteArray AsPlainTiff(QByteArrayView rw2);

// The RAF's embedded JPEG; throws with the reason when its header cannot be followed.
QByteArray RafJpeg(QByteArrayView raf);

// The RAF with `data`'s edits made on its JPEG's head, within the room the layout leaves.
Status RewriteRaf(const QByteArray& file, const ExifStoreData& data, HeadRewrite& rewrite,
                  std::vector<std::uint8_t>& out);
// The written RAF: its header but for the JPEG's length, the CFA header and data, and the JPEG's
// compressed data byte for byte; the JPEG's metadata as CheckWritten reads a JPEG's.
Status CheckWrittenRaf(const ExifStoreData& data, const QByteArray& source, QByteArrayView written,
                       const HeadRewrite& rewrite, bool makeOrModelChanged);

// The edit of IFD0's JpgFromRaw that carries `edits` into the JPEG's Exif, appended to `edits`:
// every entry the copy has follows its edit, none is added. A copy that held another value than
// the file's is refused: which one a shift or a set would follow is not known.
Status EditJpgFromRaw(std::span<const std::uint8_t> file, const Exiv2::ExifData& fileExif,
                      std::vector<metadata::TiffEntryEdit>& edits);
// The written JpgFromRaw: its compressed data as it was, its metadata as the edits leave it.
Status CheckJpgFromRaw(std::span<const std::uint8_t> source, std::span<const std::uint8_t> written,
                       const Exiv2::ExifData& fileExif,
                       const std::vector<metadata::TiffEntryEdit>& edits, bool makeOrModelChanged);

}  // namespace imaging::detail
