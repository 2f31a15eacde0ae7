// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The real main window with its dialog and error box replaced, over a folder of its own.

#include <QFile>
#include <QMimeData>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>
#include <optional>
#include <string_view>

#include "Unit1.h"
#include "forms/dialogs.h"
#include "platform/code_page.h"
#include "platform/system_version.h"

#include <ostream>

// Test failures show texts as texts; gtest looks for the printer beside QString.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace support {

// One of the window's texts (Messages.h), as the window shows it.
inline QString Text(std::u16string_view text) {
  return QStringView(text).toString();
}

// The four properties as our imaging layer reads them from a file, in field form, by its content.
QStringList FieldsOf(const QString& path,
                     const platform::CodePage& codePage = platform::kCodePageUtf8);

std::unique_ptr<QMimeData> Urls(const QList<QUrl>& urls);

// Only one lives at a time: the application owns one main window.
class MainWindow {
 public:
  explicit MainWindow(platform::SystemVersion version = {5, 1},
                      platform::CodePage codePage = platform::kCodePageUtf8);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  TForm1* operator->() const { return Form1; }

  // Presses "画像ファイル" with the dialog choosing `path` (none: cancel).
  void Open(const std::optional<QString>& path);
  void PressSave();
  void PressRemove();
  void SetFields(const QString& make, const QString& model, const QString& date,
                 const QString& exposure);
  QStringList Fields() const;
  // Drags `data` over the window and drops it, as a file manager would; true when the window
  // accepted the drag.
  bool Drop(const QMimeData& data);

  QString Path() const {
    return QFile::decodeName(QByteArray::fromStdString(Form1->ImageFilePath()));
  }
  QByteArray WorkingCopy() const;

  // What the error box showed since the last call.
  QStringList TakeErrors();
  // The questions asked since the last call; each was answered with `answer`.
  QStringList TakeQuestions();
  bool answer = false;
  // The questions with several answers asked since the last call; each was answered with the
  // answer of index `choice`. The window asks one before typed edits are lost, and 1 (discard)
  // goes on as it did before it asked.
  QStringList TakeChoices();
  int choice = 1;
  // The dialogs shown so far: the folder each started in, and its filters.
  QStringList dialogFolders;
  QStringList dialogFilters;

  // A folder of its own for the test's files.
  QString File(const QString& name) const { return folder_.filePath(name); }
  const QTemporaryDir& Folder() const { return folder_; }

 private:
  QTemporaryDir folder_;
  QStringList errors_;
  QStringList questions_;
  QStringList choices_;
};

}  // namespace support
