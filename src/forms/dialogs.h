// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The open-file dialog: a folder to start in, a filter, and the chosen file's full path.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QString>
#include <QStringList>

class QFileDialog;
class QFileSystemModel;
class QModelIndex;

class TOpenDialog : public QObject {
  Q_OBJECT

 public:
  enum TOpenOption {
    ofHideReadOnly = 1 << 0,  // no read-only check box (Qt's dialog never has one)
    ofEnableSizing = 1 << 1,  // the dialog can be resized
  };
  using TOpenOptions = int;

  // What a dialog would be shown with. Name filters are in Qt's form, "name (*.a *.b)".
  struct Request {
    QString initialDir;
    QStringList nameFilters;
    int filterIndex = 1;
    TOpenOptions options = 0;
    QString widestFileName = {};  // a name the columns are sized for from the start; may be empty
  };
  // A chosen file's full path, as text and as the file system's bytes.
  struct ChosenPath {
    QString text;
    std::string native;
  };
  // Chooses a file as a person would: the chosen full path, or none when cancelled.
  using Chooser = std::function<std::optional<QString>(const Request&)>;

  explicit TOpenDialog(QObject* parent = nullptr);

  QString InitialDir;
  // Entries "name|pattern;pattern", separated by "|" as well: "画像ファイル|*.png;*.jpg".
  QString Filter;
  int FilterIndex = 1;
  // A long file name of the kind the dialog lists ("IMG_20240517_143210.jpeg"): its name, size,
  // type and date columns start wide enough for it. Empty: they start narrow. Either way they grow
  // when a folder's texts need it.
  QString WidestFileName;
  // The chosen file's full path after Execute confirmed one, as text, and as the file system's
  // bytes, which is what opens it.
  QString FileName;
  std::string NativeFileName;

  TOpenOptions Options() const { return options_; }
  void setOptions(TOpenOptions options) { options_ = options; }

  // Shows the dialog modally; true when the user confirmed a file, which FileName then names.
  bool Execute();

  Request MakeRequest() const;

  // Replaces the dialog that Execute shows, for tests; an empty chooser restores the real one.
  static void SetChooser(Chooser chooser);

  // "name|p1;p2|name2|p3" to {"name (p1 p2)", "name2 (p3)"}; a name without patterns is dropped.
  static QStringList ToNameFilters(const QString& filter);

  // Qt's own file dialog for the request; letter case does not count when matching the filter,
  // and Enter on the path of an existing file in the name box opens that file.
  static std::unique_ptr<QFileDialog> MakeFileDialog(const Request& request);
  // The text a cell of the dialog's details view shows: sizes and dates in the application's
  // locale, Japanese, where Qt's model would use the system's.
  static QString DetailsText(const QFileSystemModel& model, const QModelIndex& index);
  // The file that a dialog made by MakeFileDialog was closed with, or none when cancelled.
  static std::optional<ChosenPath> ChosenFile(const QFileDialog& dialog);
  // `path` made whole (from the working folder when relative), and the bytes it names.
  static ChosenPath Resolve(const QString& path);

 private:
  TOpenOptions options_ = 0;
};
