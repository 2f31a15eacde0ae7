// SPDX-License-Identifier: GPL-2.0-or-later
// The catalog's rows for the Exif block and the files that hold it as TIFF: the IFDs, the
// TIFF-based, HEIF and WebP containers' Exif, a RAF's parts, a raw's JPEGs, a JPEG's trailer.
#include "reason_catalog_parts.h"

namespace messages::detail {
namespace {

// The English must equal the whole reason, character for character outside the slots; parentheses
// and dots are matched literally. %1 to %9 count the slots from left to right, whatever their
// kind, so the Japanese can reorder them. "the JPEG (1000, 2000 bytes) lies in the RAF header"
// fills %1 with JPEG, %2 with 1,000 and %3 with 2,000, and the sentence shows them as %2, %3, %1.
// {n} gets digit grouping; {i} keeps its digits as they are, which suits tags and types.
constexpr ReasonPattern kPatterns[] = {
    // The Exif block or a TIFF-based file's IFDs (metadata/tiff_edit).
    {"{s} lies outside the Exif block", u"%1 が Exif ブロックの外にあります"},
    {"{s} runs past the end of the Exif block", u"%1 が Exif ブロックの終わりを越えています"},
    {"the IFDs name more than {n} strips and tiles",
     u"IFD が示すストリップとタイルが %1 個を超えています"},
    {"the Exif block is shorter than its header", u"Exif ブロックがヘッダーより短くなっています"},
    {"the Exif block has no byte order mark",
     u"Exif ブロックにバイト順の印 (II または MM) がありません"},
    {"the file is a BigTIFF, whose 64-bit offsets are not edited",
     u"BigTIFF ファイルの 64 ビットのオフセットは書き換えません"},
    {"the Exif block's header is not a TIFF header",
     u"Exif ブロックのヘッダーが TIFF のヘッダーではありません"},
    {"{s}'s table overlaps that of {s}", u"%1 の表が %2 の表と重なっています"},
    {"{s}'s next-IFD field is cut off by the end of the block",
     u"%1 の次の IFD を指す欄が、ブロックの終わりで切れています"},
    {"{s}'s next IFD lies past the end of the block",
     u"%1 の次の IFD が、ブロックの終わりより後ろにあります"},
    {"a SubIFD lies past the end of the block", u"SubIFD がブロックの終わりより後ろにあります"},
    {"{s} is another IFD's table", u"%1 がほかの IFD と同じ表を指しています"},
    {"the GPS IFD cannot take entries while it is taken out",
     u"GPS IFD を取り除きながら、そこに項目を加えることはできません"},
    {"tag {i} points into the block",
     u"タグ %1 はブロックの中を指すポインターなので、書き換えません"},
    {"the new value of tag {i} does not fit its type", u"タグ %1 の新しい値が型に合いません"},
    {"{s}'s pointer in IFD0 cannot be read", u"IFD0 にある %1 へのポインターを読めません"},
    {"{s} has no pointer in IFD0", u"IFD0 に %1 へのポインターがありません"},
    {"the Exif block would grow past 4 GB", u"Exif ブロックが 4 GB を超えてしまいます"},
    {"the file is cut short: {s} runs to byte {n}, past its end at {n}, where the values that "
     "grow would go",
     u"ファイルが途中で切れています。%1 は %2 バイト目まで続くはずですが、ファイルは %3 バイトで"
     u"終わっています。そこは大きくなる値を書き足す場所です"},
    {"{r}, where the values that grow would go", u"%1。そこは大きくなる値を書き足す場所です"},

    // TIFF-based, HEIF and WebP files (metadata/exif_containers).
    {"the IPTC records are stored as type {i}",
     u"IPTC のレコードが、書き換えられない型 (%1) で記録されています"},
    {"the IPTC records Exiv2 read are in no IFD0 entry",
     u"Exiv2 が読んだ IPTC のレコードが、IFD0 のどの項目にもありません"},
    {"the XMP packet is not stored as bytes in IFD0",
     u"XMP のパケットが IFD0 にバイト列として記録されていません"},
    {"the file has no Exif block, and none is added to a HEIF or WebP file",
     u"ファイルに Exif ブロックがありません。HEIF と WebP のファイルには Exif "
     u"ブロックを加えません"},
    {"the Exif item's offset to its TIFF header lies outside the item",
     u"Exif アイテムにある TIFF ヘッダーへのオフセットが、アイテムの外を指しています"},
    {"unknown container", u"書き換え方のわからない形式のファイルです"},
    {"the XMP copies lie in no XMP packet of the file",
     u"XMP の値が、ファイルのどの XMP パケットにもありません"},
    {"IPTC records in a HEIF or WebP file are not edited",
     u"HEIF と WebP のファイルの IPTC のレコードは書き換えません"},
    {"the file has no Exif block to edit", u"ファイルに、書き換える Exif ブロックがありません"},

    // A RAF file's parts and the JPEGs a raw carries (metadata/raf_file, raw_jpegs).
    {"the RAF header is cut short", u"RAF のヘッダーが途中で切れています"},
    {"{s} ({n}, {n} bytes) runs past the end of the file ({n} bytes)",
     u"オフセット %2 からの %3 バイトの %1 が、ファイルの終わり (%4 バイト) を越えています"},
    {"{s} ({n}, {n} bytes) lies in the RAF header",
     u"オフセット %2 からの %3 バイトの %1 が、RAF のヘッダーの中にあります"},
    {"{s} ({n}, {n} bytes) overlaps {s} ({n}, {n} bytes)",
     u"オフセット %2 からの %3 バイトの %1 が、オフセット %5 からの %6 バイトの %4 "
     u"と重なっています"},
    {"{s} ({n}, {n} bytes) does not start with SOI",
     u"オフセット %2 からの %3 バイトの %1 が、SOI マーカーで始まっていません"},
    {"the edited JPEG needs {n} bytes, and the RAF layout leaves it {n} before its next part",
     u"書き換えた JPEG には %1 バイトが要りますが、RAF の配置では次の部分までに %2 バイトしか"
     u"ありません"},
    {"the RAF's JPEG: {r}", u"RAF の中の JPEG：%1"},
    {"its RAF header cannot be followed: {r}", u"書き込んだ RAF のヘッダーをたどれません：%1"},
    {"its embedded JPEG left the room it had",
     u"埋め込まれた JPEG が、もとの場所からはみ出しています"},
    {"bytes outside its embedded JPEG changed",
     u"埋め込まれた JPEG の外のバイトが変わってしまいます"},
    {"the room after its embedded JPEG is not zeroed",
     u"埋め込まれた JPEG の後ろの空きが 0 で埋められていません"},
    {"its embedded JPEG's compressed data changed",
     u"埋め込まれた JPEG の圧縮データが変わってしまいます"},
    {"the JpgFromRaw is stored as type {i}",
     u"JpgFromRaw が、書き換えられない型 (%1) で記録されています"},
    {"the JpgFromRaw's {s} is not the file's, which the edit reads",
     u"JpgFromRaw の %1 が、書き換えのもとにするファイル本体の値と違います"},
    {"its JpgFromRaw is gone", u"書き込んだファイルから JpgFromRaw がなくなっています"},
    {"its JpgFromRaw's compressed data changed", u"JpgFromRaw の圧縮データが変わってしまいます"},

    // What follows a JPEG's picture (metadata/jpeg_trailers).
    {"{n} bytes after the picture's end", u"画像の終わりの後ろにある %1 バイト"},
};

}  // namespace

// ReasonCatalog puts these rows ahead of the other parts, and the first row that matches with all
// its slots resolved wins. A broad row added here can therefore take a reason meant for a later
// row or part. That is why the full "the file is cut short" row stands before the one that is only
// {r} and the same ending. What {r} takes must itself match a row of the catalog; failing that,
// ReasonText's second pass puts its general sentence in that place, so "the RAF's JPEG: " keeps
// its translation even when the rest has none.
std::span<const ReasonPattern> TiffReasons() {
  // The span takes its length from the array, so a new row needs no count changed. The array is
  // static, so the span stays valid after the return.
  return kPatterns;
}

}  // namespace messages::detail
