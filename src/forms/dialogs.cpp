// SPDX-License-Identifier: GPL-2.0-or-later
#include "forms/dialogs.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QScreen>
#include <QTreeView>
#include <QVariant>
#include <algorithm>
#include "forms/native_paths.h"

namespace {

TOpenDialog::Chooser& CurrentChooser() {
  static TOpenDialog::Chooser chooser;
  return chooser;
}

std::optional<TOpenDialog::ChosenPath> ShowFileDialog(const TOpenDialog::Request& request);

// The properties where the name box's own choice is kept, as text and as bytes.
constexpr char kTypedFile[] = "photoPropertiesTypedFile";
constexpr char kTypedNativeFile[] = "photoPropertiesTypedNativeFile";

// Enter in the name box on the path of an existing regular file opens it. Qt 6.4's dialog can
// lose a whole path typed below a deep folder (its completer rewrites the box), so the text is
// judged here before Qt sees the key.
class TypedPathOpener : public QObject {
 public:
  TypedPathOpener(QFileDialog& dialog, QLineEdit& nameBox)
      : QObject(&dialog), dialog_(dialog), nameBox_(nameBox) {
    nameBox.installEventFilter(this);
    // While the completion list shows, the keys go to it and never reach the name box.
    if (QCompleter* completer = nameBox.completer()) {
      list_ = completer->popup();
      list_->installEventFilter(this);
    }
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if ((watched != &nameBox_ && watched != list_) || event->type() != QEvent::KeyPress) {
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
    // Resolved once: the bytes judged here are the ones that are opened.
    const TOpenDialog::ChosenPath typed =
        TOpenDialog::Resolve(QDir(dialog_.directory()).absoluteFilePath(text));
    if (!forms::IsRegularFile(typed.native)) {
      return false;  // a folder, a pattern or a new name: Qt's own handling
    }
    if (list_ != nullptr) {
      list_->hide();
    }
    dialog_.setProperty(kTypedFile, typed.text);
    dialog_.setProperty(kTypedNativeFile, QByteArray::fromStdString(typed.native));
    static_cast<QDialog&>(dialog_).done(QDialog::Accepted);  // past QFileDialog::accept()
    return true;
  }

 private:
  QFileDialog& dialog_;
  QLineEdit& nameBox_;
  QAbstractItemView* list_ = nullptr;
};

// The details view's size and date columns in the application's locale (Japanese), where Qt's
// model formats them in the system's (often C.UTF-8, so "21 Dec 2026"). Given by the model, so that
// what is painted and what a screen reader reads out are the same texts.
class LocalisedDetails : public QIdentityProxyModel {
 public:
  LocalisedDetails(QFileSystemModel& files, QObject* parent)
      : QIdentityProxyModel(parent), files_(files) {
    setSourceModel(&files);
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
      return TOpenDialog::DetailsText(files_, mapToSource(index));
    }
    return QIdentityProxyModel::data(index, role);
  }

 private:
  QFileSystemModel& files_;
};

// Columns wide enough for the widest file's whole name, size, type and date, and a dialog wide
// enough for them; a column grows further when a folder's texts need it.
void SizeForFiles(QFileDialog& dialog, QTreeView& details, QFileSystemModel& model,
                  const QString& widestName) {
  const QFontMetrics metrics(details.font());
  const QLocale locale;
  const QString widest[] = {
      widestName,
      locale.formattedDataSize(qint64{999} * 1024 * 1024 + 1),
      QFileIconProvider().type(QFileInfo(widestName)) + QStringLiteral("  "),
      locale.toString(QDateTime(QDate(2026, 12, 28), QTime(23, 58)), QLocale::ShortFormat),
  };
  constexpr int kPadding = 24;  // the cell's margins; the name column's icon comes on top
  const int icon = details.iconSize().width() > 0 ? details.iconSize().width() : 16;
  int total = 0;
  for (int column = 0; column < 4; ++column) {
    const int width =
        metrics.horizontalAdvance(widest[column]) + kPadding + (column == 0 ? icon : 0);
    details.header()->resizeSection(column, width);
    total += width;
  }
  // The side bar and the frame take the rest; the dialog stays within the screen.
  const int wanted = total + dialog.sizeHint().width() / 3 + 64;
  const QWidget& placed = dialog.parentWidget() != nullptr ? *dialog.parentWidget() : dialog;
  const QRect screen = placed.screen() != nullptr ? placed.screen()->availableGeometry() : QRect();
  QSize size(std::max(dialog.sizeHint().width(), wanted),
             std::max(dialog.sizeHint().height(), 440));
  if (screen.isValid()) {
    size = size.boundedTo(screen.size());
  }
  dialog.resize(size);
  QObject::connect(&model, &QFileSystemModel::directoryLoaded, &details, [&details] {
    for (int column = 0; column < 4; ++column) {
      const int needed = static_cast<QAbstractItemView&>(details).sizeHintForColumn(column);
      if (needed > details.header()->sectionSize(column)) {
        details.header()->resizeSection(column, needed);
      }
    }
  });
}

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
  return Request{InitialDir, ToNameFilters(Filter), FilterIndex, options_, WidestFileName};
}

bool TOpenDialog::Execute() {
  const Request request = MakeRequest();
  const Chooser& chooser = CurrentChooser();
  std::optional<ChosenPath> chosen;
  if (chooser) {
    if (const std::optional<QString> path = chooser(request); path && !path->isEmpty()) {
      chosen = Resolve(*path);
    }
  } else {
    chosen = ShowFileDialog(request);
  }
  if (!chosen) {
    return false;
  }
  FileName = std::move(chosen->text);
  NativeFileName = std::move(chosen->native);
  return true;
}

TOpenDialog::ChosenPath TOpenDialog::Resolve(const QString& path) {
  QString text = QFileInfo(path).absoluteFilePath();
  std::string native = forms::NativePathOfText(text);
  return {std::move(text), std::move(native)};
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
  auto* model = dialog->findChild<QFileSystemModel*>();
  auto* details = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
  if (model != nullptr && details != nullptr) {
    dialog->setProxyModel(new LocalisedDetails(*model, dialog.get()));
    SizeForFiles(*dialog, *details, *model, request.widestFileName);
  } else {
    qWarning("Qt's file dialog has no details view: its columns keep Qt's own form");
  }
  return dialog;
}

QString TOpenDialog::DetailsText(const QFileSystemModel& model, const QModelIndex& index) {
  constexpr int kSizeColumn = 1;
  constexpr int kDateColumn = 3;
  const QModelIndex file = index.siblingAtColumn(0);
  if (index.column() == kSizeColumn && !model.isDir(file)) {
    return QLocale().formattedDataSize(model.size(file));
  }
  if (index.column() == kDateColumn) {
    return QLocale().toString(model.lastModified(file), QLocale::ShortFormat);
  }
  return index.data().toString();
}

std::optional<TOpenDialog::ChosenPath> TOpenDialog::ChosenFile(const QFileDialog& dialog) {
  if (dialog.result() != QDialog::Accepted) {
    return std::nullopt;
  }
  if (const QVariant typed = dialog.property(kTypedFile); typed.isValid()) {
    return ChosenPath{typed.toString(),
                      dialog.property(kTypedNativeFile).toByteArray().toStdString()};
  }
  const QStringList selected = dialog.selectedFiles();
  if (selected.isEmpty() || selected.first().isEmpty()) {
    return std::nullopt;
  }
  return Resolve(selected.first());
}

namespace {

std::optional<TOpenDialog::ChosenPath> ShowFileDialog(const TOpenDialog::Request& request) {
  const std::unique_ptr<QFileDialog> dialog = TOpenDialog::MakeFileDialog(request);
  dialog->exec();
  return TOpenDialog::ChosenFile(*dialog);
}

}  // namespace
