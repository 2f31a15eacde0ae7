// SPDX-License-Identifier: GPL-2.0-or-later
#include "forms/form.h"

#include <cstdlib>

#include <QAccessible>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QPalette>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QVariant>

#include "forms/controls.h"
#include "forms/guard.h"
#include "forms/native_paths.h"
#include "platform/path_rules.h"

namespace {

// Gives a window its described settings, binds named handlers to its events, and runs its note,
// close query and file drops. BindEventNames reads each event's handler name from a dynamic
// property, so the description must have set those properties first. A property that was not set
// leaves its event empty, while a name that resolves to nothing ends the program. The close query
// and the drop handler run inside the application's guard, so an exception ends only that step.
// Setters for fixed design values accept the one value the window is built around and stop the
// program on another.
TNotifyEvent Resolve(const std::function<TNotifyEvent(QStringView)>& resolve, const QObject& owner,
                     const char* event) {
  const QVariant name = owner.property(event);
  if (!name.isValid()) {
    return {};
  }
  TNotifyEvent handler = resolve(name.toString());
  if (!handler) {
    qFatal("%s.%s names no published handler: %s", qPrintable(owner.objectName()), event,
           qPrintable(name.toString()));
  }
  return handler;
}

void Unsupported(const char* setting) {
  qFatal("The form description asks for a value of %s that this window does not support", setting);
}

}  // namespace

TForm::TForm(QWidget* parent) : QWidget(parent, Qt::Window) {}

void TForm::setBorderStyle(TBorderStyle /*style*/) {
  // bsSizeable, the only style, is what a Qt window has anyway.
}

void TForm::setBorderIcons(TBorderIcons icons) {
  // CustomizeWindowHint switches off the platform's default title-bar buttons, so only the hints
  // listed here appear. Without biSystemMenu the window has a title but no close button.
  Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if ((icons & biSystemMenu) != 0) {
    flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  }
  // Changing the flags of a visible window hides it, so this belongs before Show.
  setWindowFlags(flags);
}

void TForm::setColor(TColor /*color*/) {
  QPalette colours = palette();
  // The colour is taken from the palette's Button role rather than from a fixed value, so it
  // follows the desktop theme in force at the time of the call.
  colours.setColor(QPalette::Window, colours.color(QPalette::Button));
  setPalette(colours);
  setAutoFillBackground(true);
}

void TForm::setFontHeight(int height) {
  QFont own = font();
  // The sign is dropped because Qt wants a positive pixel size: a height of -12 gives 12 pixels.
  own.setPixelSize(std::abs(height));
  setFont(own);
}

void TForm::setPixelsPerInch(int pixelsPerInch) {
  if (pixelsPerInch != 96) {
    Unsupported("PixelsPerInch");
  }
}

void TForm::setTextHeight(int textHeight) {
  if (textHeight != TLabeledEdit::kLabelHeight) {
    Unsupported("TextHeight");
  }
}

void TForm::setAutoScroll(bool autoScroll) {
  if (autoScroll) {
    Unsupported("AutoScroll");
  }
}

void TForm::setOldCreateOrder(bool oldCreateOrder) {
  if (oldCreateOrder) {
    Unsupported("OldCreateOrder");
  }
}

void TForm::BindEventNames(const std::function<TNotifyEvent(QStringView)>& resolve) {
  OnCreate = Resolve(resolve, *this, "OnCreate");
  OnDestroy = Resolve(resolve, *this, "OnDestroy");
  // The search covers nested children too, so a button inside a panel is bound as well; the
  // buttons must already exist when this runs.
  for (TButton* button : findChildren<TButton*>()) {
    button->OnClick = Resolve(resolve, *button, "OnClick");
  }
}

void TForm::Show() {
  // Only the first call centres the window; later calls leave it where the user moved it.
  if (!shown_ && position_ == poMainFormCenter) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      // The native window, made hidden, knows the frame that the platform will put around it.
      create();
      QRect frame = frameGeometry();
      frame.moveCenter(screen->geometry().center());
      // move() places the frame's corner, not the client area's, so the frame rectangle is what
      // must be centred. A 400x300 frame on a 1920x1080 screen at the origin goes to (760, 390).
      move(frame.topLeft());
    }
  }
  shown_ = true;
  show();
}

// The note is a label of the form's own, raised over its controls; an application-wide filter
// sees the next key or click anywhere in the program.
class TForm::TNote : public QLabel {
 public:
  explicit TNote(TForm& form) : QLabel(&form) {
    setObjectName(QStringLiteral("note"));
    setAutoFillBackground(true);
    setFrameShape(QFrame::Box);
    setMargin(3);
    setBackgroundRole(QPalette::ToolTipBase);
    setForegroundRole(QPalette::ToolTipText);
    hide();
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &TNote::Dismiss);
  }

  void Show(const QString& text, const QString& tip, QPoint at, int milliseconds) {
    setText(text);
    setToolTip(tip);
    setAccessibleName(text);
    setAccessibleDescription(tip);
    adjustSize();
    move(at);
    raise();
    show();
    // Installing the same filter again does not double it, and starting a running timer restarts
    // it, so a new note can replace a visible one without Dismiss.
    QCoreApplication::instance()->installEventFilter(this);
    timer_.start(milliseconds);
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
  }

  // Reached from the timer and from the filter, whichever is first. Stopping both here keeps an
  // old timeout from cutting a later note short.
  void Dismiss() {
    timer_.stop();
    QCoreApplication::instance()->removeEventFilter(this);
    hide();
    clear();
  }

 protected:
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
        Dismiss();
        break;
      default:
        break;
    }
    return false;  // the key or click still does what it does
  }

 private:
  QTimer timer_;
};

void TForm::ShowNote(const QString& text, const QString& tip, QPoint at, int milliseconds) {
  if (note_ == nullptr) {
    // Made on first use and then reused; the form is its parent and deletes it.
    note_ = new TNote(*this);
  }
  note_->Show(text, tip, at, milliseconds);
}

QString TForm::NoteText() const {
  return note_ != nullptr && note_->isVisible() ? note_->text() : QString();
}

void TForm::closeEvent(QCloseEvent* event) {
  bool mayClose = true;
  if (OnCloseQuery) {
    // The guard swallows an exception before the assignment can happen, so starting from false is
    // what keeps the window open when the query throws.
    mayClose = false;
    forms::THandlerGuard::Current("The window closes").Run([&] { mayClose = OnCloseQuery(); });
  }
  if (mayClose) {
    QWidget::closeEvent(event);
  } else {
    event->ignore();
  }
}

void TForm::AcceptFileDrops(QStringList patterns, TFileDropEvent handler) {
  dropPatterns_ = std::move(patterns);
  onFileDrop_ = std::move(handler);
  // An empty handler switches dropping off again.
  setAcceptDrops(static_cast<bool>(onFileDrop_));
}

// Shared by the drag and drop events, so what is shown as acceptable and what is taken follow the
// same rule.
std::optional<std::string> TForm::DroppableFile(const QMimeData* data) const {
  if (!onFileDrop_ || data == nullptr || !data->hasUrls() || data->urls().size() != 1) {
    return std::nullopt;
  }
  std::optional<std::string> path = forms::NativePathOfUrl(data->urls().first());
  if (!path || path->empty() || path->front() != '/' || !forms::IsRegularFile(*path)) {
    return std::nullopt;
  }
  // The patterns look at the extension, which reads the same in any ASCII-based encoding.
  const std::string name = platform::NamePart(*path);
  // The decoded name serves only this match, which ignores case, so "*.png" takes "A.PNG"; the
  // caller gets the undecoded bytes. An empty pattern list matches nothing and refuses every file.
  if (!QDir::match(dropPatterns_, QFile::decodeName(QByteArray::fromStdString(name)))) {
    return std::nullopt;
  }
  return path;
}

void TForm::dragEnterEvent(QDragEnterEvent* event) {
  if (DroppableFile(event->mimeData())) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void TForm::dragMoveEvent(QDragMoveEvent* event) {
  if (DroppableFile(event->mimeData())) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void TForm::dropEvent(QDropEvent* event) {
  // Tested again because the file may have vanished or changed since the drag entered the window.
  const std::optional<std::string> file = DroppableFile(event->mimeData());
  if (!file) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  forms::THandlerGuard::Current("A file was dropped").Run([&] { onFileDrop_(*file); });
}
