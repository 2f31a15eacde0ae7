// SPDX-License-Identifier: GPL-2.0-or-later
// The reasons of failed imaging operations in the user's words: one phrase a status code, one text
// a problem, the tag names kept.
#include "batch/status_reason.h"

#include <system_error>

#include "batch/batch_text.h"

namespace batch {
namespace {

using imaging::Status;
using imaging::StatusCode;

// Gives the general half of a reason; StatusReason adds the particular half in brackets. Codes
// that share a phrase can still be told apart by that second half.
QString Phrase(StatusCode code) {
  switch (code) {
    case StatusCode::Ok:
      return {};
    case StatusCode::NoPicture:
    case StatusCode::Damaged:
      return BatchText::tr("the picture is damaged");
    case StatusCode::NotAPicture:
      return BatchText::tr("the file is not a picture");
    case StatusCode::TooLarge:
      return BatchText::tr("the picture is too large");
    case StatusCode::ReadFailed:
      return BatchText::tr("the file cannot be read");
    case StatusCode::PropertyNotFound:
      return BatchText::tr("the picture lacks the property");
    case StatusCode::InvalidParameter:
      return BatchText::tr("the value cannot be stored");
    case StatusCode::EncoderNotFound:
    case StatusCode::EncodeFailed:
      return BatchText::tr("the properties cannot be written into the picture");
    case StatusCode::AccessDenied:
      return BatchText::tr("no permission to write the file");
    case StatusCode::NoSpace:
      return BatchText::tr("the disk is full");
    case StatusCode::FolderMissing:
      return BatchText::tr("the folder does not exist");
    case StatusCode::TargetIsFolder:
      return BatchText::tr("a folder has the file's name");
    case StatusCode::WriteFailed:
      return BatchText::tr("the file cannot be written");
    case StatusCode::VerifyFailed:
      return BatchText::tr("the written file does not read back as it should");
    case StatusCode::Replaced:
      return BatchText::tr("the file was replaced after it was opened");
  }
  // Reached by a value without a case above. The empty phrase leaves StatusReason with just the
  // bracketed part, if there is one.
  return {};
}

// What stopped a metadata write or its check, in the user's words; the tag names stay.
QString ProblemText(const Status& status) {
  using imaging::Problem;
  // What subject and figure hold depends on the problem: subject may be a tag, a segment, an owner
  // or a pixel count, and figure a number whose unit the sentence supplies. Whoever sets a problem
  // must fill them to suit its text here.
  const QString subject = QString::fromStdString(status.subject);
  const QString figure = QString::fromStdString(status.figure);
  switch (status.problem) {
    case Problem::None:
      return {};
    case Problem::ExifTooLarge:
      // A JPEG segment states its length in two bytes, so it cannot pass 65535; the format sets
      // this limit, which is why it stands in the text itself.
      return BatchText::tr("the Exif data would not fit in one JPEG segment (64 KB)");
    case Problem::ExifSplit:
      return BatchText::tr("the Exif data is split over several JPEG segments");
    case Problem::ExifDamaged:
      return BatchText::tr("the Exif data is damaged: %1").arg(subject);
    case Problem::XmpDamaged:
      return BatchText::tr("the XMP data is damaged: %1").arg(subject);
    case Problem::IptcDamaged:
      return BatchText::tr("the IPTC data is damaged: %1").arg(subject);
    case Problem::SegmentsDamaged:
      return BatchText::tr("the JPEG segments are damaged: %1").arg(subject);
    case Problem::SegmentTooLarge:
      return BatchText::tr("the edited %1 data would not fit in one JPEG segment").arg(subject);
    case Problem::SegmentRepeated:
      return BatchText::tr("the file holds more than one %1 segment").arg(subject);
    case Problem::ValueDiffers:
      return BatchText::tr("%1 reads back with another value").arg(subject);
    case Problem::EntryMissing:
      return BatchText::tr("%1 is missing from the written file").arg(subject);
    case Problem::EntryAppeared:
      return BatchText::tr("%1 appeared in the written file").arg(subject);
    case Problem::MakerNoteChanged:
      return BatchText::tr("the maker note would change");
    case Problem::ThumbnailChanged:
      return BatchText::tr("the thumbnail would change");
    case Problem::SegmentChanged:
      return BatchText::tr("the %1 segment would change").arg(subject);
    case Problem::TrailerNotMoved:
      return BatchText::tr(
                 "the data after the picture (%1) may hold positions in the file, which the "
                 "edit would shift")
          .arg(subject);
    case Problem::TooManyScans:
      // The limit comes from the constant, so the message follows when the constant changes.
      return BatchText::tr("more than %1 JPEG scans, too many to open")
          .arg(QString::number(imaging::kMaxJpegScans));
    case Problem::TooManyMarkers:
      // The placeholders are numbered by argument, not by place: subject "RST" and figure "900"
      // read "900 RST markers". Passing both in one arg call also keeps a percent sign in subject
      // from being taken for a placeholder, as chained calls could.
      return BatchText::tr("%2 %1 markers, more than the file's size can justify")
          .arg(subject, figure);
    case Problem::OverMemoryBudget:
      // Here figure is a count of MiB. The shift by 20 turns the budget from bytes into MiB,
      // dropping any fraction: 268435456 bytes would read as 256.
      return BatchText::tr("%1 pixels need %2 MiB to decode, more than the %3 MiB allowed")
          .arg(subject, figure, QString::number(imaging::kDecodeBudgetBytes >> 20));
    case Problem::DecodeBomb:
      // Here figure is a ratio to the file's size, not MiB as in the case above.
      return BatchText::tr("%1 pixels need %2 times the file's size to decode")
          .arg(subject, figure);
    case Problem::PixelsCut:
      return BatchText::tr("the %1 pixel data ends early").arg(subject);
    case Problem::HeaderAbsurd:
      return BatchText::tr("the header holds an impossible value: %1").arg(subject);
    case Problem::SideTooLong:
      // Only the side found comes from the status; the allowed one is the constant.
      return BatchText::tr("%1 pixels, while a JPEG may be at most %2 a side")
          .arg(subject, QString::number(imaging::kMaxJpegSide));
    case Problem::OwnerNotKept:
      return BatchText::tr("the file belongs to %1, and its replacement could not keep that owner")
          .arg(subject);
    case Problem::FileReplaced:
      return BatchText::tr("%1 was replaced by another file after it was opened").arg(subject);
    case Problem::ContainerDamaged:
      return BatchText::tr("the file's structure cannot be edited: %1").arg(subject);
    case Problem::FormatNotEdited:
      return BatchText::tr("the layout of %1 files is not one the batch edits").arg(subject);
  }
  // Empty for a problem without a case above; StatusReason would then show empty brackets after
  // the phrase.
  return {};
}

}  // namespace

// Takes the error as an argument, so callers must pass errno before another call can overwrite it.
// The message comes back as a string of its own, not in a shared buffer as with strerror, which
// suits callers on several threads.
QString SystemReason(int error) {
  return QString::fromStdString(std::generic_category().message(error));
}

// Joins the phrase with at most one explanation. TooLarge with DecodeBomb, subject "90000000" and
// figure "400" gives "the picture is too large (90000000 pixels need 400 times the file's size to
// decode)".
QString StatusReason(const Status& status) {
  QString reason = Phrase(status.code);
  // A problem wins over detail because it has a translated sentence, while detail is shown as it
  // came. With neither, the phrase stands alone, and for Ok the result is empty.
  if (status.problem != imaging::Problem::None) {
    reason += QStringLiteral(" (") + ProblemText(status) + u')';
  } else if (!status.detail.empty()) {
    reason += QStringLiteral(" (") + QString::fromStdString(status.detail) + u')';
  }
  return reason;
}

}  // namespace batch
