// SPDX-License-Identifier: GPL-2.0-or-later
// Checking a written JPEG's metadata by reading it back with Exiv2, beside the source read the
// same way: every Exif entry, IFD by IFD and in order, must be what it was but for the edits
// (exif_check_entries.cpp); the maker note and the thumbnail keep their bytes; the segments the
// save did not mean to change are there byte for byte and in order; a moved trailer reads as it
// did; changed XMP (the extension too) and IPTC read back as the model holds them.

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/jpeg_markers.h"
#include "imaging/metadata/exif_check_parts.h"
#include "imaging/metadata/jpeg/jpeg_metadata_segments.h"
#include "imaging/metadata/jpeg/jpeg_trailers.h"

namespace imaging::detail {
namespace {

// Exiv2 reads a JPEG's metadata no further than the first scan; a little of it is enough.
constexpr qsizetype kScanBytesGiven = 4096;

// The segments that were to stay must be in the written head, byte for byte and in order.
Status CheckSegments(std::span<const std::uint8_t> written, const metadata::JpegHead& head,
                     const HeadRewrite& rewrite) {
  std::size_t kept = 0;
  for (const metadata::JpegSegment& segment : head.segments) {
    if (kept == rewrite.keptSegments.size()) {
      break;
    }
    const QByteArray& wanted = rewrite.keptSegments[kept];
    const QByteArrayView bytes(reinterpret_cast<const char*>(written.data() + segment.from),
                               static_cast<qsizetype>(segment.size));
    if (bytes == wanted) {
      ++kept;
    }
  }
  if (kept != rewrite.keptSegments.size()) {
    const QByteArray& lost = rewrite.keptSegments[kept];
    const auto code = static_cast<std::uint8_t>(lost.at(1));
    const std::string name = markers::IsApplication(code)
                                 ? "APP" + std::to_string(code - markers::kApp0)
                                 : "marker " + std::to_string(code);
    return Failure(StatusCode::VerifyFailed, Problem::SegmentChanged, name,
                   "the written head lost or changed a " + name + " segment");
  }
  return Status::Ok();
}

// The main packet as the model holds it, naming a rewritten extension by its new GUID.
std::vector<TextEntry> ExpectedXmp(const ExifStoreData& data, const HeadRewrite& rewrite) {
  std::vector<TextEntry> expected = Texts(data.xmp);
  if (!rewrite.extendedXmpGuid.empty()) {
    for (TextEntry& entry : expected) {
      if (std::get<0>(entry) == kHasExtendedXmpKey) {
        std::get<1>(entry) = rewrite.extendedXmpGuid;
      }
    }
    std::sort(expected.begin(), expected.end());
  }
  return expected;
}

// The written extension, found by the GUID the written main packet names and hashing to it,
// must read as the model's.
Status CheckExtendedXmp(const ExtendedXmp& expected, const QByteArray& written,
                        const Exiv2::XmpData& writtenMain) {
  std::string reason;
  const std::optional<ExtendedXmp> extended = ReadExtendedXmp(written, writtenMain, reason);
  if (!extended) {
    if (reason.empty()) {
      reason = "the written main XMP packet names no extension";
    }
    return Failure(StatusCode::VerifyFailed, Problem::XmpDamaged, reason,
                   "the written extended XMP cannot be read back: " + reason);
  }
  return TextDifference(Texts(expected.xmp), Texts(extended->xmp));
}

// The Exif block the written head holds; empty when it holds none.
std::span<const std::uint8_t> ExifBlockOf(std::span<const std::uint8_t> jpeg,
                                          const metadata::JpegHead& head) {
  for (const metadata::JpegSegment& segment : head.segments) {
    if (segment.kind == metadata::SegmentKind::Exif) {
      return metadata::SegmentBody(jpeg, segment);
    }
  }
  return {};
}
}  // namespace

namespace {

// The written JPEG's packet; empty unless it holds exactly one.
std::string WrittenPacket(const QByteArray& written, const metadata::JpegHead& head) {
  std::string packet;
  int packets = 0;
  for (const metadata::JpegSegment& segment : head.segments) {
    if (segment.kind == metadata::SegmentKind::Xmp && ++packets == 1) {
      const std::span<const std::uint8_t> body = metadata::SegmentBody(ByteSpan(written), segment);
      packet.assign(reinterpret_cast<const char*>(body.data()), body.size());
    }
  }
  return packets == 1 ? packet : std::string();
}

}  // namespace

Status CheckWritten(const ExifStoreData& data, const QByteArray& jpeg, const HeadRewrite& rewrite,
                    bool makeOrModelChanged) {
  return StatusFromExiv2Errors(
      StatusCode::VerifyFailed, "checking the written metadata", [&]() -> Status {
        const QByteArrayView scan =
            QByteArrayView(jpeg)
                .sliced(rewrite.scanFrom)
                .first(std::min(jpeg.size() - rewrite.scanFrom, kScanBytesGiven));
        const QByteArray written = rewrite.head + scan.toByteArray();
        std::string reason;
        const auto head = metadata::ReadJpegHead(ByteSpan(written), reason);
        if (!head) {
          return Failure(StatusCode::VerifyFailed, Problem::SegmentsDamaged, reason,
                         "the written segments cannot be followed: " + reason);
        }
        if (Status segments = CheckSegments(ByteSpan(written), *head, rewrite); !segments.ok()) {
          return segments;
        }
        if (!rewrite.tail.isEmpty()) {
          const auto trailer = metadata::CheckMovedTrailer(
              ByteSpan(jpeg), static_cast<std::size_t>(rewrite.scanFrom),
              ByteSpan(rewrite.tail).subspan(static_cast<std::size_t>(rewrite.scanFrom)),
              static_cast<std::size_t>(rewrite.head.size()));
          if (!trailer.ok) {
            return Failure(StatusCode::VerifyFailed, Problem::SegmentChanged, "AFCP",
                           "the data after the picture reads back changed: " + trailer.reason);
          }
        }
        // XMP that the save did not change was compared byte for byte with the segments; left
        // out, the read needs no turn at Exiv2's XMP.
        const bool xmpChanged = data.xmpChanged || !rewrite.extendedXmpGuid.empty() ||
                                (data.extendedXmp && data.extendedXmp->changed);
        const Metadata after =
            ReadMetadata(xmpChanged ? written : WithoutXmp(written), std::nullopt);
        if (Status exif =
                CheckExif(data.originalExif, after.exif, ExifBlockOf(ByteSpan(written), *head),
                          rewrite, makeOrModelChanged);
            !exif.ok()) {
          return exif;
        }
        if (data.xmpChanged || !rewrite.extendedXmpGuid.empty()) {
          if (Status xmp = TextDifference(ExpectedXmp(data, rewrite), Texts(after.xmp));
              !xmp.ok()) {
            return xmp;
          }
        }
        if (data.unparsedXmp && data.unparsedXmp->Edited()) {
          if (Status xmp = CheckUnparsedXmp(*data.unparsedXmp, WrittenPacket(written, *head));
              !xmp.ok()) {
            return xmp;
          }
        }
        if (data.extendedXmp && data.extendedXmp->changed) {
          if (Status extended = CheckExtendedXmp(*data.extendedXmp, written, after.xmp);
              !extended.ok()) {
            return extended;
          }
        }
        if (data.iptcChanged) {
          if (Status iptc = TextDifference(Texts(data.iptc), Texts(after.iptc)); !iptc.ok()) {
            return iptc;
          }
        }
        return Status::Ok();
      });
}

}  // namespace imaging::detail
