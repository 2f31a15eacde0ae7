// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The texts the class-library layer shows itself, whatever program it serves.

#include <string_view>

namespace forms::texts {

// Shown when a handler fails with an error that carries no message of its own.
inline constexpr std::u16string_view kUnknownError = u"原因不明のエラーが発生しました。";
// Shown when a handler ran out of memory.
inline constexpr std::u16string_view kOutOfMemory =
    u"メモリーが足りないため、処理を続けられません。";

}  // namespace forms::texts
