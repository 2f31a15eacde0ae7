#pragma once
// What an imaging operation met. The code says what kind of failure it was, so that the window can
// tell the user in its own words; `detail` carries the library's or the system's own reason.

#include <string>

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
};

// The code's name, for logs and test messages; never shown to the user.
const char* StatusName(StatusCode code);

struct Status {
  StatusCode code = StatusCode::Ok;
  std::string detail;  // UTF-8, may be empty
  int systemError = 0;  // the errno the system gave, when a system call failed; else 0

  bool ok() const { return code == StatusCode::Ok; }
  static Status Ok() { return {}; }
};

}  // namespace imaging
