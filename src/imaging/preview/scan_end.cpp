// SPDX-License-Identifier: GPL-2.0-or-later
// The end of a scan's entropy-coded data found, in stretches on the pool's threads for a large
// scan; see scan_end.h.
#include "imaging/preview/scan_end.h"
#include "imaging/jpeg_markers.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <vector>

namespace imaging::detail {

namespace {

// What one stretch of entropy-coded data holds, up to its first marker that is not RSTn.
struct DataStretch {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t dataEnd = 0;  // that marker's offset, when `ends`
  bool ends = false;
  const char* problem = nullptr;  // met before any such marker
  int firstRestart = -1;          // the number of its first RST marker
  int restarts = 0;
};

// Looks at the 0xFF bytes in [begin, end); a pair may reach one byte past `end`. A stretch that
// does not start the data skips a first byte that is the second of a pair the stretch before
// holds (an 0xFF is never a pair's second byte).
void ReadStretch(std::span<const std::uint8_t> file, bool startsData, bool restartsAllowed,
                 DataStretch& stretch) {
  const std::uint8_t* const base = file.data();
  std::size_t at = stretch.begin;
  if (!startsData && base[at - 1] == markers::kMarkerPrefix) {
    ++at;
  }
  while (at < stretch.end) {
    const void* found = std::memchr(base + at, markers::kMarkerPrefix, stretch.end - at);
    if (found == nullptr) {
      return;
    }
    at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - base);
    if (at + 1 >= file.size()) {
      stretch.problem = "the file ends inside a scan";
      return;
    }
    const std::uint8_t next = base[at + 1];
    if (next == markers::kStuffedZero) {
      at += 2;
    } else if (markers::IsRestart(next)) {
      if (!restartsAllowed) {
        stretch.problem = "restart marker in a scan without restarts";
        return;
      }
      const int number = markers::RestartNumber(next);
      if (stretch.restarts == 0) {
        stretch.firstRestart = number;
      } else if (number != ((stretch.firstRestart + stretch.restarts) & 7)) {
        stretch.problem = "restart markers out of order";
        return;
      }
      ++stretch.restarts;
      at += 2;
    } else if (next == markers::kMarkerPrefix) {
      stretch.problem = "fill bytes in the entropy-coded data";
      return;
    } else {
      stretch.dataEnd = at;
      stretch.ends = true;
      return;
    }
  }
}

}  // namespace

const char* FindDataEnd(std::span<const std::uint8_t> file, std::size_t begin, bool restarts,
                        TaskPool* pool, std::size_t& end, int& markers) {
  const std::size_t firstStretch = pool == nullptr ? file.size() : pool->grainBytes() * 16;
  std::vector<DataStretch> stretches(1);
  stretches[0].begin = begin;
  stretches[0].end = begin + std::min(file.size() - begin, firstStretch);
  ReadStretch(file, true, restarts, stretches[0]);
  const std::size_t rest = file.size() - stretches[0].end;
  if (!stretches[0].ends && stretches[0].problem == nullptr && rest > 0) {
    const std::size_t count =
        pool == nullptr || rest < firstStretch ? 1 : static_cast<std::size_t>(pool->pieces());
    const std::size_t from = stretches[0].end;
    stretches.resize(count + 1);
    for (std::size_t r = 0; r < count; ++r) {
      stretches[r + 1].begin = from + rest * r / count;
      stretches[r + 1].end = from + rest * (r + 1) / count;
    }
    const auto read = [&](int r) -> const char* {
      ReadStretch(file, false, restarts, stretches[static_cast<std::size_t>(r) + 1]);
      return nullptr;
    };
    if (pool == nullptr) {
      read(0);
    } else {
      // Its pieces neither refuse nor allocate.
      [[maybe_unused]] const char* const refused = pool->Run(static_cast<int>(count), read);
      assert(refused == nullptr);
    }
  }
  markers = 0;
  for (const DataStretch& stretch : stretches) {
    if (stretch.restarts > 0 && stretch.firstRestart != (markers & 7)) {
      return "restart markers out of order";
    }
    if (stretch.problem != nullptr) {
      return stretch.problem;
    }
    markers += stretch.restarts;
    if (stretch.ends) {
      end = stretch.dataEnd;
      return nullptr;
    }
  }
  return "the file ends inside a scan";
}

}  // namespace imaging::detail
