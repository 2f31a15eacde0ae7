// SPDX-License-Identifier: GPL-2.0-or-later
// Bytes in, the four properties read, four set, the picture drawn and saved to memory, and the
// result opened again.
#include <QImage>
#include <cstdint>
#include <cstring>
#include <vector>

#include <QtGlobal>

#include "imaging/imaging.h"
#include "memory_stream.h"

namespace {

using BytesStream = support::MemoryStream;

constexpr std::uint32_t kTags[] = {tags::kMake, tags::kModel, tags::kDateTimeOriginal,
                                   tags::kExposureTime};

// Decodes of up to 16 MP are fine, but a fuzzed header may claim any size up to the layer's limit
// in a few bytes; the pixel work is bounded here so that libFuzzer's memory limit stays a finding.
constexpr std::uint64_t kMaxFuzzPixels = 4'000'000;

void Exercise(TGPImage& picture, bool save) {
  for (std::uint32_t tag : kTags) {
    const std::uint32_t size = picture.GetPropertyItemSize(tag);
    if (size != 0) {
      std::vector<std::uint8_t> buffer(size);
      picture.GetPropertyItem(tag, size, reinterpret_cast<PropertyItem*>(buffer.data()));
    }
  }
  picture.GetPropertyIdList();
  const std::uint64_t pixels = static_cast<std::uint64_t>(picture.GetWidth()) * picture.GetHeight();
  if (pixels == 0 || pixels > kMaxFuzzPixels) {
    return;
  }
  QImage surface(64, 48, QImage::Format_RGB32);
  surface.fill(Qt::white);
  TGPGraphics(surface).DrawImage(picture, 0, 0, 64, 48);
  if (!save) {
    return;
  }
  char make[] = "Maker";
  char model[] = "Model 7";
  char date[] = "2024:01:02 03:04:05";
  std::uint32_t exposure[] = {1, 125};
  picture.SetPropertyItem({tags::kMake, sizeof make, PropertyTagTypeASCII, make});
  picture.SetPropertyItem({tags::kModel, sizeof model, PropertyTagTypeASCII, model});
  picture.SetPropertyItem({tags::kDateTimeOriginal, sizeof date, PropertyTagTypeASCII, date});
  picture.SetPropertyItem(
      {tags::kExposureTime, sizeof exposure, PropertyTagTypeRational, exposure});
  CLSID clsid;
  FindEncoderByMimeType(u"image/jpeg", clsid);
  BytesStream out;
  if (picture.Save(out, clsid).ok()) {
    TGPBitmap again(out);
    Exercise(again, false);
  }
}

}  // namespace

// The decoders' complaints about broken data are expected here by the thousand; printing them
// would cost more time than the decoding.
static void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = (qInstallMessageHandler(Quiet), true);
  (void)quiet;
  static ImagingSession session;
  BytesStream in(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  TGPBitmap picture(in);
  Exercise(picture, true);
  return 0;
}
