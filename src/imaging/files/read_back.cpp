// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/files/read_back.h"

#include "imaging/files/system_status.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include <unistd.h>

namespace imaging::detail {

// Moves bytes between memory and a descriptor through loops that go on after short transfers and
// EINTR, and compares a written file with its intended content. WriteAll uses and advances the
// descriptor's own offset, while the other functions pass explicit offsets and leave it where it
// is. The comparison can therefore follow WriteAll on the same descriptor without a seek, provided
// it is open for reading too.
Status WriteAll(int fd, std::span<const QByteArrayView> parts, const std::string& path) {
  // Large blocks: a few system calls for a whole photo.
  constexpr std::size_t kBlock = 8 << 20;
  for (const QByteArrayView part : parts) {
    const char* next = part.data();
    std::size_t left = static_cast<std::size_t>(part.size());
    while (left > 0) {
      const ssize_t written = ::write(fd, next, std::min(left, kBlock));
      if (written < 0) {
        if (errno == EINTR) {
          continue;
        }
        return ErrnoStatus(errno, "cannot write", path);
      }
      // A write that takes nothing sets no errno; ENOSPC stands in for it, and the loop cannot
      // spin.
      if (written == 0) {
        return ErrnoStatus(ENOSPC, "cannot write", path);
      }
      next += written;
      left -= static_cast<std::size_t>(written);
    }
  }
  return Status::Ok();
}

// Each pwrite starts at `offset` plus what is done: after 3 of 10 bytes at offset 100, the next
// call writes 7 bytes at 103.
Status WriteFully(int fd, const char* data, std::size_t length, off_t offset,
                  const std::string& shown) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t written =
        ::pwrite(fd, data + done, length - done, offset + static_cast<off_t>(done));
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written < 0) {
      return ErrnoStatus(errno, "cannot write", shown);
    }
    if (written == 0) {
      return ErrnoStatus(ENOSPC, "cannot write", shown);
    }
    done += static_cast<std::size_t>(written);
  }
  return Status::Ok();
}

// An error gives -1 even when some bytes were already read, so a short count means the end of the
// file and nothing else.
ssize_t ReadFully(int fd, char* into, std::size_t length, off_t offset) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got = ::pread(fd, into + done, length - done, offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return -1;
    }
    if (got == 0) {
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

// Compares the file with the content through one buffer of a cache-friendly size, so that the
// check costs no second copy of the whole file in memory.
Status ReadBackEquals(int fd, std::span<const QByteArrayView> parts, const std::string& path,
                      std::span<const ByteRange> proven) {
  constexpr std::size_t kChunk = 1 << 20;
  const auto buffer = std::make_unique_for_overwrite<char[]>(kChunk);
  const auto differs = [&] {
    return Status{StatusCode::VerifyFailed, "the written file " + path + " reads back differently"};
  };
  // Moves forward only, across the parts as well, which is why the ranges must be sorted and
  // apart.
  std::size_t next = 0;  // the first range of `proven` not yet passed
  off_t offset = 0;
  for (const QByteArrayView part : parts) {
    // `offset` counts from the start of the file, `done` from the start of this part; both must
    // advance together.
    const std::uint64_t partEnd = static_cast<std::uint64_t>(offset) + part.size();
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(part.size())) {
      const std::uint64_t at = static_cast<std::uint64_t>(offset);
      // For a part of 10 bytes and a proven range of 3 bytes at 4, bytes 0 to 3 are read, `offset`
      // jumps to 7, the range is passed here, and bytes 7 to 9 are read.
      while (next < proven.size() && proven[next].offset + proven[next].length <= at) {
        ++next;
      }
      std::uint64_t until = partEnd;
      if (next < proven.size() && proven[next].offset <= at) {
        // Known to be the old file's bytes, which equal the content there: not read.
        const std::uint64_t skipped = std::min(partEnd, proven[next].offset + proven[next].length);
        done += static_cast<std::size_t>(skipped - at);
        offset = static_cast<off_t>(skipped);
        continue;
      }
      if (next < proven.size()) {
        until = std::min(until, proven[next].offset);
      }
      // Never zero, since `until` lies beyond `at`; a read of 0 bytes below thus means that the
      // file ends too early.
      const std::size_t wanted = std::min<std::uint64_t>(kChunk, until - at);
      const ssize_t got = ::pread(fd, buffer.get(), wanted, offset);
      if (got < 0) {
        if (errno == EINTR) {
          continue;
        }
        return ErrnoStatus(errno, "cannot read back", path);
      }
      if (got == 0 ||
          std::memcmp(buffer.get(), part.data() + done, static_cast<std::size_t>(got)) != 0) {
        return differs();
      }
      done += static_cast<std::size_t>(got);
      offset += got;
    }
  }
  // After the content, one more read must find the end of the file.
  for (;;) {
    const ssize_t got = ::pread(fd, buffer.get(), 1, offset);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return ErrnoStatus(errno, "cannot read back", path);
    }
    return got == 0 ? Status::Ok() : differs();
  }
}

}  // namespace imaging::detail
