// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/path_rules.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include <unistd.h>

#include "platform/code_page.h"

namespace {

using platform::kLinuxPathSyntax;
using platform::kWindowsPathSyntax;

// Shared by the three path fixtures, which differ only in the function they call. The syntax is a
// pointer to one of the platform's two constants, so the Windows rules can be tested on Linux too.
struct PathRow {
  std::u16string path;
  std::u16string expected;
  const platform::PathSyntax* syntax;
};

// GoogleTest would otherwise print the raw bytes of the struct. UTF-8 makes the failing path
// readable.
void PrintTo(const PathRow& row, std::ostream* out) {
  *out << platform::ToUtf8(row.path);
}

class ADirectoryPart : public testing::TestWithParam<PathRow> {};

TEST_P(ADirectoryPart, isTheFolderOfThePath) {
  EXPECT_EQ(platform::DirectoryPart(GetParam().path, *GetParam().syntax), GetParam().expected);
}

// A drive's root keeps its separator, because "C:" alone means the current folder on that drive.
// The root is its own folder, so going up stops there. "C:app.exe" is relative to the drive and
// gives "C:", and a bare name has no folder and gives an empty string.
INSTANTIATE_TEST_SUITE_P(
    Windows, ADirectoryPart,
    testing::Values(PathRow{u"C:\\Tools\\Photo\\app.exe", u"C:\\Tools\\Photo", &kWindowsPathSyntax},
                    PathRow{u"C:\\Tools\\Photo", u"C:\\Tools", &kWindowsPathSyntax},
                    PathRow{u"C:\\Photo", u"C:\\", &kWindowsPathSyntax},
                    PathRow{u"C:\\", u"C:\\", &kWindowsPathSyntax},
                    PathRow{u"C:app.exe", u"C:", &kWindowsPathSyntax},
                    PathRow{u"\\\\server\\share", u"\\\\server", &kWindowsPathSyntax},
                    PathRow{u"app.exe", u"", &kWindowsPathSyntax}));

// As on Windows, the root keeps its separator and is its own folder.
INSTANTIATE_TEST_SUITE_P(
    Linux, ADirectoryPart,
    testing::Values(PathRow{u"/opt/photo/bin/photo-properties", u"/opt/photo/bin",
                            &kLinuxPathSyntax},
                    PathRow{u"/opt/photo/bin", u"/opt/photo", &kLinuxPathSyntax},
                    PathRow{u"/photo-properties", u"/", &kLinuxPathSyntax},
                    PathRow{u"/", u"/", &kLinuxPathSyntax},
                    PathRow{u"photo-properties", u"", &kLinuxPathSyntax},
                    // a backslash is an ordinary character in a Linux name
                    PathRow{u"/home/a\\b/c.png", u"/home/a\\b", &kLinuxPathSyntax}));

TEST(ADirectoryPart, ofTheDirectoryPartIsTheFolderAboveTheProgramsFolder) {
  // The first call takes the program's path to its folder and the second goes one folder up. A
  // program in the root stays there: "/photo-properties" gives "/" and then "/" again.
  const auto above = [](std::u16string_view path, const platform::PathSyntax& syntax) {
    return platform::DirectoryPart(platform::DirectoryPart(path, syntax), syntax);
  };
  EXPECT_EQ(above(u"C:\\Tools\\Photo\\app.exe", kWindowsPathSyntax), u"C:\\Tools");
  EXPECT_EQ(above(u"C:\\Photo\\app.exe", kWindowsPathSyntax), u"C:\\");
  EXPECT_EQ(above(u"C:\\app.exe", kWindowsPathSyntax), u"C:\\");
  EXPECT_EQ(above(u"/opt/photo/bin/photo-properties", kLinuxPathSyntax), u"/opt/photo");
  EXPECT_EQ(above(u"/photo-properties", kLinuxPathSyntax), u"/");
}

class AChangedExtension : public testing::TestWithParam<PathRow> {};

TEST_P(AChangedExtension, endsInJpgAndIsStableOnItsOwnResult) {
  const PathRow& row = GetParam();
  const std::u16string target = platform::ChangeExtension(row.path, u".jpg", *row.syntax);
  EXPECT_EQ(target, row.expected);
  // Applying the change to its own result must alter nothing. Otherwise saving a file that was
  // already saved once would move on to yet another name.
  EXPECT_EQ(platform::ChangeExtension(target, u".jpg", *row.syntax), target);
}

// Only the last dot of the last name starts the extension. "beach.old.gif" keeps ".old", the dot
// in the folder "Trip.May" is left alone, and a dot at the very end is replaced rather than
// doubled. An extension in capitals comes out as ".jpg".
INSTANTIATE_TEST_SUITE_P(
    Windows, AChangedExtension,
    testing::Values(
        PathRow{u"C:\\Photos\\beach.png", u"C:\\Photos\\beach.jpg", &kWindowsPathSyntax},
        PathRow{u"C:\\Photos\\beach.jpg", u"C:\\Photos\\beach.jpg", &kWindowsPathSyntax},
        PathRow{u"C:\\Photos\\beach.JPG", u"C:\\Photos\\beach.jpg", &kWindowsPathSyntax},
        PathRow{u"C:\\Photos\\beach.jpeg", u"C:\\Photos\\beach.jpg", &kWindowsPathSyntax},
        PathRow{u"C:\\Photos\\beach.old.gif", u"C:\\Photos\\beach.old.jpg", &kWindowsPathSyntax},
        PathRow{u"C:\\Photos\\beach", u"C:\\Photos\\beach.jpg", &kWindowsPathSyntax},
        PathRow{u"C:\\Trip.May\\beach", u"C:\\Trip.May\\beach.jpg", &kWindowsPathSyntax},
        PathRow{u"C:\\Photos\\beach.", u"C:\\Photos\\beach.jpg", &kWindowsPathSyntax},
        PathRow{u"C:beach", u"C:beach.jpg", &kWindowsPathSyntax}));

// A name that starts with its only dot is all extension, so ".hidden" becomes ".jpg".
INSTANTIATE_TEST_SUITE_P(
    Linux, AChangedExtension,
    testing::Values(PathRow{u"/photos/beach.png", u"/photos/beach.jpg", &kLinuxPathSyntax},
                    PathRow{u"/photos/beach.jpg", u"/photos/beach.jpg", &kLinuxPathSyntax},
                    PathRow{u"/photos/beach.JPG", u"/photos/beach.jpg", &kLinuxPathSyntax},
                    PathRow{u"/photos/beach.jpeg", u"/photos/beach.jpg", &kLinuxPathSyntax},
                    PathRow{u"/photos/beach.old.gif", u"/photos/beach.old.jpg", &kLinuxPathSyntax},
                    PathRow{u"/photos/beach", u"/photos/beach.jpg", &kLinuxPathSyntax},
                    PathRow{u"/trip.may/beach", u"/trip.may/beach.jpg", &kLinuxPathSyntax},
                    PathRow{u"/photos/beach.", u"/photos/beach.jpg", &kLinuxPathSyntax},
                    PathRow{u"/photos/.hidden", u"/photos/.jpg", &kLinuxPathSyntax}));

// On Linux, where letter case tells files apart, the target of a ".JPG" is the opened file itself.
class ASaveTarget : public testing::TestWithParam<PathRow> {};

// Differs from ChangeExtension in one case: a path that already ends in ".jpg" in any letter case
// is returned as it is. Changing "IMG_0001.JPG" to "IMG_0001.jpg" would create a second file
// beside the opened one.
TEST_P(ASaveTarget, isTheOpenedFileWhenOnlyTheLetterCaseOfJpgDiffers) {
  EXPECT_EQ(platform::JpegSaveTarget(GetParam().path, *GetParam().syntax), GetParam().expected);
}

// The exception needs the dot and exactly these three letters in the last name. ".jpeg" is still
// changed, "xjpg" has no extension and gets one, and the ".JPG" of a folder does not count.
INSTANTIATE_TEST_SUITE_P(
    Linux, ASaveTarget,
    testing::Values(PathRow{u"/card/IMG_0001.JPG", u"/card/IMG_0001.JPG", &kLinuxPathSyntax},
                    PathRow{u"/card/DSC_0002.Jpg", u"/card/DSC_0002.Jpg", &kLinuxPathSyntax},
                    PathRow{u"/card/a.jpg", u"/card/a.jpg", &kLinuxPathSyntax},
                    PathRow{u"/photos/photo.jpeg", u"/photos/photo.jpg", &kLinuxPathSyntax},
                    PathRow{u"/photos/photo.JPEG", u"/photos/photo.jpg", &kLinuxPathSyntax},
                    PathRow{u"/photos/beach.png", u"/photos/beach.jpg", &kLinuxPathSyntax},
                    PathRow{u"/photos/beach.PNG", u"/photos/beach.jpg", &kLinuxPathSyntax},
                    PathRow{u"/photos/xjpg", u"/photos/xjpg.jpg", &kLinuxPathSyntax},
                    PathRow{u"/trip.JPG/beach", u"/trip.JPG/beach.jpg", &kLinuxPathSyntax},
                    PathRow{u"/photos/.JPG", u"/photos/.JPG", &kLinuxPathSyntax}));

}  // namespace

// A native path is bytes of any encoding: only the separators, dots and "jpg" count.
TEST(ANativePath, takesTheSameRulesWhateverItsBytes) {
  // 0xE9 followed by a dot is not valid UTF-8, so a rule that first converted the path to text
  // could lose or change the byte.
  EXPECT_EQ(platform::JpegSaveTarget("/tmp/caf\xE9.png"), "/tmp/caf\xE9.jpg");
  // The folder's own dot comes before the last separator and must not be taken for the start of an
  // extension. The next check shows the same for a name without a dot.
  EXPECT_EQ(platform::JpegSaveTarget("/tmp/\xE9.d/IMG.JPG"), "/tmp/\xE9.d/IMG.JPG");
  EXPECT_EQ(platform::JpegSaveTarget("/tmp/\xE9.d/IMG"), "/tmp/\xE9.d/IMG.jpg");
  EXPECT_EQ(platform::DirectoryPart("/tmp/\xE9/x.jpg"), "/tmp/\xE9");
  EXPECT_EQ(platform::DirectoryPart("/x.jpg"), "/");
  EXPECT_EQ(platform::NamePart("/tmp/\xE9/x\xE9.jpg"), "x\xE9.jpg");
  EXPECT_EQ(platform::NamePart("x.jpg"), "x.jpg");
  EXPECT_EQ(platform::AbsoluteNativePath("/a/b\xE9"), "/a/b\xE9");
  // The working folder depends on where the tests are run, so only the leading separator and the
  // unchanged name at the end can be checked.
  const std::string relative = platform::AbsoluteNativePath("b\xE9.jpg");
  EXPECT_EQ(relative.front(), '/');
  EXPECT_TRUE(relative.ends_with("/b\xE9.jpg"));
}

// A removed working folder has no path: "/" put before the name would open another file.
TEST(ANativePath, staysRelativeWithoutAWorkingFolder) {
  // The working folder belongs to the whole process, so it is remembered here and restored before
  // the test ends.
  char kept[PATH_MAX];
  ASSERT_NE(::getcwd(kept, sizeof kept), nullptr);
  // mkdtemp writes the chosen letters over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char folder[] = "/tmp/path-rules-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  ASSERT_EQ(::chdir(folder), 0);
  // Linux lets a process remove the empty folder it stands in. From then on getcwd fails, which is
  // the state this test needs.
  ASSERT_EQ(::rmdir(folder), 0);
  // The result is only stored here, so that the working folder is back in place before it is
  // judged.
  const std::string path = platform::AbsoluteNativePath("photo.jpg");
  ASSERT_EQ(::chdir(kept), 0);
  EXPECT_EQ(path, "photo.jpg");
}
