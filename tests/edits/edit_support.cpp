// SPDX-License-Identifier: GPL-2.0-or-later
#include "edit_support.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <algorithm>

#include "exiftool.h"
#include "exiftool_tags.h"
#include "files.h"
#include "pictures.h"

namespace support {
namespace {

// Long enough for exiftool on a loaded machine; a hung exiftool fails its test rather than all.
constexpr int kProcessTimeoutMs = 120000;

// "IFD0:Copy1:Make" -> "IFD0:Make": exiftool numbers a tag's copies across all groups, so the
// numbers move when another group gains or loses the tag.
QString WithoutCopyNumber(const QString& key) {
  // The match is anchored at the start and the group may hold no colon, so a copy number counts
  // only directly behind the first group; a key without one comes back unchanged.
  static const QRegularExpression copy(QStringLiteral("^([^:]+):Copy\\d+:"));
  QString plain = key;
  return plain.replace(copy, QStringLiteral("\\1:"));
}

// A null pointer stands for a tag the view does not hold. Long values such as base64 thumbnails
// are cut so that a failure stays readable: a text of 5000 characters shows its first 110 and
// "...(5000 chars)".
QString Shown(const std::vector<QJsonValue>* values) {
  if (values == nullptr) {
    return QStringLiteral("(none)");
  }
  QJsonArray array;
  for (const QJsonValue& value : *values) {
    array.append(value);
  }
  QString text = QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
  if (text.size() > 120) {
    text = text.left(110) + QStringLiteral("...(%1 chars)").arg(text.size());
  }
  return text;
}

// The pointer leads into the view's own map, so it must not outlive the view; null means that the
// tag is missing.
const std::vector<QJsonValue>* Find(const View& view, const QString& key) {
  const auto it = view.tags.find(key);
  return it == view.tags.end() ? nullptr : &it->second;
}

// Two missing tags are the same, a missing and a present one are not. The vectors compare element
// by element, which works for repeated tags because Read() has sorted their values.
bool SameValues(const std::vector<QJsonValue>* a, const std::vector<QJsonValue>* b) {
  return a == nullptr ? b == nullptr : b != nullptr && *a == *b;
}

// QJsonDocument takes an array or an object at its top, hence the array around the value. Its
// brackets stay in the result: 5 gives "[5]".
QString JsonText(const QJsonValue& value) {
  return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
}

}  // namespace

QProcessEnvironment ScratchEnvironment(const QString& scratch) {
  // Starts empty instead of from the system's environment, so the result holds just the four
  // variables set here.
  QProcessEnvironment environment;
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    environment.insert(name, scratch);
  }
  return environment;
}

Outcome RunWindow(const QString& in, const QString& out, const QStringList& options,
                  const QString& scratch) {
  return RunProgram(QStringLiteral(PP_RESAVE), QStringList{in, out} + options,
                    ScratchEnvironment(scratch));
}

QString View::Text(const QString& key) const {
  const auto it = tags.find(key);
  // A repeated tag has no single value to give. As an empty string value also reads as "", callers
  // that must tell it from a missing tag need Has().
  if (it == tags.end() || it->second.size() != 1) {
    return {};
  }
  const QJsonValue& value = it->second.front();
  if (value.isString()) {
    return value.toString();
  }
  const QString text = JsonText(value);
  // Takes off the brackets that JsonText() leaves around a number, boolean or structure: "[5]" has
  // three characters, and the one from index 1 is "5".
  return text.mid(1, text.size() - 2);
}

View Read(const QString& path) {
  QProcess process;
  // "-all" with "-validate -warning": every tag, and the validation's warnings with the others.
  process.start(QStringLiteral("exiftool"), {"-j", "-a", "-G1:4", "-struct", "-b", "-n", "-all",
                                             "-validate", "-warning", path});
  View view;
  // Also false when exiftool could not be started. The view then goes back with `read` still
  // false, which callers can tell from a file without tags.
  if (!process.waitForFinished(kProcessTimeoutMs)) {
    process.kill();
    // Waits for the killed process to end before the QProcess is destroyed.
    process.waitForFinished();
    return view;
  }
  const QJsonDocument document = QJsonDocument::fromJson(process.readAllStandardOutput());
  // One path was asked for, so a usable answer is an array of one object. Output that does not
  // parse gives a null document, which is no array and ends here too.
  if (!document.isArray() || document.array().size() != 1) {
    return view;
  }
  view.read = true;
  const QJsonObject object = document.array().at(0).toObject();
  for (auto it = object.begin(); it != object.end(); ++it) {
    // Several of exiftool's keys can become one key here, which is why a tag collects its values
    // in a vector instead of overwriting them.
    const QString key = WithoutCopyNumber(it.key());
    if (key == QStringLiteral("ExifTool:Warning")) {
      view.warnings.append(it.value().toString());
    } else if (key == QStringLiteral("ExifTool:Error")) {
      view.warnings.append(QStringLiteral("Error: ") + it.value().toString());
    } else if (!support::InGroups(
                   key, support::kSourceFileTag | support::kSystemTags | support::kExifToolTags)) {
      view.tags[key].push_back(it.value());
    }
  }
  // QJsonValue has no order of its own, so the values are sorted by their JSON text. Without this,
  // copies that merely swapped places would show up as a difference.
  for (auto& [key, values] : view.tags) {
    std::sort(values.begin(), values.end(),
              [](const QJsonValue& a, const QJsonValue& b) { return JsonText(a) < JsonText(b); });
  }
  view.warnings.sort();
  return view;
}

QStringList Differences(const View& before, const View& after, const View* reference,
                        const std::set<QString>& changed) {
  // The keys of both views, so that added and removed tags are reported as well as altered ones;
  // the set also puts the lines in a fixed order.
  std::set<QString> keys;
  for (const View* view : {&before, &after}) {
    for (const auto& [key, values] : view->tags) {
      keys.insert(key);
    }
  }
  QStringList lines;
  for (const QString& key : keys) {
    if (changed.contains(key)) {
      continue;
    }
    const auto* was = Find(before, key);
    const auto* is = Find(after, key);
    if (SameValues(was, is)) {
      continue;
    }
    // A reference that could not be read excuses nothing. One that was read also excuses a
    // removal: when the tag is missing from it and from `after`, both lookups are null and count
    // as the same.
    if (reference != nullptr && reference->read && SameValues(Find(*reference, key), is)) {
      continue;
    }
    QString line = key + QStringLiteral(": ") + Shown(was) + QStringLiteral(" -> ") + Shown(is);
    if (reference != nullptr && reference->read) {
      line += QStringLiteral(" (exiftool's own edit: ") + Shown(Find(*reference, key)) + u')';
    }
    lines.append(line);
  }
  return lines;
}

QStringList NewWarnings(const View& before, const View& after, const View* reference) {
  QStringList added;
  // Warnings are compared by their text and not counted: one that `before` shows once may appear
  // twice in `after` without being new.
  for (const QString& warning : after.warnings) {
    if (!before.warnings.contains(warning) &&
        (reference == nullptr || !reference->warnings.contains(warning))) {
      added.append(warning);
    }
  }
  return added;
}

const QStringList& SampleNames() {
  static const QStringList names = {
      "Canon_40D.jpg",
      "Canon_DIGITAL_IXUS_400.jpg",
      "Fujifilm_FinePix_E500.jpg",
      "Konica_Minolta_DiMAGE_Z3.jpg",
      "Nikon_COOLPIX_P1.jpg",
      "Nikon_COOLPIX_P6000_GPS.jpg",
      "Nikon_D70.jpg",
      "Panasonic_DMC-FZ30.jpg",
      "Pentax_K10D.jpg",
      "Sanyo_VPC-SX550.jpg",
  };
  return names;
}

std::vector<Segment> Segments(const QByteArray& jpeg) {
  // Plain char may be signed, and 0xff would then read as -1 and fail the marker comparisons.
  const auto at = [&](qsizetype i) { return static_cast<unsigned char>(jpeg[i]); };
  std::vector<Segment> segments;
  if (jpeg.size() < 4 || at(0) != 0xff || at(1) != 0xd8) {
    return {};
  }
  qsizetype pos = 2;
  // Needs the marker and the length field, four bytes, before reading them. A byte other than 0xff
  // where a marker should be ends the walk with an empty result.
  while (pos + 4 <= jpeg.size() && at(pos) == 0xff) {
    const unsigned char marker = at(pos + 1);
    // SOS ends the walk and is itself left out. This is the one exit that hands back what was
    // collected.
    if (marker == 0xda) {
      return segments;
    }
    // Big-endian, counting its own two bytes but not the marker: 00 10 is 16, so the segment takes
    // 18 bytes with a payload of 14. A length below 2 could not even cover itself.
    const qsizetype length = at(pos + 2) << 8 | at(pos + 3);
    if (length < 2 || pos + 2 + length > jpeg.size()) {
      return {};
    }
    Segment segment;
    segment.marker = marker;
    segment.bytes = jpeg.mid(pos, 2 + length);
    const QByteArray payload = segment.bytes.mid(4);
    if (marker >= 0xe0 && marker <= 0xef) {
      segment.label = QStringLiteral("APP%1").arg(marker - 0xe0);
      const struct {
        const char* prefix;
        const char* name;
      } kinds[] = {{"JFIF", "JFIF"},
                   {"Exif", "Exif"},
                   {"http://ns.adobe.com/xap/1.0/", "XMP"},
                   {"http://ns.adobe.com/xmp/extension/", "XMP extension"},
                   {"ICC_PROFILE", "ICC"},
                   {"MPF", "MPF"},
                   {"Photoshop 3.0", "Photoshop"}};
      for (const auto& kind : kinds) {
        // The terminating zero is part of the match, so a longer identifier that merely begins
        // alike does not count. An APP segment with no known prefix keeps the bare "APPn".
        if (payload.startsWith(QByteArray(kind.prefix) + '\0')) {
          segment.label += u' ' + QLatin1String(kind.name);
          break;
        }
      }
    } else if (marker == 0xfe) {
      segment.label = QStringLiteral("COM");
    } else {
      // Tables and frame headers are named by their marker in hexadecimal, 0xdb as "FFDB"; the
      // layout tests sort the picture's segments by these labels.
      segment.label = QStringLiteral("FF%1").arg(marker, 2, 16, QLatin1Char('0')).toUpper();
    }
    segments.push_back(segment);
    pos += 2 + length;
  }
  return {};
}

QStringList Labels(const QByteArray& jpeg) {
  QStringList labels;
  for (const Segment& segment : Segments(jpeg)) {
    labels.append(segment.label);
  }
  return labels;
}

QByteArray MakeSegment(unsigned char marker, const QByteArray& payload) {
  // The length field counts itself: a payload of 60000 bytes gives 60002, written as EA 62.
  const qsizetype length = payload.size() + 2;
  QByteArray bytes;
  bytes.append(char(0xff)).append(static_cast<char>(marker));
  bytes.append(static_cast<char>(length >> 8)).append(static_cast<char>(length & 0xff));
  return bytes + payload;
}

QByteArray Assemble(const std::vector<Segment>& segments, const QByteArray& scan) {
  QByteArray jpeg("\xff\xd8", 2);
  for (const Segment& segment : segments) {
    jpeg += segment.bytes;
  }
  // Segments() stops before SOS, so `scan` has to begin with that marker for the result to be a
  // whole JPEG.
  return jpeg + scan;
}

QByteArray SmallJpeg(int width, int height) {
  return Encode(PhotoLike(width, height), "jpeg", 85);
}

QByteArray PaddedJpeg(qsizetype size) {
  const QByteArray picture = SmallJpeg(16, 16);
  QByteArray comments;
  // A comment costs four bytes besides its payload. When the rest exceeds one segment, 60000 is
  // taken instead of the maximum, so that at least 5534 bytes remain and the last comment can end
  // exactly on `size`: 70000 missing bytes become payloads of 60000 and 9992. With fewer than four
  // missing at the start, the picture stays as it is.
  for (qsizetype missing = size - picture.size(); missing >= 4;) {
    const qsizetype payload = missing - 4 <= kMaxSegmentPayload ? missing - 4 : 60000;
    comments += MakeSegment(0xfe, QByteArray(payload, ' '));
    missing -= payload + 4;
  }
  // The comments go directly behind the two bytes of SOI, ahead of the picture's other segments.
  return picture.left(2) + comments + picture.mid(2);
}

QByteArray ExifToolMade(const QString& scratch, const QStringList& arguments) {
  const QString path = QDir(scratch).filePath(QStringLiteral("exiftool-made.jpg"));
  const bool made = TryWriteFile(path, SmallJpeg()) && ExifToolWrite(path, arguments);
  const QByteArray bytes = made ? ReadFile(path) : QByteArray();
  // Removed after a failure too, as repeated calls with the same folder use the same name.
  QFile::remove(path);
  return bytes;
}

qsizetype ExifPayloadSize(const QByteArray& jpeg) {
  qsizetype size = -1;
  for (const Segment& segment : Segments(jpeg)) {
    if (segment.label == QStringLiteral("APP1 Exif")) {
      // The first Exif segment lifts the sum from -1 to 0 before adding, so -1 is left to mean
      // that there is none. The 4 are marker and length.
      size = std::max<qsizetype>(size, 0) + segment.bytes.size() - 4;
    }
  }
  return size;
}

QByteArray ExifWithThumbnail(const QString& scratch, qsizetype headroom) {
  const QString thumbnail = QDir(scratch).filePath(QStringLiteral("thumbnail.jpg"));
  const auto made = [&](qsizetype size) {
    if (!TryWriteFile(thumbnail, PaddedJpeg(size))) {
      return QByteArray();
    }
    return ExifToolMade(scratch,
                        {"-Make=Maker", "-Model=M", "-DateTimeOriginal=2020:01:02 03:04:05",
                         "-ExposureTime=1/60", "-ThumbnailImage<=" + thumbnail});
  };
  // The thumbnail comes last in exiftool's layout: the Exif grows with it, but for the padding
  // that keeps it on an even offset.
  const qsizetype target = kMaxSegmentPayload - headroom;
  // A first guess, corrected by the measured miss: with a headroom of 16 the target is 65517, so a
  // payload of 60300 would raise the thumbnail to 65217 bytes.
  qsizetype size = 60000;
  QByteArray bytes = made(size);
  // The tries are limited because the even offset can keep the exact target out of reach. The
  // result may therefore be slightly off, and callers check the size or the segment count
  // themselves.
  for (int attempt = 0; attempt < 3 && !bytes.isEmpty() && ExifPayloadSize(bytes) != target;
       ++attempt) {
    size += target - ExifPayloadSize(bytes);
    bytes = made(size);
  }
  QFile::remove(thumbnail);
  return bytes;
}

// The first line is an ordinary literal because a raw one would not turn the escapes into the byte
// order mark's bytes. The values here are repeated in the kGenerated table of the generated
// photo's test, so both have to change together.
const char* const kGeneratedXmp =
    "<?xpacket begin=\"\xef\xbb\xbf\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    R"(<x:xmpmeta xmlns:x="adobe:ns:meta/">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about=""
    xmlns:dc="http://purl.org/dc/elements/1.1/"
    xmlns:xmp="http://ns.adobe.com/xap/1.0/"
    xmlns:exif="http://ns.adobe.com/exif/1.0/"
    xmlns:tiff="http://ns.adobe.com/tiff/1.0/"
    xmlns:photoshop="http://ns.adobe.com/photoshop/1.0/"
    tiff:Make="Generated Maker"
    xmp:ModifyDate="2020-02-29T23:30+09:00">
   <dc:title><rdf:Alt><rdf:li xml:lang="x-default"/></rdf:Alt></dc:title>
   <dc:description><rdf:Alt/></dc:description>
   <tiff:Model>Generated Model</tiff:Model>
   <tiff:DateTime>2021-06-30T23:15:00-04:00</tiff:DateTime>
   <exif:ExposureTime>1/60</exif:ExposureTime>
   <exif:DateTimeOriginal>2020-01-02T23:59:30.5Z</exif:DateTimeOriginal>
   <exif:DateTimeDigitized>2019-12-31T23:30:00</exif:DateTimeDigitized>
   <xmp:CreateDate>2020-01-02T03:04:05.25+02:00</xmp:CreateDate>
   <photoshop:DateCreated>2020-01-01</photoshop:DateCreated>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
                                                                                                    
                                                                                                    
<?xpacket end="w"?>)";

// The last pass adds the dates, the IPTC values and the XMP packet in one command;
// "-IPTCDigest=new" has exiftool compute the digest from the IPTC as edited there, which makes it
// current.
QByteArray GeneratedJpeg(const QString& scratch, const QString& makerNotesFrom) {
  const QString path = QDir(scratch).filePath(QStringLiteral("generated-fixture.jpg"));
  const QString xmp = QDir(scratch).filePath(QStringLiteral("generated-fixture.xmp"));
  if (!TryWriteFile(path, SmallJpeg()) || !TryWriteFile(xmp, kGeneratedXmp)) {
    return {};
  }
  // Two passes: exiftool writes a maker note only into a file that already has its camera's make.
  const bool made =
      ExifToolWrite(path, {"-tagsfromfile", makerNotesFrom, "-make", "-model"}) &&
      ExifToolWrite(path, {"-tagsfromfile", makerNotesFrom, "-makernotes"}) &&
      ExifToolWrite(
          path, {"-DateTimeOriginal=2020:01:02 23:30:00", "-ExposureTime=1/60",
                 "-IPTC:DateCreated=2020:01:02", "-IPTC:TimeCreated=23:45:00+02:00",
                 "-IPTC:DigitalCreationDate=2019:12:31", "-IPTC:DigitalCreationTime=23:59:59-05:00",
                 "-IPTC:ObjectName=kept", "-IPTCDigest=new", "-xmp<=" + xmp});
  // The passes are joined by &&, so the first failure skips the rest and a half-made photo is
  // never returned.
  const QByteArray bytes = made ? ReadFile(path) : QByteArray();
  QFile::remove(path);
  QFile::remove(xmp);
  return bytes;
}

}  // namespace support
