// SPDX-License-Identifier: GPL-2.0-or-later
// Bytes in as a photo the batch edits in its own format (TIFF-based, RW2 among them, HEIF, WebP,
// RAF, or a JPEG): its preview drawn as the window draws it, the four properties read, set to
// longer values, the dates shifted and the location removed, the file written, and the result
// opened again, where every value set must read back as it was set.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <QImage>
#include <QtGlobal>

#include "imaging/imaging.h"
#include "memory_stream.h"

namespace {

using BytesStream = support::MemoryStream;

// As in the imaging target: a fuzzed header may claim any size up to the layer's limit.
constexpr std::uint64_t kMaxFuzzPixels = 4'000'000;

char kMake[] = "A maker with a much longer name than any camera's";
char kModel[] = "Model 7";
char kDate[] = "2024:01:02 03:04:05";

bool Reads(imaging::PhotoFile& picture, std::uint32_t tag, std::string_view text) {
  std::optional<OwnedPropertyItem> item;
  return ReadPropertyItem(picture, tag, item).ok() && item &&
         std::string_view(reinterpret_cast<const char*>(item->bytes().data()),
                          item->bytes().size()) == std::string_view(text.data(), text.size() + 1);
}

}  // namespace

static void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = (qInstallMessageHandler(Quiet), true);
  (void)quiet;
  static ImagingSession session;
  BytesStream in(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  imaging::PhotoFile picture(in);
  if (!picture.GetLastStatus().ok() || !picture.KeepsOwnFormat()) {
    return 0;
  }
  // The window's preview of it, for headers that claim no more than a fuzzing run's memory holds.
  const std::uint64_t pixels = std::uint64_t{picture.GetWidth()} * picture.GetHeight();
  if (pixels != 0 && pixels <= kMaxFuzzPixels) {
    QImage surface(64, 48, QImage::Format_RGB32);
    surface.fill(Qt::white);
    TGPGraphics(surface).DrawImage(picture, 0, 0, 64, 48);
  }
  std::vector<imaging::MovedCopy> moved;
  picture.ShiftDateCopies(3600, moved);
  std::vector<imaging::LocationItem> removed;
  picture.RemoveLocation(removed);
  const bool set =
      picture.SetPropertyItem({tags::kMake, sizeof kMake, PropertyTagTypeASCII, kMake}).ok() &&
      picture.SetPropertyItem({tags::kModel, sizeof kModel, PropertyTagTypeASCII, kModel}).ok() &&
      picture.SetPropertyItem({tags::kDateTimeOriginal, sizeof kDate, PropertyTagTypeASCII, kDate})
          .ok();
  BytesStream out;
  if (!set || !picture.SaveInPlace(out).ok()) {
    return 0;
  }
  // A save that says it worked wrote what was set: the read-back check promised it.
  BytesStream written(out.bytes());
  imaging::PhotoFile again(written);
  if (!again.GetLastStatus().ok() || !Reads(again, tags::kMake, kMake) ||
      !Reads(again, tags::kModel, kModel) || !Reads(again, tags::kDateTimeOriginal, kDate)) {
    std::abort();
  }
  return 0;
}
