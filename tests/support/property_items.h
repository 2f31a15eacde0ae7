// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Property items as tests make and read them, and the JPEG encoder they save with.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "imaging/imaging.h"
#include "photo/property_item.h"

namespace support {

inline CLSID JpegEncoder() {
  CLSID clsid;
  if (FindEncoderByMimeType(u"image/jpeg", clsid) < 0) {
    throw std::runtime_error("no JPEG encoder");
  }
  return clsid;
}

// The item as the picture hands it out, or none when it has no such tag.
inline std::optional<OwnedPropertyItem> ItemOf(TGPImage& picture, std::uint32_t tag) {
  const std::uint32_t size = picture.GetPropertyItemSize(tag);
  if (size == 0) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> buffer(size);
  auto* item = reinterpret_cast<PropertyItem*>(buffer.data());
  if (!picture.GetPropertyItem(tag, size, item).ok()) {
    return std::nullopt;
  }
  const auto* value = static_cast<const std::uint8_t*>(item->value);
  return OwnedPropertyItem(item->id, item->type,
                           std::vector<std::uint8_t>(value, value + item->length));
}

// The text and its NUL.
inline OwnedPropertyItem AsciiItem(std::uint32_t tag, std::string_view text) {
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return OwnedPropertyItem(tag, PropertyTagTypeASCII, std::move(bytes));
}

// One little-endian pair.
inline OwnedPropertyItem RationalItem(std::uint32_t tag, std::uint32_t numerator,
                                      std::uint32_t denominator) {
  std::vector<std::uint8_t> bytes(8);
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<std::uint8_t>(numerator >> (8 * i));
    bytes[4 + i] = static_cast<std::uint8_t>(denominator >> (8 * i));
  }
  return OwnedPropertyItem(tag, PropertyTagTypeRational, std::move(bytes));
}

}  // namespace support
