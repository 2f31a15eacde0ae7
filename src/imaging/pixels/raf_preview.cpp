// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/pixels/raf_preview.h"

#include <string>

#include "imaging/metadata/raf/raf_file.h"

namespace imaging::pixels {

// Finds the JPEG that a RAF's header locates and has it examined within the file; `jpeg` is
// assigned only once both steps succeed, and either failure comes back as Damaged with that step's
// reason.
Status ReadRafPreview(std::span<const std::uint8_t> file, EmbeddedJpeg& jpeg) {
  metadata::RafLayout layout;
  if (const auto read = metadata::ReadRafLayout(file, layout); !read.ok) {
    return {StatusCode::Damaged, read.reason};
  }
  std::string reason;
  const auto found =
      ExamineEmbeddedJpeg(file, "the RAF's JPEG", layout.jpeg.from, layout.jpeg.size, reason);
  if (!found) {
    return {StatusCode::Damaged, reason};
  }
  jpeg = *found;
  return Status::Ok();
}

}  // namespace imaging::pixels
