// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What the reliability tests share: a status in words, the edits every save applies, reading a
// picture's items back, and a watchdog that turns a hang into a failure with a name.

#include <gtest/gtest.h>

#include <QByteArray>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "imaging/imaging.h"
#include "memory_stream.h"
#include "platform/stream.h"
#include "property_items.h"

namespace support {

// A status as "VerifyFailed (reason)", for failure messages.
std::string Describe(const imaging::Status& status);
testing::AssertionResult IsOk(const imaging::Status& status);

// Every save in these tests first sets these four items; a saved file must carry them exactly.
std::vector<OwnedPropertyItem> EditedProperties();
// Sets the four edits and reports the first failure.
imaging::Status SetEditedProperties(TGPImage& picture);

// Tag -> (type, value bytes) for every item the picture reports.
struct ItemValue {
  std::uint16_t type;
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const ItemValue&, const ItemValue&) = default;
};
using Items = std::map<std::uint32_t, ItemValue>;
// Reads every item through GetPropertyItemSize and GetPropertyItem into buffers of exactly the
// announced size, and fails when an announced size is absurd (more than `inputSize` value bytes)
// or the record does not match it.
testing::AssertionResult ReadItems(TGPImage& picture, std::uint64_t inputSize, Items& out);
// The items a save must keep: all but the pointers and offsets that a rewrite moves.
Items WithoutStructuralTags(Items items);
// Equal, or a failure naming each tag that is missing, extra or different (not the bytes: a
// filler item holds 64 KB).
testing::AssertionResult SameItems(const Items& expected, const Items& actual);

// The bytes decode as a JPEG of the given size, and our layer reads the four edits back from them.
testing::AssertionResult IsCompleteJpegWithEdits(const QByteArray& jpeg, std::uint32_t width,
                                                 std::uint32_t height);

// Aborts the process with a message naming `what` unless destroyed within `limit`: a hang in the
// layer cannot be stopped from inside, but it must not hide behind ctest's timeout.
class Watchdog {
 public:
  Watchdog(std::string what, std::chrono::seconds limit);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread thread_;
};

// The bound for one open or one save of a small file; sanitizers slow our own code down.
std::chrono::milliseconds OperationBound();
inline constexpr std::chrono::seconds kHangGuard{30};

// The process's peak resident memory so far, in KiB.
long PeakResidentKiB();

}  // namespace support

// gtest looks for a printer in the namespace of the type it prints.
namespace imaging {
void PrintTo(const Status& status, std::ostream* out);
void PrintTo(StatusCode code, std::ostream* out);
}  // namespace imaging
