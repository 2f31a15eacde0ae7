#pragma once
// IPTC-NAA records (IIM) inside a JPEG's Photoshop APP13 segment, edited where they lie: a
// dataset's value is replaced or the dataset taken out, the other datasets and Photoshop
// resources keep their bytes and order. The IPTC digest resource, where it matched the old
// records, is set to the digest of the new ones, so that readers do not take them as stale.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace imaging::metadata {

struct IptcChange {
  std::uint8_t record = 2;
  std::uint8_t dataset = 0;
  // The new value for every occurrence of the dataset; none takes every occurrence out. A
  // dataset the records lack is not added.
  std::optional<std::string> value;
};

struct IptcEdit {
  bool ok = true;
  std::string reason;  // English; empty when ok
  int count = 0;       // datasets changed or removed
};

// `payload` is an APP13 segment's payload after its length field ("Photoshop 3.0\0" and the
// 8BIM resources). `out` gets the new payload; unchanged records give `payload` again byte for
// byte.
IptcEdit EditPhotoshopIptc(std::string_view payload, std::span<const IptcChange> changes,
                           std::string& out);

}  // namespace imaging::metadata
