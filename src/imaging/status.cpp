// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/status.h"

namespace imaging {

const char* StatusName(StatusCode code) {
  using C = StatusCode;
  switch (code) {
    case C::Ok:
      return "Ok";
    case C::NoPicture:
      return "NoPicture";
    case C::NotAPicture:
      return "NotAPicture";
    case C::Damaged:
      return "Damaged";
    case C::TooLarge:
      return "TooLarge";
    case C::ReadFailed:
      return "ReadFailed";
    case C::PropertyNotFound:
      return "PropertyNotFound";
    case C::InvalidParameter:
      return "InvalidParameter";
    case C::EncoderNotFound:
      return "EncoderNotFound";
    case C::EncodeFailed:
      return "EncodeFailed";
    case C::AccessDenied:
      return "AccessDenied";
    case C::NoSpace:
      return "NoSpace";
    case C::FolderMissing:
      return "FolderMissing";
    case C::TargetIsFolder:
      return "TargetIsFolder";
    case C::WriteFailed:
      return "WriteFailed";
    case C::VerifyFailed:
      return "VerifyFailed";
    case C::Replaced:
      return "Replaced";
  }
  return "?";
}

}  // namespace imaging
