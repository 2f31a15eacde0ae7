// SPDX-License-Identifier: GPL-2.0-or-later
#include "forms/streams.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

std::size_t CheckedSize(std::uint64_t size) {
  // Half the range is the limit, so that adding two sizes within it cannot wrap.
  if (size > std::numeric_limits<std::size_t>::max() / 2) {
    throw std::length_error("memory stream too large");
  }
  return static_cast<std::size_t>(size);
}

}  // namespace

std::size_t TMemoryStream::Read(void* destination, std::size_t count) {
  // The position may lie past the end, and the subtraction below would wrap there. With 10 bytes
  // and position 8, a request for 5 reads 2.
  if (position_ >= bytes_.size() || count == 0) {
    return 0;
  }
  const std::size_t start = static_cast<std::size_t>(position_);
  const std::size_t n = std::min(count, bytes_.size() - start);
  std::memcpy(destination, bytes_.data() + start, n);
  position_ += n;
  return n;
}

void TMemoryStream::Write(const void* source, std::size_t count) {
  if (count == 0) {
    return;
  }
  const std::size_t start = CheckedSize(position_);
  // Compared by subtraction because start + count could itself wrap; CheckedSize keeps the right
  // side from going negative.
  if (count > std::numeric_limits<std::size_t>::max() / 2 - start) {
    throw std::length_error("memory stream too large");
  }
  const auto* bytes = static_cast<const std::uint8_t*>(source);
  if (start == bytes_.size()) {
    // Appended without clearing first: a picture's copy is written this way, megabytes at once.
    bytes_.insert(bytes_.end(), bytes, bytes + count);
  } else {
    if (start + count > bytes_.size()) {
      bytes_.resize(start + count);  // a gap before `start` reads as zeros
    }
    std::memcpy(bytes_.data() + start, bytes, count);
  }
  // Moved only after the bytes are stored, so an exception while growing leaves the position where
  // it was.
  position_ += count;
}

void TMemoryStream::SetSize(std::uint64_t size) {
  bytes_.resize(CheckedSize(size));
}

void TMemoryStream::Clear() {
  bytes_.clear();
  // clear() alone keeps the capacity; this asks the vector to give the memory back.
  bytes_.shrink_to_fit();
  position_ = 0;
}

// The ownership argument changes nothing. Only a reference is kept, so the stream must outlive the
// adapter.
TStreamAdapter::TStreamAdapter(TMemoryStream& stream, TStreamOwnership /*ownership*/)
    : stream_(stream) {}

std::size_t TStreamAdapter::Read(void* destination, std::size_t count) {
  return stream_.Read(destination, count);
}

void TStreamAdapter::Write(const void* source, std::size_t count) {
  stream_.Write(source, count);
}
