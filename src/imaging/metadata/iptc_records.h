// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// IPTC-NAA records (IIM) inside a JPEG's Photoshop APP13 segment, edited where they lie: a
// dataset's value is replaced or the dataset taken out, the other datasets and Photoshop
// resources keep their bytes and order. The IPTC digest resource, where it matched the old
// records, is set to the digest of the new ones, so that readers do not take them as stale.
//
// Every length in the segment is checked before it is used; a segment whose layout cannot be
// followed to its end is refused as a whole rather than edited in part, since a reader that
// follows it some other way could then still see an old value.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace imaging::metadata {

struct IptcChange {
  std::uint8_t record = 2;
  std::uint8_t dataset = 0;
  // The new value for every occurrence of the dataset; none takes every occurrence out. A
  // dataset the records lack is not added. When several changes name one dataset, the last
  // of them counts.
  std::optional<std::string> value;
};

struct IptcEdit {
  bool ok = true;
  std::string reason;  // English; empty when ok
  int count = 0;       // datasets changed or removed (or, for a read, values found)
  // The edit left nothing in the block but zeros: no dataset in bare records, no resource after
  // the Photoshop header. The block itself (a TIFF's IPTC-NAA entry, the APP13 segment) can go.
  bool empty = false;
};

// `payload` is an APP13 segment's payload after its length field ("Photoshop 3.0\0" and the
// 8BIM resources). `out` gets the new payload; unchanged records give `payload` again byte for
// byte. An IPTC resource left with no dataset is taken out whole. An occurrence that already holds
// its new value is left as it is and not counted. A value of 32768 bytes or more is written with a
// 4-byte extended length. When the records are damaged, `out` is left as it was.
IptcEdit EditPhotoshopIptc(std::string_view payload, std::span<const IptcChange> changes,
                           std::string& out);

// The same on bare IPTC records, as a TIFF's IPTC-NAA tag holds them: no Photoshop resources and
// no digest. Zeros after the datasets stay.
IptcEdit EditIptcRecords(std::string_view records, std::span<const IptcChange> changes,
                         std::string& out);

// The values of every occurrence of (record, dataset), in the order they lie; empty when the
// payload has no IPTC resource. The payload is checked as EditPhotoshopIptc checks it, so a
// payload read here without fault is one it can edit. `values` is cleared first.
IptcEdit ReadPhotoshopIptc(std::string_view payload, std::uint8_t record, std::uint8_t dataset,
                           std::vector<std::string>& values);

}  // namespace imaging::metadata
