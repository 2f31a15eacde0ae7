// SPDX-License-Identifier: GPL-2.0-or-later
// A sidecar's state follows the last text it was given: a failed read leaves no earlier file's
// edits to be replayed, and an edit after a restore is refused rather than lost.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "files.h"
#include "imaging/imaging.h"
#include "property_items.h"

namespace {

// Takes one sidecar object through reads, edits, a restore and a save check, and looks at which
// calls are accepted and which text comes out. Both tests start from this packet, whose tiff:Make
// is the value that TIFF tag 271 maps to.
constexpr char kSidecar[] = R"(<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about="" xmlns:tiff="http://ns.adobe.com/tiff/1.0/" tiff:Make="Canon"/>
 </rdf:RDF>
</x:xmpmeta>
<?xpacket end="w"?>)";

imaging::FilePlace PlaceOf(const QString& path) {
  imaging::FilePlace place;
  EXPECT_TRUE(imaging::FilePlace::Resolve(QFile::encodeName(path).toStdString(), place).ok());
  return place;
}

TEST(AnXmpSidecar, keepsNothingOfAnEarlierFileWhenItsNextReadFails) {
  QTemporaryDir folder;
  const QString good = folder.filePath("a.xmp");
  const QString bad = folder.filePath("b.xmp");
  support::WriteFile(good, kSidecar);
  // The start tag is never closed, so this text is not XML and the second read has to fail.
  support::WriteFile(bad, "<x:xmpmeta");
  imaging::XmpSidecar sidecar;
  ASSERT_TRUE(sidecar.Read(PlaceOf(good)).ok());
  std::vector<imaging::MovedCopy> changed;
  ASSERT_TRUE(sidecar.SetCopies(support::AsciiItem(271, "Nikon").item(), changed).ok());
  // Proves that an edit was pending before the failed read; without one, the refusals below would
  // show nothing about leftovers.
  ASSERT_EQ(changed.size(), 1U);
  ASSERT_FALSE(sidecar.Read(PlaceOf(bad)).ok());
  std::string text;
  EXPECT_FALSE(sidecar.CheckSave(PlaceOf(bad), text).ok());
  EXPECT_FALSE(sidecar.SetCopies(support::AsciiItem(271, "Pentax").item(), changed).ok());
}

TEST(AnXmpSidecar, refusesAnEditAfterARestore) {
  QTemporaryDir folder;
  const QString path = folder.filePath("a.xmp");
  support::WriteFile(path, kSidecar);
  imaging::XmpSidecar sidecar;
  ASSERT_TRUE(sidecar.Read(PlaceOf(path)).ok());
  // Restores the very text that was read, so the refusal that follows comes from the restore and
  // not from a different packet.
  ASSERT_TRUE(sidecar.Restore(kSidecar).ok());
  std::vector<imaging::MovedCopy> changed;
  EXPECT_FALSE(sidecar.SetCopies(support::AsciiItem(271, "Nikon").item(), changed).ok());
  std::string text;
  ASSERT_TRUE(sidecar.CheckSave(PlaceOf(path), text).ok());
  EXPECT_EQ(text, kSidecar);
}

}  // namespace
