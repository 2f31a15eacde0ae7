// SPDX-License-Identifier: GPL-2.0-or-later
// The English reasons of src/imaging, pattern by pattern, with their Japanese: the catalog put
// together from its parts by area (reason_catalog_tiff, _packets, _boxes) in their order, and the
// names inside reasons last. A reason added there needs its row in a part:
// tests/window/reason_catalog_test.cpp names any literal no row takes.
#include <vector>

#include "reason_catalog_parts.h"

namespace messages {
namespace {

constexpr ReasonPattern kNames[] = {
    // Names inside reasons; last, so that no reason is taken for a name.
    {"the Exif IFD", u"Exif IFD"},
    {"the GPS IFD", u"GPS IFD"},
    {"an IFD", u"IFD"},
    {"extended XMP", u"拡張 XMP"},
    {"marker {i}", u"マーカー %1"},
    {"item {i}", u"アイテム %1"},
    {"the Exif item", u"Exif アイテム"},
    {"the XMP item", u"XMP アイテム"},
    {"the grid of item {i}", u"アイテム %1 のグリッド"},
    {"the overlay of item {i}", u"アイテム %1 のオーバーレイ"},
    {"its preview box", u"プレビューの 'uuid' ボックスの終わり"},
    {"its {s} box", u"%1 ボックスの終わり"},
    {"its parent", u"親のボックスの終わり"},
    {"the end of the file", u"ファイルの終わり"},
    {"the JPEG", u"JPEG"},
    {"the CFA header", u"CFA ヘッダー"},
    {"the CFA data", u"CFA データ"},
    {"the file", u"ファイルの終わり"},
    {"the {s} box at offset {n}", u"オフセット %2 の %1 ボックス"},
    {"the {s} box in 'moov'", u"'moov' の中の %1 ボックス"},
    {"the {s} box in Canon's 'uuid' box", u"Canon の 'uuid' ボックスの中の %1 ボックス"},
    {"the {s} box in a track", u"トラックの中の %1 ボックス"},
    {"chunk {n} of track {n}", u"トラック %2 のチャンク %1"},
    {"'CTBO' entry {n}", u"'CTBO' の項目 %1"},
};

}  // namespace

std::span<const ReasonPattern> ReasonCatalog() {
  static const std::vector<ReasonPattern> catalog = [] {
    std::vector<ReasonPattern> rows;
    for (const std::span<const ReasonPattern> part :
         {detail::TiffReasons(), detail::PacketReasons(), detail::BoxReasons(),
          std::span<const ReasonPattern>(kNames)}) {
      rows.insert(rows.end(), part.begin(), part.end());
    }
    return rows;
  }();
  return catalog;
}

}  // namespace messages
