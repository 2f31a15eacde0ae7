#pragma once
// Every text the program itself shows, in one place. Qt's own texts come from its translation.

#include <string_view>

namespace messages {

extern const std::u16string_view kMainWindowCaption;
// Shown when a command fails with an error that carries no message of its own.
extern const std::u16string_view kUnknownError;

}  // namespace messages
