// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A camera sample given an XMP packet that exiftool reads and Exiv2's XMP toolkit refuses (a
// property repeated), holding every date copy and the make and model copies in the usual forms.

#include <QByteArray>

namespace support {

// The sample's own Exif values, in the copies' forms.
inline constexpr char kUnreadableXmpSample[] = "Canon_40D.jpg";

// `extra` goes into the packet's first rdf:Description, after its properties; `second`, when
// given, is the content of a second rdf:Description. `attributes` are more attributes of the
// first one's tag.
inline QByteArray UnreadablePacket(const QByteArray& extra, const QByteArray& second = {},
                                   const QByteArray& attributes = {}) {
  QByteArray packet =
      "<?xpacket begin=\"\xef\xbb\xbf\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
      " xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\"\n"
      " xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"\n"
      " xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
      " xmp:CreateDate=\"2008-05-30T15:56:01\" xmp:ModifyDate=\"2008-07-31T10:38:11+02:00\"" +
      attributes +
      ">\n"
      " <exif:DateTimeOriginal>2008-05-30T15:56:01.25+02:00</exif:DateTimeOriginal>\n"
      " <exif:DateTimeDigitized>2008-05-30T15:56:01</exif:DateTimeDigitized>\n"
      " <photoshop:DateCreated>2008-05-30</photoshop:DateCreated>\n"
      " <tiff:DateTime>2008-07-31T10:38:11</tiff:DateTime>\n"
      " <tiff:Make>Canon</tiff:Make>\n"
      " <tiff:Model>Canon EOS 40D</tiff:Model>\n"
      " <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">kept</rdf:li></rdf:Alt></dc:title>\n" +
      extra + "</rdf:Description>\n";
  if (!second.isEmpty()) {
    packet +=
        "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
        " xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" "
        "xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\">\n" +
        second + "</rdf:Description>\n";
  }
  return packet + "</rdf:RDF>\n</x:xmpmeta>\n" + QByteArray(1000, ' ') + "\n<?xpacket end=\"w\"?>";
}

// The JPEG with the packet in an APP1 segment after its first segment (the Exif one).
inline QByteArray WithPacket(const QByteArray& jpeg, const QByteArray& packet) {
  const QByteArray payload = QByteArray("http://ns.adobe.com/xap/1.0/\0", 29) + packet;
  const qsizetype length = payload.size() + 2;
  QByteArray segment("\xff\xe1", 2);
  segment.append(static_cast<char>(length >> 8)).append(static_cast<char>(length & 0xff));
  const qsizetype first =
      4 + ((static_cast<unsigned char>(jpeg[4]) << 8) | static_cast<unsigned char>(jpeg[5]));
  return jpeg.left(first) + segment + payload + jpeg.mid(first);
}

}  // namespace support
