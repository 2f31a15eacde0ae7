// SPDX-License-Identifier: GPL-2.0-or-later
// After a save, the note names each XMP copy the save left as it was in a packet Exiv2 cannot
// read, so that the user knows the copies now disagree.

#include <gtest/gtest.h>

#include "Messages.h"
#include "files.h"
#include "main_window.h"
#include "unreadable_xmp.h"

namespace {

using support::Text;

// Saves a new date into a photo whose XMP packet is damaged in a different way for each row, and
// checks the whole note. The row's pieces go through UnreadablePacket into a packet, WithPacket
// puts that into the sample JPEG, and the window opens, edits and saves the result. Empty `lines`
// means that the save left no copy worth telling of.
struct NoteRow {
  const char* name;
  QByteArray extra, second, attributes;  // as UnreadablePacket takes them
  QString lines;                         // after the line that says where the save went
};

void PrintTo(const NoteRow& row, std::ostream* out) {
  *out << row.name;
}

class ASaveOfAnUnreadablePacket : public testing::TestWithParam<NoteRow> {};

TEST_P(ASaveOfAnUnreadablePacket, namesTheCopiesItLeftInItsNote) {
  const NoteRow& row = GetParam();
  support::MainWindow window;
  const QString photo = window.File("IMG_0001.jpg");
  support::WriteFile(
      photo, support::WithPacket(support::ReadFile(support::Sample(support::kUnreadableXmpSample)),
                                 support::UnreadablePacket(row.extra, row.second, row.attributes)));
  window.Open(photo);
  // Differs from the 2008 dates in the packet, so a copy left as it was now disagrees with the
  // photo.
  window->LabeledEdit3->SetText("2010:01:02 03:04:05");
  window.PressSave();
  ASSERT_EQ(window.TakeErrors(), QStringList());
  // Compares the full text, so a missing line and a needless one both fail.
  EXPECT_EQ(window->NoteText(), Text(messages::kSavedTo).arg("IMG_0001.jpg") + row.lines);
}

// In the first row only dc:format repeats, which is no date copy, so nothing is added. The second
// row repeats exif:DateTimeOriginal, already in the first description, and the note names it. A
// tag with the same attribute twice is not well-formed XML, so the note speaks of the copies as a
// whole. The last row is the first plus HasExtendedXMP, which alone accounts for its extra line.
INSTANTIATE_TEST_SUITE_P(
    Rows, ASaveOfAnUnreadablePacket,
    testing::Values(NoteRow{"aRepeatedFormat",
                            "<dc:format>image/jpeg</dc:format><dc:format>image/jpeg</dc:format>",
                            {},
                            {},
                            {}},
                    NoteRow{"aRepeatedDateCopy",
                            {},
                            "<exif:DateTimeOriginal>2008-05-30T15:56:02</exif:DateTimeOriginal>",
                            {},
                            u'\n' + Text(messages::kCopyLeftRepeated).arg("exif:DateTimeOriginal")},
                    NoteRow{"aTagRepeatingAnAttribute",
                            {},
                            {},
                            " dc:format=\"image/jpeg\" dc:format=\"image/png\"",
                            u'\n' + Text(messages::kCopiesLeftUnreadable)},
                    NoteRow{"aPacketNamingAnExtendedXmp",
                            "<dc:format>image/jpeg</dc:format><dc:format>image/jpeg</dc:format>"
                            "<xmpNote:HasExtendedXMP xmlns:xmpNote="
                            "\"http://ns.adobe.com/xmp/note/\">"
                            "0123456789ABCDEF0123456789ABCDEF</xmpNote:HasExtendedXMP>",
                            {},
                            {},
                            u'\n' + Text(messages::kExtensionLeftUnread)}),
    [](const testing::TestParamInfo<NoteRow>& info) { return std::string(info.param.name); });

}  // namespace
