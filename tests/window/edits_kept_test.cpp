// SPDX-License-Identifier: GPL-2.0-or-later
// Typed edits are never lost unasked, a save says where it went, and the fields hint at what they
// expect without blocking anything.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QTest>
#include <QUrl>

#include <functional>

#include "Messages.h"
#include "exiv2_exif.h"
#include "files.h"
#include "main_window.h"
#include "pictures.h"

namespace {

using support::FieldsOf;
using support::MainWindow;

// Drives the main window as a user would: open a photo, type into a field, then save it or leave
// it, and compare the recorded questions and errors, the note, the fields and the file on disk.
// The window's helper answers boxes from values set beforehand, so a test sets its answer before
// the action that raises the question. LabeledEdit2 is read back as field 1, the model, and
// LabeledEdit3 as field 2, the date. Photos made here differ only in their model, which therefore
// tells which one is shown and whether a save reached the file.
QByteArray Photo(const char* model) {
  return support::WithExif(support::Encode(support::Pattern(40, 30), "jpeg", 90),
                           {{"Exif.Image.Model", 2, model}});
}

using support::Text;

// How the window is asked to leave its picture.
enum class Way { Button, CtrlO, Drop, Close };
// The answer: 保存, 保存しない, キャンセル (also what Escape and the box's close button give).
enum Answer { kSave = 0, kDiscard = 1, kCancel = 2 };

// One way of leaving, whether something was typed first, and the answer waiting should a question
// come. The expected results are not stored; the test works them out from these values.
struct QuestionRow {
  const char* name;
  Way way;
  bool edited;
  Answer answer;
};

void PrintTo(const QuestionRow& row, std::ostream* out) {
  *out << row.name;
}

class LeavingAPicture : public testing::TestWithParam<QuestionRow> {
 protected:
  // Each row starts with first.jpg open and unedited, and second.jpg ready as the picture to go
  // to.
  void SetUp() override {
    first_ = window_.File("first.jpg");
    second_ = window_.File("second.jpg");
    support::WriteFile(first_, Photo("First"));
    support::WriteFile(second_, Photo("Second"));
    window_.Open(first_);
    ASSERT_EQ(window_.TakeErrors(), QStringList());
    window_->activateWindow();
    // Qt delivers a shortcut only to the active window, so the Ctrl+O rows would do nothing
    // without this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.operator->()));
  }

  // Tries to leave first_ in the given way. Every way but Close leads to second_, so the checks
  // after it can share one expected path.
  void Leave(Way way) {
    switch (way) {
      case Way::Button:
        window_.Open(second_);
        break;
      case Way::CtrlO:
        // The chooser picks second_ and counts its calls in dialogs_, which shows whether the
        // shortcut got as far as the dialog.
        TOpenDialog::SetChooser([this](const TOpenDialog::Request&) {
          ++dialogs_;
          return std::optional<QString>(second_);
        });
        QTest::keyClick(window_.operator->(), Qt::Key_O, Qt::ControlModifier);
        break;
      case Way::Drop:
        window_.Drop(*support::Urls({QUrl::fromLocalFile(second_)}));
        break;
      case Way::Close:
        window_->close();
        break;
    }
  }

  MainWindow window_;
  QString first_;
  QString second_;
  // Raised only by the chooser of the Ctrl+O rows; stays 0 for the other ways.
  int dialogs_ = 0;
};

// Without an edit nothing is asked and the window moves on. With one, exactly one question comes:
// saving writes the edit and moves on, discarding moves on without writing, and cancelling changes
// nothing. For "dropSave" first.jpg must hold "Typed" while the window shows "Second"; for
// "dropCancel" the file still holds "First" and the window still shows "Typed".
TEST_P(LeavingAPicture, asksFirstWhenEditsWouldBeLost) {
  const QuestionRow& row = GetParam();
  if (row.edited) {
    window_->LabeledEdit2->SetText("Typed");
  }
  // Set before Leave, because the question is raised and answered inside that call.
  window_.choice = row.answer;
  // SetUp has already opened a picture, so only the growth from here on counts.
  const int dialogsBefore = static_cast<int>(window_.dialogFolders.size());
  Leave(row.way);

  const QStringList asked = window_.TakeChoices();
  EXPECT_EQ(asked, row.edited ? QStringList{Text(messages::kAskSaveEdits)} : QStringList());
  EXPECT_EQ(window_.TakeErrors(), QStringList());
  // The answer matters only if a question was due: an untouched picture is left even though its
  // row carries kCancel.
  const bool goesOn = !row.edited || row.answer != kCancel;
  const bool saved = row.edited && row.answer == kSave;
  // Read from the file, not from the window, so a save that changed only the display would fail
  // here.
  EXPECT_EQ(FieldsOf(first_)[1], saved ? "Typed" : "First");
  if (row.way == Way::Close) {
    EXPECT_EQ(window_->isVisible(), !goesOn);
  } else {
    // After a cancel both the old path and the typed text must still be there; losing either would
    // lose the user's work.
    EXPECT_EQ(window_.Path(), goesOn ? second_ : first_);
    EXPECT_EQ(window_.Fields()[1], goesOn ? "Second" : "Typed");
  }
  if (row.way == Way::Button) {
    // The question comes before the dialog: a cancel shows none.
    EXPECT_EQ(window_.dialogFolders.size() - dialogsBefore, goesOn ? 1 : 0);
  }
  if (row.way == Way::CtrlO) {
    EXPECT_EQ(dialogs_, goesOn ? 1 : 0);
  }
}

// The untouched rows carry kCancel on purpose: if a question were asked by mistake, its answer
// would hold the window back and the row would fail.
INSTANTIATE_TEST_SUITE_P(Rows, LeavingAPicture,
                         testing::Values(QuestionRow{"buttonUntouched", Way::Button, false,
                                                     kCancel},
                                         QuestionRow{"buttonSave", Way::Button, true, kSave},
                                         QuestionRow{"buttonDiscard", Way::Button, true, kDiscard},
                                         QuestionRow{"buttonCancel", Way::Button, true, kCancel},
                                         QuestionRow{"ctrlOUntouched", Way::CtrlO, false, kCancel},
                                         QuestionRow{"ctrlOSave", Way::CtrlO, true, kSave},
                                         QuestionRow{"ctrlOCancel", Way::CtrlO, true, kCancel},
                                         QuestionRow{"dropUntouched", Way::Drop, false, kCancel},
                                         QuestionRow{"dropSave", Way::Drop, true, kSave},
                                         QuestionRow{"dropDiscard", Way::Drop, true, kDiscard},
                                         QuestionRow{"dropCancel", Way::Drop, true, kCancel},
                                         QuestionRow{"closeUntouched", Way::Close, false, kCancel},
                                         QuestionRow{"closeSave", Way::Close, true, kSave},
                                         QuestionRow{"closeDiscard", Way::Close, true, kDiscard},
                                         QuestionRow{"closeCancel", Way::Close, true, kCancel}),
                         [](const auto& info) { return std::string(info.param.name); });

// A successful save makes the typed text the picture's own state, so closing right after it finds
// no edit to ask about.
TEST(AnEditedPicture, isSettledByASaveAndAsksNoMore) {
  MainWindow window;
  const QString first = window.File("first.jpg");
  support::WriteFile(first, Photo("First"));
  window.Open(first);
  window->LabeledEdit2->SetText("Typed");
  window.PressSave();
  ASSERT_EQ(window.TakeErrors(), QStringList());
  window->close();
  EXPECT_EQ(window.TakeChoices(), QStringList());
  EXPECT_FALSE(window->isVisible());
}

// Text typed with no picture open belongs to no file, so it does not count as an edit that could
// be lost.
TEST(AnEmptyWindow, closesWithoutAQuestion) {
  MainWindow window;
  window->LabeledEdit1->SetText("typed before any picture");
  window->close();
  EXPECT_EQ(window.TakeChoices(), QStringList());
  EXPECT_FALSE(window->isVisible());
}

// Choosing to save is not enough to let the window close: the save must succeed. A PNG is saved as
// a .jpg beside it, so a folder named photo.jpg blocks the write. The window then stays open with
// the typed text, as after a cancel.
TEST(ASaveUnderTheQuestion, thatFailsKeepsTheWindowAndTheEdit) {
  MainWindow window;
  const QString png = window.File("photo.png");
  support::WriteFile(png, support::Encode(support::Pattern(10, 10), "png"));
  window.Open(png);
  ASSERT_TRUE(QDir().mkdir(window.File("photo.jpg")));  // the save's target is a folder
  window->LabeledEdit2->SetText("Typed");
  window.choice = kSave;
  window->close();
  EXPECT_EQ(window.TakeChoices().size(), 1);
  const QStringList errors = window.TakeErrors();
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors[0].contains(u"同じ名前のフォルダー")) << errors[0].toStdString();
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window.Fields()[1], "Typed");
}

// `saved` is the name the note must give, which differs from `source` when the save changes the
// extension. `save` presses the button under test.
struct NoteRow {
  const char* name;
  const char* source;
  const char* saved;
  std::function<void(MainWindow&)> save;
};

void PrintTo(const NoteRow& row, std::ostream* out) {
  *out << row.name;
}

class ASave : public testing::TestWithParam<NoteRow> {};

// The note shows the bare file name and its tooltip the full path. It lasts until a key is
// pressed.
TEST_P(ASave, saysWhereItWentUntilTheNextKey) {
  const NoteRow& row = GetParam();
  MainWindow window;
  const QString source = window.File(row.source);
  // The content has to match the extension: scan.png gets real PNG data, every other row a JPEG.
  const QByteArray bytes = QByteArray(row.source).endsWith(".png")
                               ? support::Encode(support::Pattern(10, 10), "png")
                               : Photo("First");
  support::WriteFile(source, bytes);
  window.Open(source);
  row.save(window);
  ASSERT_EQ(window.TakeErrors(), QStringList());
  EXPECT_EQ(window->NoteText(), Text(messages::kSavedTo).arg(row.saved));
  const auto* note = window->findChild<QLabel*>(QStringLiteral("note"));
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->toolTip(), window.File(row.saved));
  // Over the window, moving no control.
  EXPECT_EQ(window->Button1->geometry(), QRect(8, 6, 75, 25));
  EXPECT_TRUE(window->rect().contains(note->geometry()));
  // End moves the cursor without changing the text, so this shows that a key press alone clears
  // the note, with no edit needed.
  QTest::keyClick(window->LabeledEdit1, Qt::Key_End);
  EXPECT_EQ(window->NoteText(), QString());
}

INSTANTIATE_TEST_SUITE_P(Rows, ASave,
                         testing::Values(NoteRow{"jpegInPlace", "IMG_0001.jpg", "IMG_0001.jpg",
                                                 [](MainWindow& window) { window.PressSave(); }},
                                         NoteRow{"pngBesideItsSource", "scan.png", "scan.jpg",
                                                 [](MainWindow& window) { window.PressSave(); }},
                                         NoteRow{"jpegExtensionToJpg", "DSC_0002.jpeg",
                                                 "DSC_0002.jpg",
                                                 [](MainWindow& window) { window.PressSave(); }},
                                         NoteRow{"removeAndSave", "IMG_0002.jpg", "IMG_0002.jpg",
                                                 [](MainWindow& window) { window.PressRemove(); }}),
                         [](const auto& info) { return std::string(info.param.name); });

// The PNG's target, scan.jpg, already exists, so the save has to ask first. After a No there is no
// destination to tell of, and the note stays empty.
TEST(ADeclinedReplace, showsNoNote) {
  MainWindow window;
  const QString png = window.File("scan.png");
  support::WriteFile(png, support::Encode(support::Pattern(10, 10), "png"));
  support::WriteFile(window.File("scan.jpg"), Photo("Someone else's"));
  window.Open(png);
  window.answer = false;  // "scan.jpg already exists: replace it?" No
  window.PressSave();
  EXPECT_EQ(window.TakeQuestions().size(), 1);
  EXPECT_EQ(window->NoteText(), QString());
}

struct DateRow {
  const char* name;
  const char* text;
  bool hinted;
};

void PrintTo(const DateRow& row, std::ostream* out) {
  *out << row.name;
}

class TheDateField : public testing::TestWithParam<DateRow> {};

// The hint is advice only. "2008:13:45 99:99" gets the warning and is still written exactly so,
// while "   " gets none and leaves the 2001 date in the file.
TEST_P(TheDateField, hintsAtTextThatIsNoExifDateAndSavesItAsTyped) {
  const DateRow& row = GetParam();
  MainWindow window;
  const QString path = window.File("photo.jpg");
  constexpr char kTaken[] = "2001:02:03 04:05:06";
  support::WriteFile(path, support::WithExif(support::Encode(support::Pattern(40, 30), "jpeg", 90),
                                             {{"Exif.Photo.DateTimeOriginal", 2, kTaken}}));
  window.Open(path);
  window->LabeledEdit3->SetText(QString::fromUtf8(row.text));
  EXPECT_EQ(window->LabeledEdit3->HasWarning(), row.hinted);
  EXPECT_EQ(window->LabeledEdit3->toolTip(), row.hinted ? Text(messages::kDateHint) : QString());
  window.PressSave();
  EXPECT_EQ(window.TakeErrors(), QStringList());  // the hint blocks nothing
  // A blank field leaves the date as it was; any other text is saved as typed.
  const bool blank = QString::fromUtf8(row.text).remove(u' ').isEmpty();
  // Blank means nothing but U+0020 spaces. The ideographic space survives the removal above, so it
  // is expected in the file as typed.
  EXPECT_EQ(FieldsOf(path)[2], blank ? QString(kTaken) : QString::fromUtf8(row.text));
}

// The refused dates sit close to accepted ones: 29 February passes in 2024 but not in 2023, and
// 23:59:59 passes but 24:00:00 does not.
INSTANTIATE_TEST_SUITE_P(
    Rows, TheDateField,
    testing::Values(DateRow{"valid", "2008:05:30 15:56:01", false},
                    DateRow{"leapDay", "2024:02:29 00:00:00", false},
                    DateRow{"lastSecondOfTheDay", "1999:12:31 23:59:59", false},
                    DateRow{"blank", "", false}, DateRow{"spaces", "   ", false},
                    DateRow{"monthAndTimeOutOfRange", "2008:13:45 99:99", true},
                    DateRow{"isoForm", "2020-01-01 10:00", true},
                    DateRow{"noLeapDay", "2023:02:29 12:00:00", true},
                    DateRow{"hour24", "2020:01:01 24:00:00", true},
                    DateRow{"trailingText", "2020:01:01 10:00:00 UTC", true},
                    DateRow{"words", "昨日の夕方", true},
                    // Not blank to the save, which writes it as typed: so not to the hint either.
                    DateRow{"ideographicSpace", "\u3000", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The system version is handed to the window, so both states of the button can be checked on one
// machine. The tooltip gives a reason only while the button is disabled.
TEST(TheRemoveButton, saysWhyItIsGrey) {
  const struct {
    platform::SystemVersion version;
    bool enabled;
  } rows[] = {{{5, 1}, true}, {{6, 0}, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.version.major);
    MainWindow window(row.version);
    EXPECT_EQ(window->Button3->isEnabled(), row.enabled);
    EXPECT_EQ(window->Button3->toolTip(),
              row.enabled ? QString() : Text(messages::kRemoveUnavailable));
  }
}

}  // namespace
