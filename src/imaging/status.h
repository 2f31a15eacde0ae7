// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What an imaging operation met. The code says what kind of failure it was, so that the window can
// tell the user in its own words; `detail` carries the library's or the system's own reason.

#include <string>
#include <utility>

namespace imaging {

enum class StatusCode {
  Ok,
  NoPicture,         // the picture failed to decode; the operation did nothing
  NotAPicture,       // the data is none of the formats we read
  Damaged,           // the format was recognised but the data cannot be decoded
  TooLarge,          // the picture is larger than we decode, or than memory holds
  ReadFailed,        // the file could not be read
  PropertyNotFound,  // the picture lacks the tag
  InvalidParameter,  // a length that does not fit its type, an unknown type, a short buffer
  EncoderNotFound,
  EncodeFailed,   // the encoder or the metadata writer failed
  AccessDenied,   // no permission to write the target or its folder
  NoSpace,        // the disk is full
  FolderMissing,  // the target's folder does not exist (any more)
  TargetIsFolder,
  WriteFailed,   // any other failure to write, rename or flush
  VerifyFailed,  // the written data did not read back as expected
  Replaced,      // the name no longer holds the file that was opened; nothing was written
};

// What stopped an open, a metadata write or its read-back check, for a reason in the user's words;
// `Status::subject` names the tag, segment or part ("Exif.Photo.DateTimeOriginal", "APP2"), and
// `Status::figure` the number that broke a limit.
enum class Problem {
  None,
  ExifTooLarge,      // the Exif block would not fit one JPEG segment
  ExifSplit,         // the Exif block spans several segments
  ExifDamaged,       // the Exif block's structure cannot be followed; subject: what is wrong
  XmpDamaged,        // the XMP packet is not well-formed; subject: what is wrong
  IptcDamaged,       // the IPTC records cannot be followed; subject: what is wrong
  SegmentsDamaged,   // the JPEG's segments cannot be followed; subject: what is wrong
  SegmentTooLarge,   // an edited XMP or IPTC segment would not fit; subject: which
  SegmentRepeated,   // several segments hold what one must (two XMP packets); subject: which
  ValueDiffers,      // the entry reads back with another value; subject: its key
  EntryMissing,      // an entry that should be there is not; subject: its key
  EntryAppeared,     // an entry that should not be there is; subject: its key
  MakerNoteChanged,  // the maker note's bytes or what readers make of them changed
  ThumbnailChanged,  // the thumbnail's bytes changed
  SegmentChanged,    // a segment the save did not mean to change did; subject: its marker
  TrailerNotMoved,   // data after the picture, which a grown head would move, may hold offsets
                     // the writer cannot move; subject: what the data is
  // Files refused before their pixels are decoded, as damaged or built to exhaust the machine.
  TooManyScans,      // a JPEG with more scans than kMaxJpegScans; figure: where counting stopped
  TooManyMarkers,    // more markers than the file's size can justify; subject: "RST", "DHT"...;
                     // figure: how many
  OverMemoryBudget,  // the decode needs more than kDecodeBudgetBytes; subject: "W x H";
                     // figure: MiB needed
  DecodeBomb,        // the decode needs far more memory than the file's size; subject: "W x H";
                     // figure: how many times the file's size
  PixelsCut,         // a BMP, PNG or GIF whose data ends before its pixels do; subject: format
  HeaderAbsurd,      // a header value no picture can have; subject: the field and its value
  SideTooLong,       // a JPEG wider or taller than its decoder takes; subject: "W x H"
  FileReplaced,      // the opened file's name now holds another; subject: the name
  OwnerNotKept,      // a replacement could not keep the file's owner; subject: the owner's name
  // TIFF-based, HEIF and WebP files, whose metadata the batch edits in their own format.
  ContainerDamaged,  // the file's structure cannot be followed or edited; subject: what is wrong
  FormatNotEdited,   // a format whose layout the writer does not know; subject: the format,
                     // figure: empty
};

// The code's name, for logs and test messages; never shown to the user.
const char* StatusName(StatusCode code);

struct Status {
  StatusCode code = StatusCode::Ok;
  std::string detail;   // UTF-8, may be empty
  int systemError = 0;  // the errno the system gave, when a system call failed; else 0
  Problem problem = Problem::None;
  std::string subject = {};  // what `problem` is about, in the file's own names; may be empty
  std::string figure = {};   // the number `problem` states, in digits; may be empty

  bool ok() const { return code == StatusCode::Ok; }
  static Status Ok() { return {}; }
};

// A failure with the metadata problem it met, for the user, and the detail, for logs.
inline Status Failure(StatusCode code, Problem problem, std::string subject, std::string detail) {
  Status status{code, std::move(detail)};
  status.problem = problem;
  status.subject = std::move(subject);
  return status;
}

// The same with the number that broke a limit.
inline Status Failure(StatusCode code, Problem problem, std::string subject, std::string figure,
                      std::string detail) {
  Status status = Failure(code, problem, std::move(subject), std::move(detail));
  status.figure = std::move(figure);
  return status;
}

}  // namespace imaging
