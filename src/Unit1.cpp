// SPDX-License-Identifier: GPL-2.0-or-later
#include "Unit1.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeySequence>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>

#include "Messages.h"
#include "forms/application.h"
#include "forms/native_paths.h"
#include "imaging/files/backup_repair.h"
#include "imaging/imaging.h"
#include "photo/exif_date.h"
#include "photo/photo_property.h"
#include "photo/property_codecs.h"
#include "platform/code_page.h"
#include "platform/path_rules.h"
#include "platform/program_file.h"
#include "platform/system_version.h"
#include "preview_geometry.h"
#include "ui_Unit1.h"

namespace {

// The error a command ends with; its message is shown as it stands.
class ECommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

QString Text(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

[[noreturn]] void Fail(std::u16string_view headline, const std::string& path,
                       std::u16string_view reason, const imaging::Status& status,
                       messages::Access access) {
  QString message = Text(headline).arg(forms::ShownNativePath(path)) + u'\n' + Text(reason);
  // A named problem says more than the system call that met it.
  if (status.problem != imaging::Problem::None) {
    message += u'\n' + messages::ProblemText(status);
  } else if (status.systemError != 0) {
    // The system's reason in Japanese; its own English words stay in brackets for a search.
    message += u'\n' + messages::SystemErrorDetail(status.systemError, access);
  } else if (!status.detail.empty() && status.code != imaging::StatusCode::NotAPicture) {
    // The code's own reason says all there is for data that is no picture at all.
    message += u'\n' + Text(messages::kDetail).arg(QString::fromStdString(status.detail));
  }
  throw ECommandError(message.toStdString());
}

std::u16string_view OpenReason(const imaging::Status& status) {
  using imaging::StatusCode;
  if (status.problem == imaging::Problem::FormatNotEdited) {
    return messages::kReasonFormatNotEdited;  // a format we know, and say why we do not take
  }
  switch (status.code) {
    case StatusCode::NotAPicture:
      return messages::kReasonNotAPicture;
    case StatusCode::TooLarge:
      return messages::kReasonTooLarge;
    case StatusCode::ReadFailed:
    case StatusCode::AccessDenied:
    case StatusCode::FolderMissing:
    case StatusCode::TargetIsFolder:
    case StatusCode::Replaced:
      return messages::kReasonCannotRead;
    case StatusCode::EncodeFailed:
    case StatusCode::VerifyFailed:
    case StatusCode::EncoderNotFound:
      return messages::kReasonCannotConvert;
    case StatusCode::Ok:
    case StatusCode::NoPicture:
    case StatusCode::Damaged:
    case StatusCode::PropertyNotFound:
    case StatusCode::InvalidParameter:
    case StatusCode::NoSpace:
    case StatusCode::WriteFailed:
      return messages::kReasonDamaged;
  }
  return messages::kReasonDamaged;  // not a code: -Wswitch names every one above
}

// `ownFormat`: the file is written in its own format, where no JPEG is made.
std::u16string_view SaveReason(imaging::StatusCode code, bool ownFormat = false) {
  using imaging::StatusCode;
  if (ownFormat && (code == StatusCode::EncodeFailed || code == StatusCode::TooLarge)) {
    return messages::kReasonCannotRewrite;
  }
  switch (code) {
    case StatusCode::AccessDenied:
      return messages::kReasonAccessDenied;
    case StatusCode::NoSpace:
      return messages::kReasonNoSpace;
    case StatusCode::FolderMissing:
      return messages::kReasonFolderMissing;
    case StatusCode::TargetIsFolder:
      return messages::kReasonTargetIsFolder;
    case StatusCode::VerifyFailed:
      return messages::kReasonVerifyFailed;
    case StatusCode::Replaced:
      return messages::kReasonReplaced;
    case StatusCode::EncodeFailed:
    case StatusCode::TooLarge:
      return messages::kReasonCannotEncode;
    case StatusCode::InvalidParameter:
      return messages::kReasonCannotSetProperty;
    case StatusCode::NoPicture:
    case StatusCode::NotAPicture:
    case StatusCode::Damaged:
      return messages::kReasonWorkingCopyUnreadable;
    case StatusCode::Ok:
    case StatusCode::ReadFailed:
    case StatusCode::PropertyNotFound:
    case StatusCode::EncoderNotFound:
    case StatusCode::WriteFailed:
      return messages::kReasonCannotWrite;
  }
  return messages::kReasonCannotWrite;  // not a code: -Wswitch names every one above
}

// The wait cursor while a command works on a picture, which may take a moment for a large one.
class BusyCursor {
 public:
  BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};

// One property's item as the picture holds it, as field text.
std::optional<std::u16string> ReadFieldText(TGPImage& picture, const PhotoProperty& property) {
  std::optional<OwnedPropertyItem> item;
  if (!ReadPropertyItem(picture, property.tag, item).ok() || !item) {
    return std::nullopt;  // absent, or reported but not fetched: the field stays empty
  }
  return PropertyItemToFieldText(property, &item->item(), platform::SystemCodePage());
}

// The remove command works only on systems older than 6.0; any minor of 6 counts as 6.0 or later.
bool RemoveCommandWorks() {
  return platform::RecordedSystemVersion().major < 6;
}

// The folder above the program's folder, for a program kept in a folder of its own beside the
// user's files. An installed program (/usr/bin) has no such folder that the user may write: the
// dialog then starts in the user's pictures, or their home folder.
QString FirstDialogFolder() {
  const std::u16string program =
      QFile::decodeName(QByteArray::fromStdString(platform::ProgramFilePath())).toStdU16String();
  const QString above =
      QString::fromStdU16String(platform::DirectoryPart(platform::DirectoryPart(program)));
  if (QFileInfo(above).isWritable()) {
    return above;
  }
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  return !pictures.isEmpty() && QFileInfo(pictures).isDir() ? pictures : QDir::homePath();
}

// Long enough to read a file name, short enough not to linger over the fields.
constexpr int kNoteMilliseconds = 4000;

bool FindJpegEncoder(CLSID& clsid) {
  return FindEncoderByMimeType(u"image/jpeg", clsid) >= 0;
}

}  // namespace

TForm1* Form1 = nullptr;

TForm1::TForm1(QWidget* parent) : TForm(parent) {
  Ui::TForm1 description;
  description.setupUi(this);
  Button1 = description.Button1;
  OpenDialog1 = description.OpenDialog1;
  Button2 = description.Button2;
  Image1 = description.Image1;
  LabeledEdit1 = description.LabeledEdit1;
  LabeledEdit2 = description.LabeledEdit2;
  LabeledEdit3 = description.LabeledEdit3;
  LabeledEdit4 = description.LabeledEdit4;
  Button3 = description.Button3;
  FFields = {LabeledEdit1, LabeledEdit2, LabeledEdit3, LabeledEdit4};
  BindEvents<TForm1>(this, {
                               {"FormCreate", &TForm1::FormCreate},
                               {"Button1Click", &TForm1::Button1Click},
                               {"Button2Click", &TForm1::Button2Click},
                               {"Button3Click", &TForm1::Button3Click},
                               {"FormDestroy", &TForm1::FormDestroy},
                           });
  AddWaysIn();
}

void TForm1::AddWaysIn() {
  // The buttons' own commands; the button texts stay as they are, without mnemonics.
  Button1->ClickOnKeys(QKeySequence(Qt::CTRL | Qt::Key_O));
  Button2->ClickOnKeys(QKeySequence(Qt::CTRL | Qt::Key_S));

  // The dialog's own patterns decide what a drop may be.
  const QStringList filter = Text(messages::kPictureFilter).split(u'|');
  AcceptFileDrops(filter.value(1).split(u';', Qt::SkipEmptyParts), [this](const std::string& path) {
    if (MayLoseEdits()) {
      OpenChosenFile(path);
    }
  });
  OnCloseQuery = [this] { return MayLoseEdits(); };
  LabeledEdit3->OnChange = [this](TObject* /*Sender*/) { HintDate(); };
}

bool TForm1::HasUnsavedEdits() const {
  if (!FMemStream) {
    return false;
  }
  for (std::size_t row = 0; row < FFields.size(); ++row) {
    if (FFields[row]->Text() != FSavedTexts[row]) {
      return true;
    }
  }
  return false;
}

bool TForm1::MayLoseEdits() {
  if (!HasUnsavedEdits()) {
    return true;
  }
  const int answer = Application->Choose(
      Text(messages::kAskSaveEdits),
      {Text(messages::kAnswerSave), Text(messages::kAnswerDiscard), Text(messages::kAnswerCancel)});
  switch (answer) {
    case 0:
      // A failed save throws: its error box shows, and the window stays as it is.
      SaveEditedProperties();
      return !HasUnsavedEdits();  // false when the user kept a file from being replaced
    case 1:
      return true;
    default:
      return false;
  }
}

void TForm1::HintDate() {
  const QString text = LabeledEdit3->Text();
  // Blank as the save judges it: a field the save leaves alone is no date to hint at.
  const bool blankOrDate = TrimBlanks(text.toStdU16String()).empty() ||
                           ParseExifDate(platform::ToUtf8(text.toStdU16String()));
  LabeledEdit3->SetWarning(blankOrDate ? QString() : Text(messages::kDateHint));
}

TForm1::~TForm1() = default;

void TForm1::FormCreate(TObject* /*Sender*/) {
  SetCaption(QStringView(messages::kMainWindowCaption).toString());
  FImageFilePath.clear();
  if (!RemoveCommandWorks()) {
    Button3->setEnabled(false);
    Button3->SetHint(Text(messages::kRemoveUnavailable));
  }
}

void TForm1::Button1Click(TObject* /*Sender*/) {
  // Asked before the dialog: a picture chosen there would replace the edits.
  if (!MayLoseEdits()) {
    return;
  }
  if (OpenDialog1->InitialDir.isEmpty()) {
    OpenDialog1->InitialDir = FirstDialogFolder();
  }
  OpenDialog1->Filter = Text(messages::kPictureFilter);
  // Cameras and phones name their files like this; the dialog's columns start wide enough for it.
  OpenDialog1->WidestFileName = QStringLiteral("IMG_20240517_143210.jpeg");
  // A cancel leaves the path as it was: it keeps naming the picture of the working copy.
  if (!OpenDialog1->Execute()) {
    return;
  }
  OpenChosenFile(OpenDialog1->NativeFileName);
}

void TForm1::OpenChosenFile(const std::string& path) {
  OpenDialog1->InitialDir =
      QFile::decodeName(QByteArray::fromStdString(platform::DirectoryPart(path)));
  OpenPicture(path);
}

namespace {

// What a folder's repair left that the caller must heed.
struct RepairsLeft {
  bool moved = false;          // a name was given another file, which may be the photo's
  std::set<std::string> torn;  // photos still torn: their old bytes are only in a backup
};

// What the repair of a save killed in the folder did, a line each; empty when there was nothing.
QString RepairsNote(const imaging::FilePlace& place, RepairsLeft& left) {
  const std::string path = place.Path();
  const std::string folder = path.substr(0, path.size() - place.Name().size());
  QStringList lines;
  const auto tell = [&lines](std::u16string_view text, const std::string& named) {
    lines << Text(text).arg(forms::ShownNativePath(platform::NamePart(named)));
  };
  for (const imaging::BackupRepair& repair :
       imaging::RepairInterruptedWrites(place.FolderDescriptor(), folder)) {
    switch (repair.kind) {
      case imaging::BackupRepair::Kind::PutBack:
        tell(messages::kPutBackFromBackup, repair.photo);
        break;
      case imaging::BackupRepair::Kind::MoveFinished:
        left.moved = true;
        tell(messages::kInterruptedSaveFinished, repair.photo);
        break;
      case imaging::BackupRepair::Kind::LeftAlone:
        if (repair.photoTorn) {
          left.torn.insert(platform::NamePart(repair.photo));
        }
        tell(messages::kBackupLeftAlone, repair.backup);
        break;
      case imaging::BackupRepair::Kind::Removed:
        break;  // a left-over backup of a photo that was whole: nothing the user lost
    }
  }
  return lines.join(u'\n');
}

}  // namespace

void TForm1::OpenPicture(const std::string& path) {
  const BusyCursor busy;
  // Links are followed here, once: from now on the window works on the file they led to.
  imaging::FilePlace place;
  if (const imaging::Status resolved = imaging::FilePlace::Resolve(path, place); !resolved.ok()) {
    Fail(messages::kCannotOpen, path, messages::kReasonCannotRead, resolved,
         messages::Access::Reading);
  }
  // A photo torn by a save killed while it wrote gets its old bytes back before it is read.
  RepairsLeft left;
  if (const QString repaired = RepairsNote(place, left); !repaired.isEmpty()) {
    ShowNote(repaired, forms::ShownNativePath(platform::DirectoryPart(place.Path())),
             QPoint(Button1->x(), Button1->y() + Button1->height() + 2), kNoteMilliseconds);
  }
  // Its torn bytes are no picture to edit: its own are kept in the backup the note names.
  if (left.torn.contains(place.Name())) {
    Fail(messages::kCannotOpen, path, messages::kReasonTornByInterruptedSave, {},
         messages::Access::Reading);
  }
  // A finished save put the new photo under its name: that file is the one to open.
  if (const imaging::Status resolved =
          left.moved ? imaging::FilePlace::Resolve(path, place) : imaging::Status::Ok();
      !resolved.ok()) {
    Fail(messages::kCannotOpen, path, messages::kReasonCannotRead, resolved,
         messages::Access::Reading);
  }
  imaging::PhotoFile picture(place);
  imaging::Status decoded = picture.GetLastStatus();
  const std::uint32_t pictureHeight = picture.GetHeight();
  const std::uint32_t pictureWidth = picture.GetWidth();
  // A file kept in its own format has its size read from its header only now, which may fail.
  if (decoded.ok()) {
    decoded = picture.GetLastStatus();
  }
  const std::optional<std::int64_t> previewHeight =
      PreviewHeight(Image1->width(), pictureWidth, pictureHeight);
  if (!decoded.ok() || !previewHeight) {
    Fail(messages::kCannotOpen, path, OpenReason(decoded), decoded, messages::Access::Reading);
  }

  // The preview and the new working copy are made before anything changes, so that a picture
  // that cannot be drawn or cannot become a working copy leaves the window as it was: path,
  // preview, fields and working copy stay together.
  const int height = static_cast<int>(std::min<std::int64_t>(*previewHeight, QWIDGETSIZE_MAX));
  QImage preview = Image1->FreshBitmap(QSize(Image1->width(), height));
  // A file kept in its own format opens without its preview where that cannot be decoded (a raw
  // cut short, a HEIF whose image data libheif refuses): its save never touches the pixels, and its
  // fields are what the user came for. The reason is told once the file is open.
  imaging::Status previewStatus;
  if (!preview.isNull()) {  // a preview 0 pixels high shows nothing
    TGPGraphics graphics(preview);
    previewStatus = graphics.DrawImage(picture, 0, 0, Image1->width(), height);
    if (!previewStatus.ok() && !picture.KeepsOwnFormat()) {
      Fail(messages::kCannotOpen, path, OpenReason(previewStatus), previewStatus,
           messages::Access::Reading);
    }
    if (!previewStatus.ok()) {
      preview = Image1->FreshBitmap(QSize(Image1->width(), height));
    }
  }
  auto workingCopy = std::make_unique<TMemoryStream>();
  CLSID jpeg;
  if (picture.KeepsOwnFormat() || FindJpegEncoder(jpeg)) {
    TStreamAdapter view(*workingCopy, soReference);
    const imaging::Status encoded = picture.SaveInPlace(view);
    if (!encoded.ok()) {
      Fail(messages::kCannotOpen, path, OpenReason(encoded), encoded, messages::Access::Reading);
    }
  }

  Image1->Picture().Clear();
  Image1->SetBounds(Image1->x(), Image1->y(), Image1->width(), height);
  Image1->Picture().Assign(std::move(preview));

  for (TLabeledEdit* field : FFields) {
    field->SetText(QString());
  }
  for (std::size_t row = 0; row < kPhotoProperties.size(); ++row) {
    if (const std::optional<std::u16string> text = ReadFieldText(picture, kPhotoProperties[row])) {
      FFields[row]->SetText(QString::fromStdU16String(*text));
    }
    FOpenedTexts[row] = FFields[row]->Text();
  }
  FSavedTexts = FOpenedTexts;

  FMemStream.reset();
  FMemStream = std::move(workingCopy);
  FKeepsOwnFormat = picture.KeepsOwnFormat();
  FImageFilePath = place.Path();
  FImagePlace = std::move(place);
  FOwnFiles = {FImageFilePath};

  // Open, but with Exif that could not be read: empty fields must not pass for a picture
  // without properties.
  if (const imaging::Status properties = picture.GetPropertyStatus(); !properties.ok()) {
    Fail(messages::kCannotReadProperties, path, messages::kReasonFieldsLeftEmpty, properties,
         messages::Access::Reading);
  }
  if (!previewStatus.ok()) {
    Fail(messages::kCannotShowPreview, path, messages::kReasonPropertiesStillEdited, previewStatus,
         messages::Access::Reading);
  }
}

void TForm1::Button2Click(TObject* /*Sender*/) {
  SaveEditedProperties();
}

void TForm1::SaveEditedProperties() {
  if (!FMemStream) {
    return;
  }
  const BusyCursor busy;
  // The view outlives the picture, which may read through it for as long as it exists.
  TStreamAdapter view(*FMemStream, soReference);
  imaging::PhotoFile picture(view);
  ThrowIfWorkingCopyUnreadable(picture);
  for (std::size_t row = 0; row < kPhotoProperties.size(); ++row) {
    const PhotoProperty& property = kPhotoProperties[row];
    const QString text = FFields[row]->Text();
    if (text == FOpenedTexts[row]) {
      continue;  // untouched: the working copy's value stays, byte for byte
    }
    const std::optional<OwnedPropertyItem> item =
        FieldTextToPropertyItem(property, text.toStdU16String(), platform::SystemCodePage());
    if (!item) {
      continue;  // blank: the picture keeps the working copy's value
    }
    const imaging::Status set = picture.SetPropertyItem(item->item());
    if (!set.ok()) {
      FailSaving(messages::kReasonCannotSetProperty, set);
    }
  }
  SaveTo(picture);
}

void TForm1::Button3Click(TObject* /*Sender*/) {
  SaveWithoutProperties();
}

void TForm1::SaveWithoutProperties() {
  if (!FMemStream) {
    return;
  }
  if (!RemoveCommandWorks()) {
    return;
  }
  const BusyCursor busy;
  // The view outlives the picture, which may read through it for as long as it exists.
  TStreamAdapter view(*FMemStream, soReference);
  imaging::PhotoFile picture(view);
  ThrowIfWorkingCopyUnreadable(picture);
  for (const PhotoProperty& property : kPhotoProperties) {
    const imaging::Status removed = picture.RemovePropertyItem(property.tag);
    if (!removed.ok() && removed.code != imaging::StatusCode::PropertyNotFound) {
      FailSaving(messages::kReasonCannotSetProperty, removed);
    }
  }
  SaveTo(picture);
}

void TForm1::ThrowIfWorkingCopyUnreadable(TGPImage& picture) const {
  const imaging::Status decoded = picture.GetLastStatus();
  if (!decoded.ok()) {
    FailSaving(SaveReason(decoded.code), decoded);
  }
}

std::string TForm1::SaveTarget() const {
  return FKeepsOwnFormat ? FImageFilePath : platform::JpegSaveTarget(FImageFilePath);
}

bool TForm1::MayReplace(const std::string& target) const {
  if (std::find(FOwnFiles.begin(), FOwnFiles.end(), target) != FOwnFiles.end()) {
    return true;
  }
  // Only a file holds a picture to lose; a folder of that name makes the write fail on its own.
  if (!forms::IsRegularFile(target)) {
    return true;
  }
  return Application->Ask(Text(messages::kConfirmReplace).arg(forms::ShownNativePath(target)));
}

void TForm1::FailSaving(std::u16string_view reason, const imaging::Status& status) const {
  Fail(messages::kCannotSave, SaveTarget(), reason, status, messages::Access::Writing);
}

void TForm1::SaveTo(imaging::PhotoFile& picture) {
  CLSID jpeg;
  if (!picture.KeepsOwnFormat() && !FindJpegEncoder(jpeg)) {
    FailSaving(SaveReason(imaging::StatusCode::EncoderNotFound),
               {imaging::StatusCode::EncoderNotFound, "no encoder for image/jpeg"});
  }
  const std::string target = SaveTarget();
  const std::string name = platform::NamePart(target);
  // The target lies beside the opened file; what it holds is noted before the question, so that
  // the save replaces only the file the user was asked about.
  imaging::FilePlace place = FImagePlace;
  if (target != FImageFilePath) {
    const imaging::Status beside = FImagePlace.Beside(name, place);
    if (!beside.ok()) {
      FailSaving(SaveReason(beside.code), beside);
    }
  }
  if (!MayReplace(target)) {
    return;  // the user said No: nothing is written, and the path stays
  }
  // The path moves to the target even when the write fails, so that later saves aim at it.
  FImageFilePath = target;
  FImagePlace = std::move(place);
  // A photo of the folder torn by a save killed since it was opened gets its old bytes back before
  // anything is written there, and the note says so, as on the open.
  const QPoint noteAt(Button1->x(), Button1->y() + Button1->height() + 2);
  // A name that a finished save gave another file since the open is refused by the save itself.
  RepairsLeft left;
  const QString repaired = RepairsNote(FImagePlace, left);
  if (!repaired.isEmpty()) {
    ShowNote(repaired, forms::ShownNativePath(platform::DirectoryPart(FImagePlace.Path())), noteAt,
             kNoteMilliseconds);
  }
  // A JPEG goes through the encoder found above; a file kept in its own format is written in it.
  const imaging::Status saved = picture.SaveInPlace(FImagePlace);
  if (!saved.ok()) {
    FailSaving(SaveReason(saved.code, picture.KeepsOwnFormat()), saved);
  }
  if (std::find(FOwnFiles.begin(), FOwnFiles.end(), target) == FOwnFiles.end()) {
    FOwnFiles.push_back(target);
  }
  // The fields' texts are settled: by the edits written, or by the removal the user chose.
  for (std::size_t row = 0; row < FFields.size(); ++row) {
    FSavedTexts[row] = FFields[row]->Text();
  }
  // Said where it went: a PNG or a .jpeg source is saved under another name; and which XMP
  // copies now disagree with the values saved.
  QString note = Text(messages::kSavedTo).arg(forms::ShownNativePath(name));
  if (!repaired.isEmpty()) {
    note = repaired + u'\n' + note;
  }
  for (const TGPImage::LeftCopy& left : picture.CopiesLeftAlone()) {
    switch (left.why) {
      case TGPImage::LeftCopy::Why::Repeated:
        note += u'\n' + Text(messages::kCopyLeftRepeated).arg(QString::fromStdString(left.name));
        break;
      case TGPImage::LeftCopy::Why::PacketUnreadable:
        note += u'\n' + Text(messages::kCopiesLeftUnreadable);
        break;
      case TGPImage::LeftCopy::Why::ExtensionUnread:
        note += u'\n' + Text(messages::kExtensionLeftUnread);
        break;
    }
  }
  ShowNote(note, forms::ShownNativePath(target), noteAt, kNoteMilliseconds);
}

void TForm1::FormDestroy(TObject* /*Sender*/) {
  // reset() makes FMemStream absent before it deletes the stream it held.
  FMemStream.reset();
}
