#include "forms/dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVariant>

namespace {

TOpenDialog::Chooser& CurrentChooser() {
  static TOpenDialog::Chooser chooser;
  return chooser;
}

std::optional<QString> ShowFileDialog(const TOpenDialog::Request& request);

// The property where the name box's own choice is kept.
constexpr char kTypedFile[] = "photoPropertiesTypedFile";

// Enter in the name box on the path of an existing regular file opens it. Qt 6.4's dialog can
// lose a whole path typed below a deep folder (its completer rewrites the box), so the text is
// judged here before Qt sees the key.
class TypedPathOpener : public QObject {
 public:
  TypedPathOpener(QFileDialog& dialog, QLineEdit& nameBox)
      : QObject(&dialog), dialog_(dialog), nameBox_(nameBox) {
    nameBox.installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != &nameBox_ || event->type() != QEvent::KeyPress) {
      return false;
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
        key->modifiers() & ~Qt::KeypadModifier) {
      return false;
    }
    const QString text = nameBox_.text();
    if (text.isEmpty()) {
      return false;
    }
    const QFileInfo typed(QDir(dialog_.directory()).absoluteFilePath(text));
    if (!typed.isFile()) {
      return false;  // a folder, a pattern or a new name: Qt's own handling
    }
    dialog_.setProperty(kTypedFile, typed.absoluteFilePath());
    static_cast<QDialog&>(dialog_).done(QDialog::Accepted);  // past QFileDialog::accept()
    return true;
  }

 private:
  QFileDialog& dialog_;
  QLineEdit& nameBox_;
};

}  // namespace

TOpenDialog::TOpenDialog(QObject* parent) : QObject(parent) {}

void TOpenDialog::SetChooser(Chooser chooser) {
  CurrentChooser() = std::move(chooser);
}

QStringList TOpenDialog::ToNameFilters(const QString& filter) {
  QStringList result;
  const QStringList parts = filter.split(u'|');
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns = parts[i + 1].split(u';', Qt::SkipEmptyParts);
    for (QString& pattern : patterns) {
      pattern = pattern.trimmed();
    }
    patterns.removeAll(QString());
    if (patterns.isEmpty()) {
      continue;
    }
    result.append(QStringLiteral("%1 (%2)").arg(parts[i], patterns.join(u' ')));
  }
  return result;
}

TOpenDialog::Request TOpenDialog::MakeRequest() const {
  return Request{InitialDir, ToNameFilters(Filter), FilterIndex, options_};
}

bool TOpenDialog::Execute() {
  const Request request = MakeRequest();
  const Chooser& chooser = CurrentChooser();
  const std::optional<QString> chosen = chooser ? chooser(request) : ShowFileDialog(request);
  if (!chosen || chosen->isEmpty()) {
    return false;
  }
  FileName = QFileInfo(*chosen).absoluteFilePath();
  return true;
}

std::unique_ptr<QFileDialog> TOpenDialog::MakeFileDialog(const Request& request) {
  // Qt's own dialog rather than the desktop's: it speaks Qt's Japanese translation everywhere and
  // honours the case-insensitive filter below.
  auto dialog = std::make_unique<QFileDialog>(QApplication::activeWindow());
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setSizeGripEnabled((request.options & ofEnableSizing) != 0);
  if (!request.initialDir.isEmpty()) {
    dialog->setDirectory(request.initialDir);
  }
  dialog->setNameFilters(request.nameFilters);
  if (request.filterIndex >= 1 && request.filterIndex <= request.nameFilters.size()) {
    dialog->selectNameFilter(request.nameFilters[request.filterIndex - 1]);
  }
  // Cameras write IMG_0001.JPG: without CaseSensitive the model matches *.jpg against it.
  dialog->setFilter(dialog->filter() & ~QDir::CaseSensitive);
  if (auto* nameBox = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
    new TypedPathOpener(*dialog, *nameBox);
  } else {
    qWarning("Qt's file dialog has no name box: typed paths take Qt's own way");
  }
  return dialog;
}

std::optional<QString> TOpenDialog::ChosenFile(const QFileDialog& dialog) {
  if (dialog.result() != QDialog::Accepted) {
    return std::nullopt;
  }
  if (const QVariant typed = dialog.property(kTypedFile); typed.isValid()) {
    return typed.toString();
  }
  if (dialog.selectedFiles().isEmpty()) {
    return std::nullopt;
  }
  return dialog.selectedFiles().first();
}

namespace {

std::optional<QString> ShowFileDialog(const TOpenDialog::Request& request) {
  const std::unique_ptr<QFileDialog> dialog = TOpenDialog::MakeFileDialog(request);
  dialog->exec();
  return TOpenDialog::ChosenFile(*dialog);
}

}  // namespace
