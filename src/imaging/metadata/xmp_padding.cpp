// SPDX-License-Identifier: GPL-2.0-or-later
// A packet's white-space padding before its closing <?xpacket end=...?>, grown or shrunk so that
// an edited packet keeps the size it had.
#include <algorithm>
#include <cstddef>
#include <string>

#include "imaging/metadata/xmp_scan.h"
#include "imaging/metadata/xmp_text.h"

namespace imaging::metadata {

using detail::IsSpace;

bool RepadXmpPacket(std::string& packet, std::size_t size) {
  if (packet.size() == size) {
    return true;
  }
  // The trailer is the last thing in the packet, but for white space or NULs after it.
  const std::size_t trailer = packet.rfind("<?xpacket");
  if (trailer == std::string::npos) {
    return false;
  }
  std::size_t p = trailer + 9;
  if (p >= packet.size() || !IsSpace(packet[p])) {
    return false;
  }
  while (p < packet.size() && IsSpace(packet[p])) {
    ++p;
  }
  if (packet.compare(p, 3, "end") != 0) {
    return false;
  }
  const std::size_t close = packet.find("?>", p);
  if (close == std::string::npos) {
    return false;
  }
  for (std::size_t i = close + 2; i < packet.size(); ++i) {
    if (!IsSpace(packet[i]) && packet[i] != '\0') {
      return false;
    }
  }
  std::size_t padding = trailer;
  while (padding > 0 && IsSpace(packet[padding - 1])) {
    --padding;
  }
  // The padding's last newline stays, so the trailer keeps a line of its own.
  const std::size_t lastNewline = packet.find_last_of('\n', trailer);
  const bool hasNewline = lastNewline != std::string::npos && lastNewline >= padding;

  if (size > packet.size()) {
    // Lines of 100 bytes, as the padding is usually laid out; the odd bytes lengthen the last
    // line there is.
    std::size_t grow = size - packet.size();
    std::string insert;
    std::size_t at = hasNewline ? lastNewline : trailer;
    if (!hasNewline) {
      --grow;  // for the newline that ends the padding
    }
    insert.append(grow % 100, ' ');
    for (std::size_t line = 0; line < grow / 100; ++line) {
      insert += '\n';
      insert.append(99, ' ');
    }
    if (!hasNewline) {
      insert += '\n';
    }
    packet.insert(at, insert);
    return true;
  }

  std::size_t shrink = packet.size() - size;
  const std::size_t spare = (trailer - padding) - (hasNewline ? 1 : 0);
  if (shrink > spare) {
    return false;
  }
  if (!hasNewline) {
    packet.erase(trailer - shrink, shrink);
    return true;
  }
  // Off the end of the padding's lines first, then whatever stands between the last newline
  // and the trailer.
  const std::size_t before = std::min(shrink, lastNewline - padding);
  const std::size_t after = shrink - before;
  packet.erase(lastNewline + 1, after);
  packet.erase(lastNewline - before, before);
  return true;
}

}  // namespace imaging::metadata
