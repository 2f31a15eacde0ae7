// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// How the HEIF box checks name what they refuse: items, sizes and box types in the words of the
// status they return.

#include <cstdint>
#include <string>

#include "imaging/metadata/bmff_boxes.h"
#include "imaging/status.h"

namespace imaging::pixels::heif_detail {

inline std::string TypeName(std::uint32_t type) {
  return metadata::BoxTypeName(type);
}

inline std::string SizeText(std::uint64_t width, std::uint64_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

inline std::string ItemName(std::uint32_t id) {
  return "item " + std::to_string(id);
}

// What in the boxes does not hold together, for the user and the log alike.
inline Status Absurd(const std::string& what) {
  return Failure(StatusCode::Damaged, Problem::HeaderAbsurd, what, "HEIF: " + what);
}

}  // namespace imaging::pixels::heif_detail
