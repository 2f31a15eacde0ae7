// SPDX-License-Identifier: GPL-2.0-or-later
// Every edit of the window and the batch on every camera sample and on generated photos that
// carry a camera's maker note with XMP and IPTC copies, read back with exiftool.

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <tuple>

#include "edit_cases.h"
#include "edit_support.h"
#include "exiftool.h"
#include "exiftool_scratch.h"
#include "files.h"

namespace support {
namespace {

// A file to edit: a camera sample, or a generated photo with the maker note of one.
struct Subject {
  QString name;
  QString makerNotesFrom;  // empty for a sample itself
};

std::vector<Subject> Subjects() {
  std::vector<Subject> subjects;
  for (const QString& sample : SampleNames()) {
    subjects.push_back({sample.chopped(4), {}});
  }
  // A Canon maker note (offsets from the TIFF header) and a Nikon type 3 one (its own header).
  for (const char* sample : {"Canon_DIGITAL_IXUS_400.jpg", "Nikon_COOLPIX_P1.jpg"}) {
    subjects.push_back({QStringLiteral("Generated_") + QString(sample).chopped(4), Sample(sample)});
  }
  return subjects;
}

void PrintTo(const Subject& subject, std::ostream* out) {
  *out << subject.name.toStdString();
}

using Case = std::tuple<Subject, Edit>;

class AnEdit : public support::ExifToolScratchTest<testing::TestWithParam<Case>> {};

TEST_P(AnEdit, changesWhatWasAskedAndNothingElse) {
  const auto& [subject, edit] = GetParam();
  const QString original = Path("original.jpg");
  const QString edited = Path("edited.jpg");
  const QByteArray bytes = subject.makerNotesFrom.isEmpty()
                               ? ReadFile(Sample(subject.name + ".jpg"))
                               : GeneratedJpeg(scratch_.path(), subject.makerNotesFrom);
  ASSERT_FALSE(bytes.isEmpty());
  ASSERT_TRUE(TryWriteFile(original, bytes));

  const Outcome run = RunEdit(edit, original, edited, scratch_.path());
  ASSERT_EQ(run.exitCode, 0) << run.Said();
  if (edit.program == Program::Batch) {
    EXPECT_TRUE(run.out.contains(QStringLiteral("changed: ") + edited)) << run.Said();
  }
  ASSERT_NE(ReadFile(edited), bytes) << "the file did not change";
  ExpectEditedAsAsked(edit, original, edited, scratch_.path());
}

std::string CaseName(const testing::TestParamInfo<Case>& info) {
  QString name = std::get<0>(info.param).name + u'_' + std::get<1>(info.param).name;
  for (QChar& c : name) {
    if (!c.isLetterOrNumber() || c.unicode() > 127) {
      c = u'_';
    }
  }
  return name.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Photos, AnEdit,
                         testing::Combine(testing::ValuesIn(Subjects()),
                                          testing::ValuesIn(EditTable())),
                         CaseName);

}  // namespace
}  // namespace support
