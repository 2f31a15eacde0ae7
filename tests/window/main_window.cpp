// SPDX-License-Identifier: GPL-2.0-or-later
#include "main_window.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QTest>

#include <gtest/gtest.h>

#include "forms/application.h"
#include "imaging/imaging.h"
#include "photo/photo_property.h"
#include "photo/property_codecs.h"

namespace support {

// Presses the real form's controls with mouse clicks and sent events, while callbacks installed in
// the constructor stand in for the message boxes. Each callback captures the window object and
// appends to one of its lists, which a Take call later empties, so a test reads what one action
// caused by taking after it. The form and the callbacks are application-wide, hence the order in
// the constructor and destructor. The free functions read a file's fields without the form and
// build drop data.
QStringList FieldsOf(const QString& path, const platform::CodePage& codePage) {
  // As the window opens it: HEIF, TIFF-based and WebP files too.
  imaging::FilePlace place;
  EXPECT_TRUE(imaging::FilePlace::Resolve(path.toStdString(), place).ok()) << path.toStdString();
  imaging::PhotoFile picture(place);
  EXPECT_TRUE(picture.GetLastStatus().ok()) << path.toStdString();
  QStringList fields;
  for (const PhotoProperty& property : kPhotoProperties) {
    const std::uint32_t size = picture.GetPropertyItemSize(property.tag);
    std::vector<std::uint8_t> buffer(size);
    auto* item = reinterpret_cast<PropertyItem*>(buffer.data());
    std::optional<std::u16string> text;
    if (size > 0 && picture.GetPropertyItem(property.tag, size, item).ok()) {
      text = PropertyItemToFieldText(property, item, codePage);
    }
    fields << QString::fromStdU16String(text.value_or(u""));
  }
  return fields;
}

// The overrides and callbacks go in before the form is created, so whatever creating or showing it
// reads or reports already meets them.
MainWindow::MainWindow(platform::SystemVersion version, platform::CodePage codePage) {
  platform::OverrideSystemVersion(version);
  platform::OverrideSystemCodePage(std::move(codePage));
  TApplication::SetErrorSink([this](const QString& message) { errors_ << message; });
  TApplication::SetQuestionSink([this](const QString& question) {
    questions_ << question;
    return answer;
  });
  TApplication::SetChoiceSink([this](const QString& question, const QStringList&) {
    choices_ << question;
    return choice;
  });
  Application->CreateForm(Form1);
  Form1->show();
}

// The form goes first, while the callbacks it might still call are in place. They are then cleared
// because they capture this object and would otherwise point at a destroyed one.
MainWindow::~MainWindow() {
  Application->DestroyForms();
  TOpenDialog::SetChooser({});
  TApplication::SetErrorSink({});
  TApplication::SetQuestionSink({});
  TApplication::SetChoiceSink({});
  platform::OverrideSystemCodePage(std::nullopt);
  platform::OverrideSystemVersion(std::nullopt);
}

// The chooser stays installed after this returns, so it holds its own copy of the path. It records
// the request before answering, so a cancelled dialog is logged too.
void MainWindow::Open(const std::optional<QString>& path) {
  TOpenDialog::SetChooser([this, path](const TOpenDialog::Request& request) {
    dialogFolders << request.initialDir;
    dialogFilters << request.nameFilters.join(u'|');
    return path;
  });
  QTest::mouseClick(Form1->Button1, Qt::LeftButton);
}

void MainWindow::PressSave() {
  QTest::mouseClick(Form1->Button2, Qt::LeftButton);
}

void MainWindow::PressRemove() {
  QTest::mouseClick(Form1->Button3, Qt::LeftButton);
}

void MainWindow::SetFields(const QString& make, const QString& model, const QString& date,
                           const QString& exposure) {
  Form1->LabeledEdit1->SetText(make);
  Form1->LabeledEdit2->SetText(model);
  Form1->LabeledEdit3->SetText(date);
  Form1->LabeledEdit4->SetText(exposure);
}

QStringList MainWindow::Fields() const {
  return {Form1->LabeledEdit1->Text(), Form1->LabeledEdit2->Text(), Form1->LabeledEdit3->Text(),
          Form1->LabeledEdit4->Text()};
}

std::unique_ptr<QMimeData> Urls(const QList<QUrl>& urls) {
  auto data = std::make_unique<QMimeData>();
  data->setUrls(urls);
  return data;
}

// The drop is sent even when the drag was refused. The result tells only about the drag, so a test
// must check errors or the path to learn what the drop did.
bool MainWindow::Drop(const QMimeData& data) {
  const QPoint at(150, 200);
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(Form1, &enter);
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(Form1, &drop);
  return enter.isAccepted();
}

QByteArray MainWindow::WorkingCopy() const {
  const TMemoryStream* stream = Form1->WorkingCopy();
  // Without a stream the result is an empty array, the same as for an empty stream.
  if (stream == nullptr)
    return {};
  return QByteArray(reinterpret_cast<const char*>(stream->Bytes().data()),
                    static_cast<qsizetype>(stream->Bytes().size()));
}

// Swapping with a fresh list hands over the messages and empties the store in one step, so a
// second call straight after returns nothing.
QStringList MainWindow::TakeErrors() {
  QStringList taken;
  taken.swap(errors_);
  return taken;
}

QStringList MainWindow::TakeChoices() {
  QStringList taken;
  taken.swap(choices_);
  return taken;
}

QStringList MainWindow::TakeQuestions() {
  QStringList taken;
  taken.swap(questions_);
  return taken;
}

}  // namespace support
