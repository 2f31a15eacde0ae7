// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// An XMP packet may be UTF-8, UTF-16 or UTF-32 text, in either byte order. The text editor and
// Exiv2 read UTF-8 alone, so a packet in another encoding is read and edited as UTF-8 and given
// back in its own encoding, byte-order mark and all.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace imaging::metadata {

enum class XmpEncoding { Utf8, Utf16Be, Utf16Le, Utf32Be, Utf32Le };

// The encoding the packet's first bytes tell: a byte-order mark, else the code unit of its first
// character (the '<' of <?xpacket, <x:xmpmeta or <rdf:RDF, or white space before it). Anything
// else is taken as UTF-8, as it always was.
XmpEncoding DetectXmpEncoding(std::string_view bytes);

// "UTF-16LE" and so on, for messages.
std::string_view XmpEncodingName(XmpEncoding encoding);

// Bytes in one code unit: 1, 2 or 4.
std::size_t XmpCodeUnit(XmpEncoding encoding);

// The packet's characters in UTF-8. A length that is no whole number of code units, an unpaired
// surrogate or a code point past U+10FFFF is refused: none, and `reason` says where.
std::optional<std::string> DecodeXmp(std::string_view bytes, XmpEncoding encoding,
                                     std::string& reason);

// UTF-8 text in `encoding`; none, with `reason`, for bytes that are not UTF-8.
std::optional<std::string> EncodeXmp(std::string_view utf8, XmpEncoding encoding,
                                     std::string& reason);

// The packet's text as a UTF-8 reader must be handed it: decoded when the packet is UTF-16 or
// UTF-32 and decodes; none when it is UTF-8 or does not decode (and is then read as it is).
std::optional<std::string> XmpAsUtf8(std::string_view packet);

// `edit` made on the packet's text in UTF-8, and the result given back in the packet's own
// encoding. With `size`, the padding before the closing <?xpacket end=...?> is grown or shrunk,
// counted in that encoding's code units, so that the packet is `size` bytes again where its
// padding allows. A UTF-8 packet is handed to `edit` as it is. False, with `reason`, when the
// packet does not decode or the result does not encode; when `edit` returns false the packet is
// left as it was and its false is handed on.
bool EditXmpInItsEncoding(std::string& packet, std::optional<std::size_t> size,
                          const std::function<bool(std::string& utf8)>& edit, std::string& reason);

}  // namespace imaging::metadata
