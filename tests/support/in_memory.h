// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Pictures opened from bytes and saved to bytes through the imaging layer, as the window hands
// it its working copy.

#include <QByteArray>
#include <memory>

#include "imaging/imaging.h"
#include "memory_stream.h"
#include "property_items.h"

namespace support {

inline std::unique_ptr<TGPBitmap> Open(const QByteArray& bytes) {
  MemoryStream stream(bytes);
  return std::make_unique<TGPBitmap>(stream);
}

// Saves with the JPEG encoder.
inline imaging::Status SaveToBytes(TGPImage& picture, QByteArray& out) {
  MemoryStream stream;
  imaging::Status status = picture.Save(stream, JpegEncoder());
  out = stream.bytes();
  return status;
}

}  // namespace support
