// SPDX-License-Identifier: GPL-2.0-or-later
// The HEIF decode over libheif: the file opened, its primary image's boxes checked, a thumbnail
// chosen where one serves, the decode budget judged, and libheif's pixels handed on as a QImage.
#include "imaging/pixels/heif_pixels.h"

#include <libheif/heif.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "imaging/formats/decode_budget.h"
#include "imaging/pixels/heif_item_check.h"
#include "imaging/pixels/heif_reasons.h"

namespace imaging::pixels {
namespace {

using heif_detail::Absurd;
using heif_detail::Allocation;
using heif_detail::Bytes;
using heif_detail::CheckItem;
using heif_detail::DecodingThreads;
using heif_detail::Meta;
using heif_detail::SizeText;

// libheif refuses an 'ispe' side this long or longer. It is libheif 1.15's own default, set here
// so that another version's default cannot loosen it; the decode budget judges the area.
constexpr int kMaxSide = 32768;
// A thumbnail whose aspect ratio differs from the primary image's by more than 1 in this many is
// another crop or the other orientation, and would show another picture.
constexpr std::uint64_t kShapeTolerance = 20;

// libheif's refusal, in its own words. Its security limits and allocation failures are sizes
// beyond what it decodes; all else is a file it cannot follow.
Status Refused(const heif_error& error) {
  std::string message = error.message != nullptr ? error.message : "";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
    message.pop_back();
  }
  const StatusCode code =
      error.code == heif_error_Memory_allocation_error ? StatusCode::TooLarge : StatusCode::Damaged;
  return Status{code, "libheif: " + message};
}

struct ContextFree {
  void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleRelease {
  void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageRelease {
  void operator()(heif_image* image) const { heif_image_release(image); }
};
struct OptionsFree {
  void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};
using Context = std::unique_ptr<heif_context, ContextFree>;
using Handle = std::unique_ptr<heif_image_handle, HandleRelease>;
using Image = std::unique_ptr<heif_image, ImageRelease>;
using Options = std::unique_ptr<heif_decoding_options, OptionsFree>;

QSize ShownSize(const heif_image_handle* handle) {
  return {heif_image_handle_get_width(handle), heif_image_handle_get_height(handle)};
}

bool SameShape(QSize a, QSize b) {
  const auto across = std::uint64_t(a.width()) * std::uint64_t(b.height());
  const auto down = std::uint64_t(a.height()) * std::uint64_t(b.width());
  return (across > down ? across - down : down - across) * kShapeTolerance <=
         std::max(across, down);
}

Status StartLibheif() {
  static const heif_error started = heif_init(nullptr);
  return started.code == heif_error_Ok ? Status::Ok() : Refused(started);
}

// A file libheif has read, with its primary image's handle and the items of its 'meta' box; the
// primary image's boxes are checked, and what its decode allocates is in `allocation`.
struct OpenFile {
  Context context;
  Handle primary;
  Meta meta;
  Allocation allocation;
};

Status Open(Bytes file, OpenFile& open) {
  Status status = StartLibheif();
  if (!status.ok()) {
    return status;
  }
  open.context.reset(heif_context_alloc());
  if (!open.context) {
    return Status{StatusCode::TooLarge, "libheif: no memory for a context"};
  }
  heif_context_set_maximum_image_size_limit(open.context.get(), kMaxSide);
  heif_context_set_max_decoding_threads(open.context.get(), static_cast<int>(DecodingThreads()));
  // The context is freed before this call returns, while the caller still holds `file`: libheif
  // needs no copy of it.
  heif_error error = heif_context_read_from_memory_without_copy(open.context.get(), file.data(),
                                                                file.size(), nullptr);
  heif_image_handle* primary = nullptr;
  if (error.code == heif_error_Ok) {
    error = heif_context_get_primary_image_handle(open.context.get(), &primary);
  }
  open.primary.reset(primary);
  heif_item_id primaryId = 0;
  if (error.code == heif_error_Ok) {
    error = heif_context_get_primary_image_ID(open.context.get(), &primaryId);
  }
  if (error.code != heif_error_Ok) {
    return Refused(error);
  }
  status = ReadMeta(file, open.meta);
  if (!status.ok()) {
    return status;
  }
  return CheckItem(open.meta, primaryId, open.allocation);
}

// The smallest thumbnail that covers `needed` in the primary image's shape, or none.
Status ChooseThumbnail(const OpenFile& open, QSize needed, Handle& chosen, heif_item_id& chosenId) {
  const QSize primary = ShownSize(open.primary.get());
  const int count = heif_image_handle_get_number_of_thumbnails(open.primary.get());
  std::vector<heif_item_id> ids(static_cast<std::size_t>(std::max(count, 0)));
  ids.resize(static_cast<std::size_t>(std::max(
      heif_image_handle_get_list_of_thumbnail_IDs(open.primary.get(), ids.data(), count), 0)));
  for (const heif_item_id id : ids) {
    heif_image_handle* thumbnail = nullptr;
    const heif_error error = heif_image_handle_get_thumbnail(open.primary.get(), id, &thumbnail);
    Handle handle(thumbnail);
    if (error.code != heif_error_Ok) {
      return Refused(error);
    }
    const QSize shown = ShownSize(handle.get());
    const bool covers = shown.width() >= needed.width() && shown.height() >= needed.height();
    // One claiming more pixels than the primary image is no thumbnail.
    const bool smaller = shown.width() <= primary.width() && shown.height() <= primary.height();
    const bool better = !chosen || std::int64_t{shown.width()} * shown.height() <
                                       std::int64_t{ShownSize(chosen.get()).width()} *
                                           ShownSize(chosen.get()).height();
    if (shown.width() > 0 && shown.height() > 0 && covers && smaller && better &&
        SameShape(shown, primary)) {
      chosen = std::move(handle);
      chosenId = id;
    }
  }
  return Status::Ok();
}

// What the decode takes: the item's planes at up to 16 bits a sample (4:4:4 at most, with
// alpha), the inputs decoded before they are pasted, and then either a transformed copy of the
// planes or the interleaved RGBA image they are converted into, whichever is larger.
std::uint64_t DecodeNeed(const heif_image_handle* handle, const Allocation& allocation) {
  const int bits = std::max(heif_image_handle_get_luma_bits_per_pixel(handle),
                            heif_image_handle_get_chroma_bits_per_pixel(handle));
  const std::uint64_t sampleBytes = bits > 8 ? 2 : 1;
  const std::uint64_t planes = heif_image_handle_has_alpha_channel(handle) != 0 ? 4 : 3;
  const std::uint64_t planar = planes * sampleBytes;
  return allocation.canvasPixels * (planar + std::max<std::uint64_t>(planar, 4)) +
         allocation.inputPixels * planar;
}

void ReleaseImage(void* image) {
  heif_image_release(static_cast<heif_image*>(image));
}

}  // namespace

Status ReadHeifSize(std::span<const std::uint8_t> file, QSize& shown) {
  OpenFile open;
  const Status status = Open(file, open);
  if (status.ok()) {
    shown = ShownSize(open.primary.get());
  }
  return status;
}

Status DecodeHeif(std::span<const std::uint8_t> file, QSize needed, QImage& out) {
  OpenFile open;
  Status status = Open(file, open);
  Handle thumbnail;
  heif_item_id thumbnailId = 0;
  if (status.ok()) {
    status = ChooseThumbnail(open, needed, thumbnail, thumbnailId);
  }
  Allocation allocation = open.allocation;
  if (status.ok() && thumbnail) {
    status = CheckItem(open.meta, thumbnailId, allocation);
  }
  if (!status.ok()) {
    return status;
  }
  const heif_image_handle* handle = thumbnail ? thumbnail.get() : open.primary.get();
  const QSize shown = ShownSize(handle);
  status = detail::JudgeDecodeNeed(shown, DecodeNeed(handle, allocation), file.size());
  if (!status.ok()) {
    return status;
  }

  const Options options(heif_decoding_options_alloc());
  if (!options) {
    return Status{StatusCode::TooLarge, "libheif: no memory for decoding options"};
  }
  options->convert_hdr_to_8bit = 1;
  // Not strict: libheif 1.15's strict decoding turns warnings such as unknown colour primaries
  // into refusals, and then leaks the decoded image. A broken tile fails the decode either way.
  heif_image* decoded = nullptr;
  const heif_error error = heif_decode_image(handle, &decoded, heif_colorspace_RGB,
                                             heif_chroma_interleaved_RGBA, options.get());
  Image image(decoded);
  if (error.code != heif_error_Ok) {
    return Refused(error);
  }
  const QSize size(heif_image_get_width(image.get(), heif_channel_interleaved),
                   heif_image_get_height(image.get(), heif_channel_interleaved));
  int stride = 0;
  const std::uint8_t* pixels =
      heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  if (size != shown) {
    return Absurd("libheif decoded " + SizeText(size.width(), size.height()) +
                  " where the boxes say " + SizeText(shown.width(), shown.height()));
  }
  if (pixels == nullptr ||
      heif_image_get_bits_per_pixel(image.get(), heif_channel_interleaved) != 32) {
    return Status{StatusCode::Damaged, "libheif: the decode gave no 8-bit RGBA image"};
  }
  QImage::Format format = QImage::Format_RGBX8888;
  if (heif_image_handle_has_alpha_channel(handle) != 0) {
    format = heif_image_is_premultiplied_alpha(image.get()) != 0
                 ? QImage::Format_RGBA8888_Premultiplied
                 : QImage::Format_RGBA8888;
  }
  // libheif's own buffer, released with the last copy of the QImage.
  QImage wrapped(pixels, size.width(), size.height(), stride, format, ReleaseImage, image.get());
  if (wrapped.isNull()) {
    return Status{StatusCode::TooLarge,
                  "Qt could not hold a " + SizeText(size.width(), size.height()) + " image"};
  }
  image.release();
  out = std::move(wrapped);
  return Status::Ok();
}

}  // namespace imaging::pixels