// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/metadata/raf/raw_jpegs.h"

#include <algorithm>
#include <stdexcept>

namespace imaging::detail {
namespace {

using metadata::TiffEntryEdit;
using metadata::TiffIfd;
using metadata::TiffLayout;

// Edits the JPEG embedded in a raw file and checks the result, for RAF files and for the
// JpgFromRaw entry of TIFF-based ones. Both paths take the JPEG out, let RewriteJpeg make a new
// head, and join that to the unchanged compressed data. The RAF path places the result back in the
// file, while the other appends it to the list of TIFF edits. The checks find the written head by
// matching that compressed data from the end, then pass it to CheckWritten. EditJpgFromRaw has to
// run after the other edits are listed, since CopyEdits derives the copy's edits from them.
constexpr std::uint16_t kIptcNaaTag = 0x83bb;
constexpr std::uint16_t kPhotoshopTag = 0x8649;

// The caller picks the code: EncodeFailed while writing, VerifyFailed while checking.
Status Refused(StatusCode code, const std::string& reason) {
  return Failure(code, Problem::ContainerDamaged, reason,
                 "the file's metadata cannot be edited: " + reason);
}

Status Differs(const std::string& what) {
  return Failure(StatusCode::VerifyFailed, Problem::ContainerDamaged, what,
                 "the written file differs: " + what);
}

QByteArray Copy(std::span<const std::uint8_t> bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<qsizetype>(bytes.size()));
}

// The four-iterator form also compares lengths, so ranges of different sizes are unequal and not
// read past their ends.
bool Same(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// The JPEG `source`'s edited form `written`: a head, then the source's compressed data unchanged.
// The head, or none when the tail differs.
std::optional<QByteArray> WrittenHead(QByteArrayView source, qsizetype scanFrom,
                                      QByteArrayView written) {
  // The head's length follows from the tail's: a 1000-byte source scanned from 300 has a 700-byte
  // tail, so a written JPEG of 1050 bytes has a 350-byte head.
  const qsizetype tail = source.size() - scanFrom;
  if (written.size() < tail || written.sliced(written.size() - tail) != source.sliced(scanFrom)) {
    return std::nullopt;
  }
  return written.first(written.size() - tail).toByteArray();
}

// Returns the first match, pointing into exif, so the pointer holds just as long as that
// collection is alive and unchanged.
const Exiv2::Exifdatum* FindIn(const Exiv2::ExifData& exif, TiffIfd ifd, std::uint16_t tag) {
  for (const Exiv2::Exifdatum& datum : exif) {
    if (datum.tag() == tag && TiffIfdOf(datum.ifdId()) == ifd) {
      return &datum;
    }
  }
  return nullptr;
}

// The copy's data: the JPEG's own metadata, and the edits that reach entries it has.
Status CopyEdits(const QByteArray& jpeg, const Exiv2::ExifData& fileExif,
                 const std::vector<TiffEntryEdit>& edits, ExifStoreData& copy) {
  // Assigns the Metadata base alone; the copy's original values and edits are filled in below.
  static_cast<Metadata&>(copy) = ReadMetadata(jpeg, std::nullopt);
  copy.originalExif = copy.exif;
  for (const TiffEntryEdit& edit : edits) {
    // The JPEG itself, and the packets and records that are no Exif entry's copy.
    if (edit.ifd == TiffIfd::Ifd0 &&
        (edit.tag == kJpgFromRawTag || edit.tag == metadata::kXmlPacketTag ||
         edit.tag == kIptcNaaTag || edit.tag == kPhotoshopTag)) {
      continue;
    }
    const Exiv2::Exifdatum* had = FindIn(copy.originalExif, edit.ifd, edit.tag);
    if (!had) {
      continue;  // a copy is edited where it is, never added
    }
    // A new value was worked out from the file's own entry, so it suits the copy when both held
    // the same type, count and bytes. If they differ the whole edit is refused, not just this
    // entry. An edit without a value skips the comparison.
    if (edit.value) {
      const Exiv2::Exifdatum* main = FindIn(fileExif, edit.ifd, edit.tag);
      if (!main || main->typeId() != had->typeId() || main->count() != had->count() ||
          LittleEndianBytes(*main) != LittleEndianBytes(*had)) {
        return Refused(StatusCode::EncodeFailed, "the JpgFromRaw's " + had->key() +
                                                     " is not the file's, which the edit reads");
      }
    }
    copy.exifEdits.push_back(edit);
  }
  return Status::Ok();
}

}  // namespace

bool IsRw2(std::span<const std::uint8_t> file) {
  return file.size() >= 4 && file[0] == 'I' && file[1] == 'I' && file[2] == 0x55 && file[3] == 0;
}

// Puts TIFF's usual 42 in place of RW2's 0x55 in the header. The length stays the same, so the
// offsets still hold. The input needs at least three bytes, which IsRw2 makes sure of.
QByteArray AsPlainTiff(QByteArrayView rw2) {
  QByteArray plain = rw2.toByteArray();
  plain[2] = 42;
  return plain;
}

QByteArray RafJpeg(QByteArrayView raf) {
  metadata::RafLayout layout;
  // Unlike the functions returning a Status, this one reports a bad layout by throwing.
  if (const auto read = metadata::ReadRafLayout(ByteSpan(raf), layout); !read.ok) {
    throw std::runtime_error(read.reason);
  }
  return raf
      .sliced(static_cast<qsizetype>(layout.jpeg.from), static_cast<qsizetype>(layout.jpeg.size))
      .toByteArray();
}

Status RewriteRaf(const QByteArray& file, const ExifStoreData& data, HeadRewrite& rewrite,
                  std::vector<std::uint8_t>& out) {
  const std::span<const std::uint8_t> bytes = ByteSpan(file);
  metadata::RafLayout layout;
  if (const auto read = metadata::ReadRafLayout(bytes, layout); !read.ok) {
    return Refused(StatusCode::EncodeFailed, read.reason);
  }
  // RewriteJpeg works on the JPEG alone, so positions in rewrite, such as scanFrom, count from the
  // JPEG's start and not the RAF's.
  const QByteArray jpeg = Copy(bytes.subspan(layout.jpeg.from, layout.jpeg.size));
  Encoded encoded;
  if (Status rewritten = RewriteJpeg(jpeg, data, rewrite, encoded); !rewritten.ok()) {
    return rewritten;
  }
  const QByteArray edited = encoded.head + encoded.Tail().toByteArray();
  // A JPEG that outgrows its room is refused here, and out is then left untouched.
  if (const auto placed = metadata::PlaceRafJpeg(bytes, layout, ByteSpan(edited), out);
      !placed.ok) {
    return Refused(StatusCode::EncodeFailed, placed.reason);
  }
  return Status::Ok();
}

Status CheckWrittenRaf(const ExifStoreData& data, const QByteArray& source, QByteArrayView written,
                       const HeadRewrite& rewrite, bool makeOrModelChanged) {
  const std::span<const std::uint8_t> before = ByteSpan(source);
  const std::span<const std::uint8_t> after = ByteSpan(written);
  metadata::RafLayout was;
  metadata::RafLayout now;
  // A source that cannot be read is refused as damaged, whereas the same failure in the written
  // file below counts as a difference.
  if (const auto read = metadata::ReadRafLayout(before, was); !read.ok) {
    return Refused(StatusCode::VerifyFailed, read.reason);
  }
  if (const auto read = metadata::ReadRafLayout(after, now); !read.ok) {
    return Differs("its RAF header cannot be followed: " + read.reason);
  }
  // These tests come before the byte comparisons because the ranges below are cut from both files
  // with the source's positions, and the written JPEG must end within the old room.
  if (after.size() != before.size() || now.jpeg.from != was.jpeg.from ||
      now.jpeg.size > was.roomEnd - was.jpeg.from) {
    return Differs("its embedded JPEG left the room it had");
  }
  // Every byte but the JPEG's room and its length field, the CFA header and data among them.
  const std::size_t lengthField = metadata::kRafJpegOffsetField + 4;
  // Three ranges are compared: up to the length field at 88, from 92 to the JPEG, and from the
  // room's end on. For a JPEG at 200 the middle one is 108 bytes. The layout puts the JPEG at 108
  // or later, so that subtraction cannot wrap.
  if (!Same(before.first(lengthField), after.first(lengthField)) ||
      !Same(before.subspan(lengthField + 4, was.jpeg.from - lengthField - 4),
            after.subspan(lengthField + 4, was.jpeg.from - lengthField - 4)) ||
      !Same(before.subspan(was.roomEnd), after.subspan(was.roomEnd))) {
    return Differs("bytes outside its embedded JPEG changed");
  }
  const std::size_t jpegEnd = now.jpeg.from + now.jpeg.size;
  // Measured to the source's room end, so bytes left over from a longer old JPEG are noticed.
  if (!std::all_of(after.begin() + static_cast<std::ptrdiff_t>(jpegEnd),
                   after.begin() + static_cast<std::ptrdiff_t>(was.roomEnd),
                   [](std::uint8_t byte) { return byte == 0; })) {
    return Differs("the room after its embedded JPEG is not zeroed");
  }
  const QByteArray jpeg = Copy(before.subspan(was.jpeg.from, was.jpeg.size));
  const auto head = WrittenHead(
      jpeg, rewrite.scanFrom,
      written.sliced(static_cast<qsizetype>(now.jpeg.from), static_cast<qsizetype>(now.jpeg.size)));
  if (!head) {
    return Differs("its embedded JPEG's compressed data changed");
  }
  // The head read back from the file replaces the one made in memory, so CheckWritten judges what
  // was really written.
  HeadRewrite read = rewrite;
  read.head = *head;
  return CheckWritten(data, jpeg, read, makeOrModelChanged);
}

Status EditJpgFromRaw(std::span<const std::uint8_t> file, const Exiv2::ExifData& fileExif,
                      std::vector<TiffEntryEdit>& edits) {
  const auto old = metadata::TiffEntryBytes(file, TiffIfd::Ifd0, kJpgFromRawTag, TiffLayout::File);
  const Exiv2::Exifdatum* entry = FindIn(fileExif, TiffIfd::Ifd0, kJpgFromRawTag);
  if (!old || !entry || old->size() < 2 || (*old)[0] != 0xff || (*old)[1] != 0xd8) {
    return Status::Ok();  // no JPEG there to carry a copy
  }
  // The new entry's count is the JPEG's length in bytes, which is right for one-byte types alone;
  // a two-byte type would make the count claim twice the data.
  if (metadata::TiffTypeSize(static_cast<std::uint16_t>(entry->typeId())) != 1) {
    return Refused(StatusCode::EncodeFailed,
                   "the JpgFromRaw is stored as type " + std::to_string(entry->typeId()));
  }
  const QByteArray jpeg = Copy(*old);
  ExifStoreData copy;
  if (Status found = CopyEdits(jpeg, fileExif, edits, copy); !found.ok()) {
    return found;
  }
  // Nothing in the copy is affected, so no edit is added and the entry keeps its bytes.
  if (copy.exifEdits.empty()) {
    return Status::Ok();
  }
  HeadRewrite rewrite;
  Encoded encoded;
  if (Status rewritten = RewriteJpeg(jpeg, copy, rewrite, encoded); !rewritten.ok()) {
    rewritten.detail = "the JpgFromRaw: " + rewritten.detail;
    return rewritten;
  }
  const QByteArray edited = encoded.head + encoded.Tail().toByteArray();
  // Appended last, once CopyEdits has gone through the list. The stored type is kept, and a
  // 5000-byte JPEG gets a count of 5000.
  edits.push_back({TiffIfd::Ifd0, kJpgFromRawTag,
                   metadata::TiffValue{static_cast<std::uint16_t>(entry->typeId()),
                                       static_cast<std::uint32_t>(edited.size()),
                                       std::vector<std::uint8_t>(edited.begin(), edited.end())}});
  return Status::Ok();
}

Status CheckJpgFromRaw(std::span<const std::uint8_t> source, std::span<const std::uint8_t> written,
                       const Exiv2::ExifData& fileExif, const std::vector<TiffEntryEdit>& edits,
                       bool makeOrModelChanged) {
  // EditJpgFromRaw adds such an edit when it has rewritten the JPEG, so its absence means there is
  // no new copy to check.
  const bool edited = std::any_of(edits.begin(), edits.end(), [](const TiffEntryEdit& edit) {
    return edit.ifd == TiffIfd::Ifd0 && edit.tag == kJpgFromRawTag;
  });
  const auto old =
      metadata::TiffEntryBytes(source, TiffIfd::Ifd0, kJpgFromRawTag, TiffLayout::File);
  if (!edited || !old) {
    return Status::Ok();  // the entry's bytes were compared with IFD0's
  }
  const auto now =
      metadata::TiffEntryBytes(written, TiffIfd::Ifd0, kJpgFromRawTag, TiffLayout::File);
  if (!now) {
    return Differs("its JpgFromRaw is gone");
  }
  const QByteArray jpeg = Copy(*old);
  ExifStoreData copy;
  if (Status found = CopyEdits(jpeg, fileExif, edits, copy); !found.ok()) {
    // CopyEdits reports its refusals as EncodeFailed; at this stage they count as a failed check.
    found.code = StatusCode::VerifyFailed;
    return found;
  }
  HeadRewrite rewrite;
  Encoded encoded;
  // The rewrite is repeated from the source because the first one's HeadRewrite was not kept; it
  // supplies scanFrom and the rest of what CheckWritten needs.
  if (Status rewritten = RewriteJpeg(jpeg, copy, rewrite, encoded); !rewritten.ok()) {
    rewritten.code = StatusCode::VerifyFailed;
    return rewritten;
  }
  const auto head = WrittenHead(jpeg, rewrite.scanFrom,
                                QByteArrayView(reinterpret_cast<const char*>(now->data()),
                                               static_cast<qsizetype>(now->size())));
  if (!head) {
    return Differs("its JpgFromRaw's compressed data changed");
  }
  // From here on the head is the one found in the written file, not the one just made again.
  rewrite.head = *head;
  Status checked = CheckWritten(copy, jpeg, rewrite, makeOrModelChanged);
  if (!checked.ok()) {
    checked.detail = "the JpgFromRaw: " + checked.detail;
  }
  return checked;
}

}  // namespace imaging::detail
