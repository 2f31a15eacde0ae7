// SPDX-License-Identifier: GPL-2.0-or-later
// The cost promise of a CR3 save: the source's boxes are followed once, by the rewrite, and handed
// on to the check, which follows the written file's boxes once, itself.

#include <gtest/gtest.h>

#include "exiftool_scratch.h"
#include "files.h"
#include "format_files.h"
#include "imaging/metadata/cr3/cr3_boxes.h"
#include "imaging/metadata/exif_internal.h"
#include "imaging/metadata/exif_store.h"
#include "property_items.h"

namespace {

using imaging::metadata::Cr3TreeParses;
using imaging::metadata::PhotoContainer;

class ACr3Save : public support::ExifToolScratchTest<> {};

// Cr3TreeParses() is a running count, so the test takes a reading before each phase and checks the
// difference: one parse for the open, two for the save. A third parse in the save would mean that
// the source's layout was not handed on to the check.
TEST_F(ACr3Save, followsTheSourcesBoxesOnceAndTheWrittenOnesOnce) {
  const QByteArray sample = support::ReadFile(support::Sample("formats/Canon-R6-pruned.CR3"));
  const struct {
    const char* name;
    const char* model;
  } rows[] = {
      {"a model that fits in place", "EOS"},
      {"a model that grows CMT1 and moves the chunks",
       "Canon EOS R6, under a name far longer than the one the file holds"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The row's index names the file, 0.CR3 and then 1.CR3, so the rows do not overwrite each
    // other.
    const QString path = Path(QString("%1.CR3").arg(&row - rows));
    support::WriteFile(path, sample);
    const support::ReadBeforeEdit before = support::ReadBefore(path);

    // Read after ReadBefore, so nothing done there can count towards the open.
    const std::uint64_t beforeOpen = Cr3TreeParses();
    imaging::detail::ExifStore store;
    ASSERT_TRUE(imaging::detail::ExifStore::Read(sample, store, PhotoContainer::Cr3).ok());
    EXPECT_EQ(Cr3TreeParses() - beforeOpen, 1u) << "the open";
    ASSERT_TRUE(store.Set(support::AsciiItem(tags::kModel, row.model).item()).ok());

    // A fresh reading after Set, which leaves the open and the edit out of the save's two.
    const std::uint64_t beforeSave = Cr3TreeParses();
    std::vector<std::uint8_t> out;
    const imaging::Status written = store.WriteInPlace(PhotoContainer::Cr3, sample, out);
    ASSERT_TRUE(written.ok()) << written.detail;
    EXPECT_EQ(Cr3TreeParses() - beforeSave, 2u) << "the source's boxes, then the written file's";

    const QByteArray bytes(reinterpret_cast<const char*>(out.data()),
                           static_cast<qsizetype>(out.size()));
    // "EOS" has 3 characters, so both sides are false and the file must not grow; the long name
    // passes 13, so it must.
    EXPECT_EQ(bytes.size() > sample.size(), std::string(row.model).size() > 13);
    support::WriteFile(path, bytes);
    support::ExpectOnlyReadsChanged(path, before, {{"IFD0:Model", row.model}});
  }
}

}  // namespace
