// SPDX-License-Identifier: GPL-2.0-or-later
// Writing a JPEG's metadata: the edits made on the head's own bytes. The Exif block is edited in
// place (metadata/tiff/tiff_edit.h), the XMP packet in its text, an extended XMP in its text and
// then in new chunks, the IPTC in its records; every other segment, and the compressed data, is
// copied as it was.

#include <algorithm>
#include <limits>
#include <span>

#include "imaging/jpeg_markers.h"
#include "imaging/metadata/exif_internal.h"
#include "imaging/metadata/jpeg/exif_new_ifds.h"
#include "imaging/metadata/jpeg/extended_xmp_chunks.h"
#include "imaging/metadata/jpeg/head_segments.h"
#include "imaging/metadata/jpeg/jpeg_metadata_segments.h"
#include "imaging/metadata/jpeg/jpeg_trailers.h"
#include "imaging/metadata/jpeg/mpf_index.h"
#include "imaging/metadata/xmp_encoding.h"
#include "imaging/metadata/xmp_text.h"

namespace imaging::detail {
namespace {

using metadata::JpegHead;
using metadata::JpegSegment;
using metadata::SegmentKind;

using markers::kApp1;
using markers::kApp13;
using markers::kApp2;

// APP2 carries other data too, such as ICC profiles, so the marker alone does not tell a picture
// index. The size is tested first, so a short payload is never read past its end.
bool StartsWithMpf(std::span<const std::uint8_t> payload) {
  return payload.size() >= 4 && payload[0] == 'M' && payload[1] == 'P' && payload[2] == 'F' &&
         payload[3] == 0;
}

// Puts back the signature that SegmentBody leaves off, so that an edited body becomes a whole
// payload for MakeSegment.
std::vector<std::uint8_t> WithSignature(SegmentKind kind, std::span<const std::uint8_t> body) {
  const std::string_view signature = metadata::SegmentSignature(kind);
  std::vector<std::uint8_t> payload(signature.begin(), signature.end());
  payload.insert(payload.end(), body.begin(), body.end());
  return payload;
}

// Edits the Exif block, or builds one where the file has none. An existing segment is replaced in
// its slot through `replacements`; a new one comes back in `inserted`, with `insertAfter` naming
// the segment it follows. Only one of the two ways is used in a call.
Status EditExif(std::span<const std::uint8_t> jpeg, const JpegHead& head, const ExifStoreData& data,
                HeadRewrite& rewrite, std::vector<metadata::SegmentReplacement>& replacements,
                std::vector<std::uint8_t>& inserted, std::optional<std::size_t>& insertAfter) {
  const std::vector<std::size_t> exif = SegmentsOf(head, SegmentKind::Exif);
  if (exif.size() > 1) {
    return Failure(StatusCode::EncodeFailed, Problem::ExifSplit, {},
                   "the Exif block spans " + std::to_string(exif.size()) + " segments");
  }
  // Without an Exif segment the block is empty, and the same steps below then build a new one from
  // nothing.
  const std::span<const std::uint8_t> oldBlock =
      exif.empty() ? std::span<const std::uint8_t>()
                   : metadata::SegmentBody(jpeg, head.segments[exif.front()]);
  metadata::TiffIfdsPresent present;
  if (const auto found = metadata::FindTiffIfds(oldBlock, present); !found.ok) {
    return Failure(StatusCode::EncodeFailed, Problem::ExifDamaged, found.reason,
                   "the Exif block cannot be edited: " + found.reason);
  }
  rewrite.exifEdits = data.exifEdits;
  // The edits are completed in the rewrite's own list, and `data` stays as given. This has to
  // follow FindTiffIfds, which tells which IFDs are there, and precede EditTiff, which writes the
  // defaults together with the caller's values.
  AddWhatNewIfdsNeed(jpeg, head, present, rewrite.exifEdits);
  std::vector<std::uint8_t> newBlock;
  if (const auto edited = metadata::EditTiff(oldBlock, rewrite.exifEdits, newBlock); !edited.ok) {
    return Failure(StatusCode::EncodeFailed, Problem::ExifDamaged, edited.reason,
                   "the Exif block cannot be edited: " + edited.reason);
  }
  // A JPEG segment's length field has 16 bits and counts its own two, so a payload holds at most
  // 65533 bytes, the Exif signature among them. A larger block is refused, not split.
  const auto segment = metadata::MakeSegment(kApp1, WithSignature(SegmentKind::Exif, newBlock));
  if (!segment) {
    return Failure(StatusCode::EncodeFailed, Problem::ExifTooLarge, {},
                   "the Exif block would take " + std::to_string(newBlock.size()) +
                       " bytes, more than one segment holds");
  }
  rewrite.oldExif = QByteArray(reinterpret_cast<const char*>(oldBlock.data()),
                               static_cast<qsizetype>(oldBlock.size()));
  if (!exif.empty()) {
    replacements.push_back({exif.front(), *segment});
    return Status::Ok();
  }
  // A new Exif segment goes first, after a JFIF header if there is one, which must lead.
  inserted = *segment;
  const auto jfif = SegmentsOf(head, SegmentKind::Jfif);
  // Only a JFIF header in the very first place counts. Otherwise `insertAfter` stays unset, which
  // puts the new segment ahead of all the others.
  if (!jfif.empty() && jfif.front() == 0) {
    insertAfter = 0;
  }
  return Status::Ok();
}

// The extension with its edits made, in new chunks where its first chunk was, under the GUID of
// its new text. An extension whose text the edits leave as it was keeps its segments.
Status EditExtendedXmp(std::span<const std::uint8_t> jpeg, const JpegHead& head,
                       const ExtendedXmp& extended, HeadRewrite& rewrite,
                       std::vector<metadata::SegmentReplacement>& replacements) {
  std::string reason;
  const std::optional<ExtendedXmpChunks> chunks =
      AssembleExtendedXmp(jpeg, head, extended.guid, reason);
  if (!chunks) {
    return Failure(StatusCode::EncodeFailed, Problem::XmpDamaged, reason,
                   "the extended XMP cannot be edited: " + reason);
  }
  // The edits work on a copy, as the assembled text is needed below, both for its size and to tell
  // whether anything changed.
  std::string packet = chunks->packet;
  // Padding, where the extension has any, keeps its chunks as they were laid out.
  if (Status edited = EditXmpText(packet, extended.edits, "the extended XMP",
                                  "the extended XMP packet: ", chunks->packet.size());
      !edited.ok()) {
    return edited;
  }
  // Leaving here keeps rewrite.extendedXmpGuid unset, by which RewriteJpeg knows that the main
  // packet needs no new GUID.
  if (packet == chunks->packet) {
    return Status::Ok();
  }
  // Each chunk's header states the full length of the extension in 32 bits.
  if (packet.size() > std::numeric_limits<std::uint32_t>::max()) {
    return Failure(StatusCode::EncodeFailed, Problem::SegmentTooLarge, "extended XMP",
                   "the extended XMP would be too large for its chunks");
  }
  rewrite.extendedXmpGuid = ExtendedXmpGuid(packet);
  // All the new chunks go as one run of bytes into the first old chunk's slot, so their number may
  // differ from the old one.
  replacements.push_back(
      {chunks->segments.front(), ExtendedXmpSegments(packet, rewrite.extendedXmpGuid)});
  // The other old chunks are taken out by replacements without bytes. Of three old chunks, the
  // first gives way to the new run and the two behind it go; were they left, chunks under the old
  // GUID would remain in the file.
  for (std::size_t i = 1; i < chunks->segments.size(); ++i) {
    replacements.push_back({chunks->segments[i], std::nullopt});
  }
  return Status::Ok();
}

// Makes the edits in the main XMP packet, which has to be the only one: with two, a value could
// differ between them, and with none there is nothing to edit, so both cases fail.
Status EditXmp(std::span<const std::uint8_t> jpeg, const JpegHead& head,
               const std::vector<XmpCopyEdit>& edits,
               std::vector<metadata::SegmentReplacement>& replacements) {
  const std::vector<std::size_t> xmp = SegmentsOf(head, SegmentKind::Xmp);
  if (xmp.size() != 1) {
    return Failure(StatusCode::EncodeFailed, Problem::SegmentRepeated, "XMP",
                   "the XMP copies cannot be edited: the file has " + std::to_string(xmp.size()) +
                       " XMP packets");
  }
  const std::span<const std::uint8_t> old = metadata::SegmentBody(jpeg, head.segments[xmp.front()]);
  std::string packet(reinterpret_cast<const char*>(old.data()), old.size());
  // The padding takes up what the values grew or shrank by, so the segment keeps its size.
  if (Status edited = EditXmpText(packet, edits, "the XMP packet", {}, old.size()); !edited.ok()) {
    return edited;
  }
  const auto segment = metadata::MakeSegment(
      kApp1, WithSignature(
                 SegmentKind::Xmp,
                 std::span(reinterpret_cast<const std::uint8_t*>(packet.data()), packet.size())));
  if (!segment) {
    return Failure(StatusCode::EncodeFailed, Problem::SegmentTooLarge, "XMP",
                   "the XMP packet would not fit its segment");
  }
  replacements.push_back({xmp.front(), *segment});
  return Status::Ok();
}

// Works on the whole payload, not the body, because EditPhotoshopIptc expects the Photoshop header
// in front and gives it back. That is why WithSignature is not used here.
Status EditIptc(std::span<const std::uint8_t> jpeg, const JpegHead& head, const ExifStoreData& data,
                std::vector<metadata::SegmentReplacement>& replacements) {
  const std::vector<std::size_t> photoshop = SegmentsOf(head, SegmentKind::Photoshop);
  if (photoshop.size() != 1) {
    return Failure(StatusCode::EncodeFailed, Problem::SegmentRepeated, "APP13",
                   "the IPTC copies cannot be edited: the file has " +
                       std::to_string(photoshop.size()) + " Photoshop segments");
  }
  const std::span<const std::uint8_t> old =
      metadata::SegmentPayload(jpeg, head.segments[photoshop.front()]);
  std::string payload;
  const metadata::IptcEdit edited = metadata::EditPhotoshopIptc(
      std::string_view(reinterpret_cast<const char*>(old.data()), old.size()), data.iptcEdits,
      payload);
  if (!edited.ok) {
    return Failure(StatusCode::EncodeFailed, Problem::IptcDamaged, edited.reason,
                   "the IPTC records cannot be edited: " + edited.reason);
  }
  const auto segment = metadata::MakeSegment(
      kApp13, std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
  if (!segment) {
    return Failure(StatusCode::EncodeFailed, Problem::SegmentTooLarge, "APP13",
                   "the IPTC records would not fit their segment");
  }
  replacements.push_back({photoshop.front(), *segment});
  return Status::Ok();
}

// A multi-picture file's index gives the first picture's size and the others' offsets from the
// index itself: when the edits change the head's length, the index is told, in its own bytes.
Status TellPictureIndex(std::span<const std::uint8_t> jpeg, const JpegHead& head,
                        std::span<const std::uint8_t> inserted,
                        std::optional<std::size_t> insertAfter,
                        std::vector<metadata::SegmentReplacement>& replacements) {
  const auto index =
      std::find_if(head.segments.begin(), head.segments.end(), [&](const JpegSegment& segment) {
        return segment.marker == kApp2 && StartsWithMpf(metadata::SegmentPayload(jpeg, segment));
      });
  if (index == head.segments.end()) {
    return Status::Ok();
  }
  const auto indexAt = static_cast<std::size_t>(index - head.segments.begin());
  // An example: the index is segment 2, the Exif block in segment 1 grows by 200 bytes and the XMP
  // in segment 3 shrinks by 50. Then `before` is 200 and `after` is -50: the first picture grows
  // by 150, while the other pictures come 50 bytes nearer to the index.
  std::int64_t before = 0;  // growth ahead of the index, which moves with it
  std::int64_t after = 0;   // growth behind it, between it and the other pictures
  for (const metadata::SegmentReplacement& replacement : replacements) {
    // Starts from the loss of the old segment; a replacement without bytes leaves it at that.
    std::int64_t growth = -static_cast<std::int64_t>(head.segments[replacement.index].size);
    if (replacement.bytes) {
      growth += static_cast<std::int64_t>(replacement.bytes->size());
    }
    (replacement.index < indexAt ? before : after) += growth;
  }
  // Without `insertAfter` the new segment leads the file, so it lies ahead of the index wherever
  // that is. When nothing is inserted, its size adds 0 to either side.
  const bool insertedAhead = !insertAfter || *insertAfter < indexAt;
  (insertedAhead ? before : after) += static_cast<std::int64_t>(inserted.size());
  if (before + after == 0) {
    return Status::Ok();
  }
  const std::span<const std::uint8_t> old = metadata::SegmentPayload(jpeg, *index);
  std::vector<std::uint8_t> payload(old.begin(), old.end());
  // The sum is the change in the first picture's size, and `after` alone the change in the
  // offsets, as the index itself moves along with whatever grew ahead of it.
  if (const auto adjusted = metadata::AdjustMpfIndex(payload, before + after, after);
      !adjusted.ok) {
    return Failure(StatusCode::EncodeFailed, Problem::SegmentsDamaged, adjusted.reason,
                   "the picture index cannot be updated: " + adjusted.reason);
  }
  // Added only after the loop has summed the growth of the other replacements.
  replacements.push_back({indexAt, *metadata::MakeSegment(kApp2, payload)});
  return Status::Ok();
}

}  // namespace

// Makes the edits on the packet's text through EditXmpInItsEncoding, which hands the text to
// `editText`. Both the main packet and the extension come through here; `what` and `subjectPrefix`
// tell their failures apart.
Status EditXmpText(std::string& packet, std::span<const XmpCopyEdit> edits, const std::string& what,
                   const std::string& subjectPrefix, std::optional<std::size_t> size) {
  Status status = Status::Ok();
  const auto editText = [&](std::string& text) {
    // The edits run in order on the same text, so each sees what the ones before it did. One with
    // a change function alters the property; one without removes it.
    for (const XmpCopyEdit& edit : edits) {
      const metadata::XmpName name{edit.namespaceUri, edit.localName};
      const metadata::XmpEdit edited = edit.change
                                           ? metadata::ChangeXmpProperty(text, name, edit.change)
                                           : metadata::RemoveXmpProperty(text, name, edit.depth);
      if (!edited.ok) {
        status =
            Failure(StatusCode::EncodeFailed, Problem::XmpDamaged, subjectPrefix + edited.reason,
                    what + " cannot be edited: " + edited.reason);
        // The first failure ends the run. Its reason is kept in `status`, as the callback itself
        // can only return false.
        return false;
      }
    }
    return true;
  };
  std::string reason;
  // If `status` is still ok, the failure came from outside the edits, and `reason` says what it
  // was. If not, the edit's own failure is returned below instead of being covered by this one.
  if (!metadata::EditXmpInItsEncoding(packet, size, editText, reason) && status.ok()) {
    return Failure(StatusCode::EncodeFailed, Problem::XmpDamaged, subjectPrefix + reason,
                   what + " cannot be edited: " + reason);
  }
  return status;
}

// Collects replacements for single segments first, and builds the new head from them only when
// every edit has succeeded. `out` is set at the very end, so a failure leaves it untouched, though
// `rewrite` may be partly filled by then.
Status RewriteJpeg(const QByteArray& jpeg, const ExifStoreData& data, HeadRewrite& rewrite,
                   Encoded& out) {
  const std::span<const std::uint8_t> bytes = ByteSpan(jpeg);
  std::string reason;
  const std::optional<JpegHead> head = metadata::ReadJpegHead(bytes, reason);
  if (!head) {
    return Failure(StatusCode::EncodeFailed, Problem::SegmentsDamaged, reason,
                   "the JPEG's segments cannot be followed: " + reason);
  }
  std::vector<metadata::SegmentReplacement> replacements;
  std::vector<std::uint8_t> inserted;
  std::optional<std::size_t> insertAfter;
  if (!data.exifEdits.empty()) {
    if (Status status = EditExif(bytes, *head, data, rewrite, replacements, inserted, insertAfter);
        !status.ok()) {
      return status;
    }
  }
  // A copy, since an edit for the extension's new GUID may be added to it.
  std::vector<XmpCopyEdit> xmpEdits = data.xmpEdits;
  // This must come before EditXmp: the new GUID is known only once the extension's text is final,
  // and the main packet has to carry it.
  if (data.extendedXmp && !data.extendedXmp->edits.empty()) {
    if (Status status = EditExtendedXmp(bytes, *head, *data.extendedXmp, rewrite, replacements);
        !status.ok()) {
      return status;
    }
    if (!rewrite.extendedXmpGuid.empty()) {
      // The main packet names the extension by its new GUID, edited like any other property.
      xmpEdits.push_back({kXmpNoteSchema, std::string(kHasExtendedXmp),
                          [guid = rewrite.extendedXmpGuid](std::string_view) {
                            return std::optional<std::string>(guid);
                          }});
    }
  }
  // The list can hold the GUID edit alone, so a change in the extension also needs a main packet
  // that can be edited.
  if (!xmpEdits.empty()) {
    if (Status status = EditXmp(bytes, *head, xmpEdits, replacements); !status.ok()) {
      return status;
    }
  }
  if (!data.iptcEdits.empty()) {
    if (Status status = EditIptc(bytes, *head, data, replacements); !status.ok()) {
      return status;
    }
  }
  // Must follow all the edits above, since it sums the growth of the replacements and the inserted
  // segment. A replacement added after it would leave the index with wrong offsets.
  if (Status status = TellPictureIndex(bytes, *head, inserted, insertAfter, replacements);
      !status.ok()) {
    return status;
  }
  // Keeps the bytes of the segments that no replacement names, as they lie in the source. A
  // picture index that was adjusted is among the replacements by now, so it is not listed here.
  for (std::size_t i = 0; i < head->segments.size(); ++i) {
    if (std::none_of(replacements.begin(), replacements.end(),
                     [&](const metadata::SegmentReplacement& r) { return r.index == i; })) {
      const JpegSegment& segment = head->segments[i];
      rewrite.keptSegments.push_back(
          jpeg.sliced(static_cast<qsizetype>(segment.from), static_cast<qsizetype>(segment.size)));
    }
  }
  const std::vector<std::uint8_t> newHead =
      metadata::RebuildHead(bytes, *head, replacements, inserted, insertAfter);
  rewrite.head = QByteArray(reinterpret_cast<const char*>(newHead.data()),
                            static_cast<qsizetype>(newHead.size()));
  // This is an offset in the source, where its old head ends, and not a position in the new head.
  rewrite.scanFrom = static_cast<qsizetype>(head->scanFrom);
  // Everything after the head moves with its new length: a trailer's offsets from the file's
  // start move too, in a copy of the source.
  const bool indexed =
      std::any_of(head->segments.begin(), head->segments.end(), [&](const JpegSegment& segment) {
        return segment.marker == kApp2 && StartsWithMpf(metadata::SegmentPayload(bytes, segment));
      });
  // Negative when the head shrinks. An old head of 5000 bytes and a new one of 5200 give 200,
  // which is how far everything behind it moves.
  const std::int64_t growth =
      static_cast<std::int64_t>(newHead.size()) - static_cast<std::int64_t>(head->scanFrom);
  const metadata::TrailerMove move =
      metadata::PlanTrailerMove(bytes, head->scanFrom, indexed, growth);
  // Refused as a whole, since a trailer left with its old offsets would point to the wrong places.
  if (!move.ok) {
    return Failure(StatusCode::EncodeFailed, Problem::TrailerNotMoved, move.subject,
                   "the data after the picture cannot move with the new head: " + move.reason);
  }
  // QByteArray shares its data, so without offsets to move the picture is not copied. Otherwise
  // the bytes are detached first, so that writing the offsets does not alter the caller's `jpeg`.
  rewrite.tail = jpeg;
  if (!move.fields.empty()) {
    rewrite.tail.detach();
    // The whole source is passed, old head included, so positions in it still count from the
    // file's old start.
    metadata::MoveOffsets(std::span(reinterpret_cast<std::uint8_t*>(rewrite.tail.data()),
                                    static_cast<std::size_t>(rewrite.tail.size())),
                          move.fields, growth);
  }
  // The new file is the new head followed by the source from `tailFrom` on; the old head ahead of
  // that point is passed over.
  out.head = rewrite.head;
  out.source = rewrite.tail;
  out.tailFrom = rewrite.scanFrom;
  return Status::Ok();
}

}  // namespace imaging::detail
