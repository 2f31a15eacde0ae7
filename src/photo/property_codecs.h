// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Turning a property item into the text of its field, and a field's text into a property item.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "photo/photo_property.h"
#include "photo/property_item.h"
#include "platform/code_page.h"

// The conversion error: a text that is not an integer. what() is the UTF-8 form of Message().
class EConvertError : public std::runtime_error {
 public:
  explicit EConvertError(std::u16string message);
  const std::u16string& Message() const { return message_; }

 private:
  std::u16string message_;
};

// The field text for `item`, or none when there is no item or its type is not the row's.
// An ASCII value ends at its first NUL or at `length`, whichever comes first; a RATIONAL value
// shorter than one pair gives no text.
std::optional<std::u16string> PropertyItemToFieldText(const PhotoProperty& property,
                                                      const PropertyItem* item,
                                                      const platform::CodePage& codePage);

// The item for the field's text, or none when the text is blank. Throws EConvertError when an
// exposure time's denominator is not an integer.
std::optional<OwnedPropertyItem> FieldTextToPropertyItem(const PhotoProperty& property,
                                                         std::u16string_view text,
                                                         const platform::CodePage& codePage);

// Reads a whole text as a signed 32-bit integer: an optional sign, then decimal digits within
// the signed range, or "$", "x", "X", "0x" or "0X" and hexadecimal digits up to FFFFFFFF taken
// as a bit pattern. Throws EConvertError naming the text otherwise.
std::int32_t ReadInteger(std::u16string_view text);

// Removes every code unit of 32 or less from both ends.
std::u16string_view TrimBlanks(std::u16string_view text);
