// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The identifier of the one encoder this layer has, which the encoder list hands out and every
// save is asked for by; it is this program's own.

#include "imaging/imaging.h"

namespace imaging::detail {

inline constexpr CLSID kJpegEncoderClsid{{0x6a, 0x70, 0x65, 0x67, 0x2d, 0x70, 0x70, 0x11, 0x9e,
                                          0x4d, 0x53, 0x0c, 0x7a, 0x21, 0xb8, 0x01}};

}  // namespace imaging::detail
