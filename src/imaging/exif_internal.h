#pragma once
// Internal to the imaging layer's Exif files (exif_store.cpp, exif_copies.cpp, exif_rewrite.cpp,
// exif_check.cpp): the only place besides them that sees Exiv2's types. Exiv2's exceptions are
// caught at this boundary and turned, with what Exiv2 logged meanwhile, into a status.

// Exiv2 0.27's headers hand out std::auto_ptr; the deprecation stays inside these files.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "imaging/exif_store.h"
#include "imaging/status.h"

namespace imaging::detail {

// What Exiv2 logs on this thread goes here while a LogCapture lives.
extern thread_local std::string* tLogCapture;

class LogCapture {
 public:
  LogCapture() : previous_(tLogCapture) { tLogCapture = &text_; }
  ~LogCapture() { tLogCapture = previous_; }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::string Suffix() const { return text_.empty() ? std::string() : " (" + text_ + ")"; }

 private:
  std::string text_;
  std::string* previous_;
};

// The one place where Exiv2's exceptions become statuses.
template <class Operation>
Status StatusFromExiv2Errors(StatusCode failure, const char* what, Operation&& operation) {
  LogCapture log;
  try {
    return operation();
  } catch (const Exiv2::AnyError& error) {
    return {failure, std::string(what) + ": " + error.what() + log.Suffix()};
  } catch (const std::bad_alloc&) {
    return {failure, std::string(what) + ": out of memory" + log.Suffix()};
  } catch (const std::exception& error) {
    return {failure, std::string(what) + ": " + error.what() + log.Suffix()};
  }
}

// The three kinds of metadata that carry the photo properties.
struct Metadata {
  Exiv2::ExifData exif;
  Exiv2::XmpData xmp;
  Exiv2::IptcData iptc;
};

Metadata ReadMetadata(QByteArrayView encoded);

struct ExifStore::Data : Metadata {
  bool xmpChanged = false;
  bool iptcChanged = false;
};

// Exiv2 0.27 keeps its IFD identifiers internal; its keys tell them.
struct Ifds {
  int ifd0;
  int exif;
  int gps;
};
const Ifds& Ifd();
// IFD0, the Exif IFD and the GPS IFD: the tags a picture's property items are.
bool InFlatSpace(const Exiv2::Exifdatum& datum);
std::vector<std::uint8_t> LittleEndianBytes(const Exiv2::Exifdatum& datum);

// The XMP and IPTC copies of the Exif tag: set to the item's value where the metadata has them,
// or removed. Nothing is added. Remove says whether it removed any.
void SetCopies(ExifStore::Data& data, std::uint16_t tag, const PropertyItem& item);
bool RemoveCopies(ExifStore::Data& data, std::uint16_t tag);

// Exiv2's rewrite of the JPEG with `data`: of its head segments only where they are laid out as
// expected (`out` then shares the compressed data with `jpeg`), else of the whole file. `written`
// is what Exiv2 wrote, enough for the check.
Status RewriteJpeg(const QByteArray& jpeg, const ExifStore::Data& data, QByteArray& written,
                   Encoded& out);
// Whether `written` reads back as `data` holds it, and the maker note survived; `make` is the
// Make the data holds now, `originalMake` the one the picture came with.
Status CheckWritten(const ExifStore::Data& data, const QByteArray& written,
                    const OwnedPropertyItem* originalMake,
                    const std::optional<OwnedPropertyItem>& make);

}  // namespace imaging::detail
