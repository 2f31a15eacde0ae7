// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// An IStream over bytes in memory, for tests, benchmarks and the fuzz target: what the window's
// stream view over its working copy is to the imaging layer.

#include <QByteArray>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/stream.h"

namespace support {

class MemoryStream : public platform::IStream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(QByteArray bytes) : bytes_(std::move(bytes)) {}

  std::uint64_t Size() const override { return static_cast<std::uint64_t>(bytes_.size()); }
  std::uint64_t Position() const override { return position_; }
  void Seek(std::uint64_t position) override { position_ = position; }
  std::size_t Read(void* destination, std::size_t count) override {
    if (position_ >= Size()) {
      return 0;
    }
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(count, Size() - position_));
    if (n > 0) {
      std::memcpy(destination, bytes_.constData() + position_, n);
    }
    position_ += n;
    return n;
  }
  void Write(const void* source, std::size_t count) override {
    if (position_ + count > Size()) {
      bytes_.resize(static_cast<qsizetype>(position_ + count), '\0');
    }
    if (count > 0) {  // a zero-length write may come with a null source
      std::memcpy(bytes_.data() + position_, source, count);
    }
    position_ += count;
  }
  void SetSize(std::uint64_t size) override { bytes_.resize(static_cast<qsizetype>(size), '\0'); }

  const QByteArray& bytes() const { return bytes_; }

 private:
  QByteArray bytes_;
  std::uint64_t position_ = 0;
};

}  // namespace support
