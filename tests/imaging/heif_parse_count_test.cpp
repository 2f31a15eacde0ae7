// SPDX-License-Identifier: GPL-2.0-or-later
// A HEIF save parses its source's box tree once, for the writer and the check alike, and the
// written file's once, in the check; the XMP edit made before an Exif item is added tells the add
// how the boxes it touched now lie, so that intermediate file is not parsed at all.

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <string>
#include <vector>

#include "exiftool.h"
#include "files.h"
#include "format_files.h"
#include "heif_fixtures.h"
#include "imaging/metadata/exif_store.h"
#include "imaging/metadata/heif_parse.h"
#include "property_items.h"

namespace {

using imaging::metadata::PhotoContainer;

QByteArray Sample(const char* name) {
  return support::ReadFile(support::Sample(QStringLiteral("formats/") + name));
}

TEST(AHeifSave, parsesTheSourceOnceAndTheWrittenFileOnce) {
  if (!support::HaveExifTool()) {
    GTEST_SKIP() << "exiftool is not installed (libimage-exiftool-perl)";
  }
  const QByteArray stonehenge = Sample("Stonehenge.heic");
  const struct {
    const char* name;
    QByteArray file;
    std::uint32_t tag;
    std::string value;
    const char* shownAs;     // exiftool's key
    const char* xmpShownAs;  // of the XMP copy the edit reaches, if any
  } rows[] = {
      {"the Exif and XMP items replaced where they lie", stonehenge, tags::kDateTimeOriginal,
       "2020:01:02 03:04:05", "ExifIFD:DateTimeOriginal", "XMP-photoshop:DateCreated"},
      {"the Exif item grown into a new 'mdat'", stonehenge, tags::kModel, std::string(3000, 'M'),
       "IFD0:Model", nullptr},
      {"an Exif item added", Sample("heic.heic"), tags::kModel, "Edited", "IFD0:Model", nullptr},
      {"an Exif item added after the XMP's edit", support::WithoutExifItem(stonehenge),
       tags::kDateTimeOriginal, "2020:01:02 03:04:05", "ExifIFD:DateTimeOriginal",
       "XMP-photoshop:DateCreated"},
  };
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_FALSE(row.file.isEmpty());
    const QString sourcePath = QDir(scratch.path()).filePath("source.heic");
    const QString writtenPath = QDir(scratch.path()).filePath("written.heic");
    support::WriteFile(sourcePath, row.file);

    imaging::detail::ExifStore store;
    ASSERT_TRUE(imaging::detail::ExifStore::Read(row.file, store, PhotoContainer::Heif).ok());
    ASSERT_TRUE(store.Set(support::AsciiItem(row.tag, row.value).item()).ok());
    std::vector<std::uint8_t> out;
    imaging::metadata::HeifParseWatch watch;
    const imaging::Status written = store.WriteInPlace(PhotoContainer::Heif, row.file, out);
    ASSERT_TRUE(written.ok()) << written.detail;
    ASSERT_EQ(watch.parsed.size(), 2u);
    EXPECT_EQ(static_cast<const void*>(watch.parsed[0].data()),
              static_cast<const void*>(row.file.constData()));
    EXPECT_EQ(watch.parsed[0].size(), static_cast<std::size_t>(row.file.size()));
    EXPECT_EQ(watch.parsed[1].data(), out.data());
    EXPECT_EQ(watch.parsed[1].size(), out.size());

    support::WriteFile(writtenPath, QByteArray(reinterpret_cast<const char*>(out.data()),
                                               static_cast<qsizetype>(out.size())));
    const QJsonObject before = support::ExifToolByGroup(sourcePath);
    const QJsonObject after = support::ExifToolByGroup(writtenPath);
    EXPECT_EQ(after.value(row.shownAs).toString().toStdString(), row.value);
    if (row.xmpShownAs != nullptr) {
      EXPECT_EQ(after.value(row.xmpShownAs).toString().toStdString(), row.value);
    }
    for (auto it = before.begin(); it != before.end(); ++it) {
      if (!support::Incidental(it.key()) &&
          !support::NamedOneOf(it.key(),
                               {"DateTimeOriginal", "CreateDate", "DateCreated", "Model"})) {
        EXPECT_EQ(support::Shown(after.value(it.key())), support::Shown(it.value()))
            << it.key().toStdString();
      }
    }
    EXPECT_EQ(support::ValidationWarnings(writtenPath), support::ValidationWarnings(sourcePath));
    EXPECT_EQ(support::ImageData(writtenPath), support::ImageData(sourcePath));
  }
}

}  // namespace
