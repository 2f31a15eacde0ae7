// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The working copy's storage and the view that hands it to the imaging layer.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/stream.h"

// Bytes owned in memory, with a position.
class TMemoryStream {
 public:
  std::uint64_t Size() const { return bytes_.size(); }
  std::uint64_t Position() const { return position_; }
  // Positions past the end are allowed; a later Write fills the gap with zeros.
  void Seek(std::uint64_t position) { position_ = position; }
  std::size_t Read(void* destination, std::size_t count);
  void Write(const void* source, std::size_t count);
  // Keeps the position, even past the new end.
  void SetSize(std::uint64_t size);
  void Clear();

  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t position_ = 0;
};

// Who owns the stream behind a view. A view by reference never releases it.
enum TStreamOwnership { soReference };

// A view of a TMemoryStream as the imaging layer's stream. Reads, writes and seeks act on the
// stream itself, its position included; destroying the view leaves the stream alone.
class TStreamAdapter final : public platform::IStream {
 public:
  TStreamAdapter(TMemoryStream& stream, TStreamOwnership ownership);

  std::uint64_t Size() const override { return stream_.Size(); }
  std::uint64_t Position() const override { return stream_.Position(); }
  void Seek(std::uint64_t position) override { stream_.Seek(position); }
  std::size_t Read(void* destination, std::size_t count) override;
  void Write(const void* source, std::size_t count) override;
  void SetSize(std::uint64_t size) override { stream_.SetSize(size); }

 private:
  TMemoryStream& stream_;
};
