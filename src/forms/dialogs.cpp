#include "forms/dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace {

TOpenDialog::Chooser& CurrentChooser() {
  static TOpenDialog::Chooser chooser;
  return chooser;
}

std::optional<QString> ShowFileDialog(const TOpenDialog::Request& request);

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
  return dialog;
}

namespace {

std::optional<QString> ShowFileDialog(const TOpenDialog::Request& request) {
  const std::unique_ptr<QFileDialog> dialog = TOpenDialog::MakeFileDialog(request);
  if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
    return std::nullopt;
  }
  return dialog->selectedFiles().first();
}

}  // namespace
