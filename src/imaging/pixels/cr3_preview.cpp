// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/pixels/cr3_preview.h"

#include <string>

#include "imaging/metadata/cr3/cr3_boxes.h"
#include "imaging/metadata/jpeg/jpeg_metadata_segments.h"

namespace imaging::pixels {
namespace {

// The JPEG's frame size, or the reason it has none.
bool SizeOf(std::span<const std::uint8_t> jpeg, QSize& size, std::string& reason) {
  const auto head = metadata::ReadJpegHead(jpeg, reason);
  if (!head) {
    return false;
  }
  const auto frame = metadata::FrameSizeOf(jpeg, *head);
  // 65535 is the most a JPEG frame's 16-bit size fields can hold; the limit also keeps the casts
  // to int below in range.
  if (!frame || frame->width == 0 || frame->height == 0 || frame->width > 65535 ||
      frame->height > 65535) {
    reason = "it has no frame with a size";
    return false;
  }
  size = QSize(static_cast<int>(frame->width), static_cast<int>(frame->height));
  return true;
}

}  // namespace

// Takes the first of the two embedded JPEGs whose header gives a frame size, without decoding
// pixels. If neither does, the status names both reasons, joined by "; ".
Status FindCr3Preview(std::span<const std::uint8_t> file, EmbeddedJpeg& preview) {
  metadata::Cr3Layout layout;
  if (const auto read = metadata::ReadCr3(file, layout); !read.ok) {
    return {StatusCode::Damaged, "the CR3's boxes cannot be followed: " + read.reason};
  }
  std::string reasons;
  // The order is the preference: the thumbnail is tried only when the preview is absent or
  // unreadable.
  for (const auto& [found, what] :
       {std::pair{layout.preview, "PRVW preview"}, std::pair{layout.thumbnail, "THMB thumbnail"}}) {
    if (!found) {
      reasons += std::string(reasons.empty() ? "" : "; ") + "it has no " + what;
      continue;
    }
    std::string reason;
    // subspan needs the range to lie inside the file. SizeOf sets preview.size only on success, so
    // a failed preview leaves nothing behind.
    if (SizeOf(file.subspan(found->from, found->size), preview.size, reason)) {
      // Counted from the start of the file; no bytes are copied.
      preview.offset = found->from;
      preview.length = found->size;
      return Status::Ok();
    }
    reasons += std::string(reasons.empty() ? "" : "; ") + "its " + what + ": " + reason;
  }
  return {StatusCode::Damaged, "the CR3 carries no JPEG to show: " + reasons};
}

}  // namespace imaging::pixels
