// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The byte stream that pictures are read from and written to: the part of the system's
// stream interface (IStream) that the imaging layer relies on. A view never owns what it reads.

#include <cstddef>
#include <cstdint>

namespace platform {

class IStream {
 public:
  virtual ~IStream() = default;

  virtual std::uint64_t Size() const = 0;
  virtual std::uint64_t Position() const = 0;
  // Positions past the end are allowed; a later Write fills the gap with zeros.
  virtual void Seek(std::uint64_t position) = 0;
  // Reads up to `count` bytes at the position and advances it; returns the bytes read.
  virtual std::size_t Read(void* destination, std::size_t count) = 0;
  // Writes at the position, growing the stream as needed, and advances the position.
  virtual void Write(const void* source, std::size_t count) = 0;
  virtual void SetSize(std::uint64_t size) = 0;
};

}  // namespace platform
