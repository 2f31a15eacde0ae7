// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The main window: three commands over the picture's path and its working copy.

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QString>

#include "forms/controls.h"
#include "forms/dialogs.h"
#include "forms/form.h"
#include "forms/streams.h"
#include "imaging/files/file_place.h"
#include "imaging/status.h"
#include "photo/photo_property.h"

class TGPImage;
namespace imaging {
class PhotoFile;
}

class TForm1 : public TForm {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // The components of the form description; the window owns them.
  TButton* Button1;
  TOpenDialog* OpenDialog1;
  TButton* Button2;
  TImage* Image1;
  TLabeledEdit* LabeledEdit1;
  TLabeledEdit* LabeledEdit2;
  TLabeledEdit* LabeledEdit3;
  TLabeledEdit* LabeledEdit4;
  TButton* Button3;

  // Published handlers, bound by name from the form description.
  void FormCreate(TObject* Sender);
  void Button1Click(TObject* Sender);
  void Button2Click(TObject* Sender);
  void Button3Click(TObject* Sender);
  void FormDestroy(TObject* Sender);

  // The commands' steps after their dialogs; tests and the resave driver call them too.
  // Each throws an error whose message is for the error box.
  void OpenPicture(const std::string& path);
  // The open step after a file was chosen, however it came (the dialog, the command line, a drop):
  // the dialog starts in its folder next time, and the picture is opened. Paths are the file
  // system's bytes, as they came; they become text only to be shown.
  void OpenChosenFile(const std::string& path);
  void SaveEditedProperties();
  void SaveWithoutProperties();

  // For tests: the state the commands share.
  const std::string& ImageFilePath() const { return FImageFilePath; }
  const TMemoryStream* WorkingCopy() const { return FMemStream.get(); }

 private:
  // Ctrl+O and Ctrl+S, and drops of picture files.
  void AddWaysIn();
  // Writes the picture as JPEG to the path with the extension ".jpg", which becomes the path, or,
  // for a file kept in its own format (HEIF, TIFF and raw, WebP), over itself in that format; a
  // successful save settles the fields and says where it went.
  void SaveTo(imaging::PhotoFile& picture);
  // Whether the fields hold text that no save has written since the open.
  bool HasUnsavedEdits() const;
  // Before the picture's edits would be lost (another open, closing the window): true when the
  // window may go on, because nothing is unsaved, the user saved it or let it go.
  bool MayLoseEdits();
  // The date field's hint: shown while its text is neither blank nor an Exif date.
  void HintDate();
  void ThrowIfWorkingCopyUnreadable(TGPImage& picture) const;
  // Where the save commands write: the path with the extension ".jpg", or the opened file itself
  // when its extension is ".jpg" in another letter case or it keeps its own format.
  std::string SaveTarget() const;
  // False when the target holds another file than the working copy's own and the user said No.
  bool MayReplace(const std::string& target) const;
  [[noreturn]] void FailSaving(std::u16string_view reason, const imaging::Status& status) const;

  std::string FImageFilePath;  // the file system's bytes
  // Where FImageFilePath lies, fixed at the open, and the file it held since the open or the last
  // save: a save writes there only while the name still holds that file.
  imaging::FilePlace FImagePlace;
  std::unique_ptr<TMemoryStream> FMemStream;
  // The working copy is the file's own bytes, saved in their own format rather than as a JPEG: a
  // HEIF or raw saved as a JPEG would lose its picture to a new encoding, and could replace the
  // camera's own JPEG of the same shot.
  bool FKeepsOwnFormat = false;
  // The four fields in the order of the property table.
  std::array<TLabeledEdit*, kPhotoProperties.size()> FFields{};
  // The texts the open put into the fields, in table order: a field still showing its text is not
  // set again, so that values the field codecs cannot write back keep their bytes.
  std::array<QString, kPhotoProperties.size()> FOpenedTexts;
  // The texts the fields held when the open or the last save ended: what no question need save.
  std::array<QString, kPhotoProperties.size()> FSavedTexts;
  // Files the working copy may replace without a question: the file it came from, and the files
  // that its saves have written.
  std::vector<std::string> FOwnFiles;
};

extern TForm1* Form1;
