// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The texts the main window shows, in one place. The class-library layer keeps its own
// (forms/texts.h), and Qt's come from its translation.

#include <string_view>

#include <QString>

#include "imaging/status.h"

namespace messages {

extern const std::u16string_view kMainWindowCaption;

// The open-file dialog's one filter entry.
extern const std::u16string_view kPictureFilter;

// A picture that could not be opened: the first line names the file ("%1"), the second the reason.
extern const std::u16string_view kCannotOpen;
extern const std::u16string_view kReasonNotAPicture;
extern const std::u16string_view kReasonDamaged;
extern const std::u16string_view kReasonTooLarge;
extern const std::u16string_view kReasonCannotRead;
extern const std::u16string_view kReasonCannotConvert;
extern const std::u16string_view kReasonFormatNotEdited;

// A picture that opened although its properties could not be read ("%1": the file).
extern const std::u16string_view kCannotReadProperties;
extern const std::u16string_view kReasonFieldsLeftEmpty;

// A file kept in its own format that opened although its preview could not be decoded ("%1").
extern const std::u16string_view kCannotShowPreview;
extern const std::u16string_view kReasonPropertiesStillEdited;

// A picture that could not be saved: the first line names the target ("%1"), the second the reason.
extern const std::u16string_view kCannotSave;
extern const std::u16string_view kReasonAccessDenied;
extern const std::u16string_view kReasonNoSpace;
extern const std::u16string_view kReasonFolderMissing;
extern const std::u16string_view kReasonTargetIsFolder;
extern const std::u16string_view kReasonVerifyFailed;
extern const std::u16string_view kReasonReplaced;
extern const std::u16string_view kReasonCannotEncode;
extern const std::u16string_view kReasonCannotRewrite;
extern const std::u16string_view kReasonCannotWrite;
extern const std::u16string_view kReasonCannotSetProperty;
extern const std::u16string_view kReasonWorkingCopyUnreadable;

// Asked before a save replaces a file that the picture did not come from ("%1": the file).
extern const std::u16string_view kConfirmReplace;

// Asked before typed edits that no save has written would be lost: by another open, or by closing
// the window. The answers, in the order of the buttons: save, go on without saving, cancel.
extern const std::u16string_view kAskSaveEdits;
extern const std::u16string_view kAnswerSave;
extern const std::u16string_view kAnswerDiscard;
extern const std::u16string_view kAnswerCancel;

// The note after a save ("%1": the saved file's name).
extern const std::u16string_view kSavedTo;
// A line of that note for an XMP copy the save left as it was ("%1": its name, exif:...), and
// for all of them when the packet could not be followed.
extern const std::u16string_view kCopyLeftRepeated;
extern const std::u16string_view kCopiesLeftUnreadable;
extern const std::u16string_view kExtensionLeftUnread;

// The note after an open that found a save killed in the photo's folder: a photo put back from its
// backup ("%1": its name), and a backup without a footer that fits, left as it is ("%1").
extern const std::u16string_view kPutBackFromBackup;
extern const std::u16string_view kBackupLeftAlone;
extern const std::u16string_view kInterruptedSaveFinished;
extern const std::u16string_view kReasonTornByInterruptedSave;

// The date field's hint while its text is neither blank nor an Exif date.
extern const std::u16string_view kDateHint;

// The remove button's tooltip while it is disabled.
extern const std::u16string_view kRemoveUnavailable;

// Put behind a reason when the library gave one of its own ("%1"), in its own words.
extern const std::u16string_view kDetail;

// What a failed system call means, in Japanese, then the error's name and the system's own text
// for a search: "書き込む権限がありません (EACCES: Permission denied)". An error without a
// Japanese text of its own gets a general one.
enum class Access { Reading, Writing };
QString SystemErrorDetail(int error, Access access);

// What stopped a metadata write or failed its read-back check, in Japanese; the tag, segment or
// part it names stays in the file's own words. Empty when the status names no such problem.
QString ProblemText(const imaging::Status& status);

}  // namespace messages
