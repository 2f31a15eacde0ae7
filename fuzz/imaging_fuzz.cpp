// Bytes in, the four properties read, four set, the picture drawn and saved to memory, and the
// result opened again.
#include <QImage>
#include <cstdint>
#include <cstring>
#include <vector>

#include <QtGlobal>

#include "imaging/imaging.h"

namespace {

class BytesStream : public platform::IStream {
 public:
  std::uint64_t Size() const override { return bytes.size(); }
  std::uint64_t Position() const override { return position; }
  void Seek(std::uint64_t to) override { position = to; }
  std::size_t Read(void* destination, std::size_t count) override {
    if (position >= bytes.size()) {
      return 0;
    }
    const std::size_t n = std::min<std::size_t>(count, bytes.size() - position);
    std::memcpy(destination, bytes.data() + position, n);
    position += n;
    return n;
  }
  void Write(const void* source, std::size_t count) override {
    if (position + count > bytes.size()) {
      bytes.resize(position + count);
    }
    std::memcpy(bytes.data() + position, source, count);
    position += count;
  }
  void SetSize(std::uint64_t size) override { bytes.resize(size); }

  std::vector<std::uint8_t> bytes;
  std::uint64_t position = 0;
};

constexpr std::uint32_t kTags[] = {271, 272, 36867, 33434};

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
  picture.SetPropertyItem({271, sizeof make, PropertyTagTypeASCII, make});
  picture.SetPropertyItem({272, sizeof model, PropertyTagTypeASCII, model});
  picture.SetPropertyItem({36867, sizeof date, PropertyTagTypeASCII, date});
  picture.SetPropertyItem({33434, sizeof exposure, PropertyTagTypeRational, exposure});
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
  BytesStream in;
  in.bytes.assign(data, data + size);
  TGPBitmap picture(in);
  Exercise(picture, true);
  return 0;
}
