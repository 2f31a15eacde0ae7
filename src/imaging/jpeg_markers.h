// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The JPEG markers this layer reads, named once for the preview decoder, the metadata writer and
// the checks made before a decode. Clause numbers are those of ITU-T T.81 (ISO/IEC 10918-1).

#include <cstdint>

namespace imaging::markers {

// B.1.1.2: a marker is 0xFF followed by its code; any number of 0xFF fill bytes may come first.
inline constexpr std::uint8_t kMarkerPrefix = 0xff;

// F.1.2.3: in entropy-coded data 0xFF 0x00 is the data byte 0xFF, no marker.
inline constexpr std::uint8_t kStuffedZero = 0x00;
inline constexpr std::uint8_t kTem = 0x01;   // B.1.1.3: stands alone, no length
inline constexpr std::uint8_t kSof0 = 0xc0;  // baseline DCT
inline constexpr std::uint8_t kSof1 = 0xc1;  // extended sequential DCT, Huffman
inline constexpr std::uint8_t kSof2 = 0xc2;  // progressive DCT, Huffman
inline constexpr std::uint8_t kSof15 = 0xcf;
inline constexpr std::uint8_t kDht = 0xc4;   // B.2.4.2
inline constexpr std::uint8_t kJpg = 0xc8;   // reserved for extensions
inline constexpr std::uint8_t kDac = 0xcc;   // B.2.4.3
inline constexpr std::uint8_t kRst0 = 0xd0;  // B.2.1: RST0 to RST7, numbered modulo 8
inline constexpr std::uint8_t kRst7 = 0xd7;
inline constexpr std::uint8_t kSoi = 0xd8;
inline constexpr std::uint8_t kEoi = 0xd9;
inline constexpr std::uint8_t kSos = 0xda;   // B.2.3
inline constexpr std::uint8_t kDqt = 0xdb;   // B.2.4.1
inline constexpr std::uint8_t kDri = 0xdd;   // B.2.4.4
inline constexpr std::uint8_t kApp0 = 0xe0;  // B.2.4.6: APP0 to APP15, for applications
inline constexpr std::uint8_t kApp1 = 0xe1;
inline constexpr std::uint8_t kApp2 = 0xe2;
inline constexpr std::uint8_t kApp13 = 0xed;
inline constexpr std::uint8_t kApp14 = 0xee;
inline constexpr std::uint8_t kApp15 = 0xef;
inline constexpr std::uint8_t kCom = 0xfe;  // B.2.4.5

// Table B.1: SOF0 to SOF15 start a frame, except the three codes in that range that are DHT, JPG
// and DAC.
constexpr bool IsStartOfFrame(std::uint8_t marker) {
  return marker >= kSof0 && marker <= kSof15 && marker != kDht && marker != kJpg && marker != kDac;
}

// Table B.1: SOF2, SOF6, SOF10 and SOF14 code progressive frames.
constexpr bool IsProgressiveFrame(std::uint8_t marker) {
  return IsStartOfFrame(marker) && (marker & 0x03) == 0x02;
}

constexpr bool IsRestart(std::uint8_t marker) {
  return marker >= kRst0 && marker <= kRst7;
}

// The RSTn's n.
constexpr int RestartNumber(std::uint8_t marker) {
  return marker - kRst0;
}

constexpr bool IsApplication(std::uint8_t marker) {
  return marker >= kApp0 && marker <= kApp15;
}

// B.1.1.4: markers without a length field: TEM, RSTn, SOI and EOI.
constexpr bool StandsAlone(std::uint8_t marker) {
  return marker == kTem || (marker >= kRst0 && marker <= kEoi);
}

// What cannot begin a segment with a length: a stuffed zero, or a marker that stands alone.
constexpr bool CarriesNoLength(std::uint8_t code) {
  return code == kStuffedZero || StandsAlone(code);
}

}  // namespace imaging::markers
