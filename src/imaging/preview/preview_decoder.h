// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// JPEG previews at the 1/8 DCT scale without a full entropy decode: the image Qt's JPEG reader
// (over libjpeg-turbo) gives for a scaled size at that scale, byte for byte, or a refusal, after
// which the caller decodes the file as before. Sequential scans are decoded in parallel (by
// restart interval, or by speculative chunks that synchronise), progressive files through their
// DC scans and, where a 2x2-subsampled picture's chroma goes through a 2x2 reduced IDCT, that
// chroma's AC bands; the luma's AC bands are passed over unread.

#include <QByteArrayView>
#include <QImage>
#include <QSize>
#include <cstddef>

namespace imaging::detail {

struct DecodedPreview {
  QImage image;                    // null when declined
  const char* declined = nullptr;  // why the file takes the general decoder
};

// `scaledSize` is what would be handed to QImageReader::setScaledSize; it must make the reader
// decode at 1/8. `threads` caps the worker threads made for this call (0: one per core).
// `minChunkBytes` is the least a speculative chunk holds (0: the default, 64 KiB), and sets the
// parallel destuffing and search for a scan's end in proportion; tests and fuzzing lower it to
// reach speculation and the boundaries between ranges with small files.
DecodedPreview DecodePreview(QByteArrayView jpeg, QSize scaledSize, int threads = 0,
                             std::size_t minChunkBytes = 0);

// For benchmarks and tests that go through the whole open: while one lives, the picture layer's
// previews drawn on this thread use at most `threads` worker threads, or (kGeneralDecoder) no
// preview decoder at all, as before it existed.
class PreviewDecoderScope {
 public:
  static constexpr int kGeneralDecoder = -1;
  explicit PreviewDecoderScope(int threads);
  ~PreviewDecoderScope();
  PreviewDecoderScope(const PreviewDecoderScope&) = delete;
  PreviewDecoderScope& operator=(const PreviewDecoderScope&) = delete;

  // The threads the layer passes on (0: one per core), or kGeneralDecoder.
  static int Threads();

 private:
  int previous_;
};

}  // namespace imaging::detail
