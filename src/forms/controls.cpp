// SPDX-License-Identifier: GPL-2.0-or-later
#include "forms/controls.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <utility>

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QShortcut>

TButton::TButton(QWidget* parent) : QPushButton(parent) {
  connect(this, &QPushButton::clicked, this, [this] { DispatchEvent(OnClick, this); });
}

void TButton::ClickOnKeys(const QKeySequence& keys) {
  // The shortcut is the button's child and goes with it. It calls click(), which emits clicked
  // like the mouse does and does nothing while the button is disabled.
  auto* shortcut = new QShortcut(keys, this);
  shortcut->setContext(Qt::WindowShortcut);
  connect(shortcut, &QShortcut::activated, this, &QAbstractButton::click);
}

// The label is made a child of the field's parent, not of the field, because it stands outside the
// field's rectangle and would be clipped there. Qt therefore passes it none of the field's own
// moves, hiding or disabling; the event handlers below do.
TLabeledEdit::TLabeledEdit(QWidget* parent) : QLineEdit(parent), label_(new QLabel(parent)) {
  // A field takes text of any length; Qt's default limit of 32767 characters would silently cut
  // a longer property that the user never touched.
  setMaxLength(std::numeric_limits<int>::max());
  label_->setBuddy(this);
  label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  label_->installEventFilter(this);
  PlaceLabel();
  connect(this, &QLineEdit::textChanged, this, [this] { DispatchEvent(OnChange, this); });
}

void TLabeledEdit::SetWarning(const QString& why) {
  if (why == warning_) {
    return;
  }
  warning_ = why;
  // An amber frame reads as a warning on light and dark themes alike.
  setStyleSheet(why.isEmpty() ? QString()
                              : QStringLiteral("TLabeledEdit { border: 2px solid #d97a00; }"));
  setToolTip(why);
  setAccessibleDescription(why);
}

void TLabeledEdit::setEditLabelCaption(const QString& caption) {
  label_->setText(caption);
  PlaceLabel();
}

void TLabeledEdit::setLabelPosition(TLabelPosition position) {
  position_ = position;
  PlaceLabel();
}

// Works in the parent's coordinates, so field and label must share a parent. A field at (100, 10),
// 21 high, with a text 40 wide puts the label at x = 100 - 40 - 3 = 57, y = 10 + (21 - 13) / 2 =
// 14.
void TLabeledEdit::PlaceLabel() {
  const int width = QFontMetrics(label_->font()).horizontalAdvance(label_->text());
  const int top = y() + (height() - kLabelHeight) / 2;
  label_->setGeometry(x() - width - spacing_, top, width, kLabelHeight);
}

void TLabeledEdit::moveEvent(QMoveEvent* event) {
  QLineEdit::moveEvent(event);
  PlaceLabel();
}

void TLabeledEdit::resizeEvent(QResizeEvent* event) {
  QLineEdit::resizeEvent(event);
  PlaceLabel();
}

void TLabeledEdit::showEvent(QShowEvent* event) {
  QLineEdit::showEvent(event);
  label_->setVisible(true);
}

void TLabeledEdit::hideEvent(QHideEvent* event) {
  QLineEdit::hideEvent(event);
  // Only an explicit hide of the field hides the label; a hidden window hides both anyway.
  if (isHidden()) {
    label_->setVisible(false);
  }
}

void TLabeledEdit::changeEvent(QEvent* event) {
  QLineEdit::changeEvent(event);
  if (event->type() == QEvent::EnabledChange) {
    label_->setEnabled(isEnabled());
  } else if (event->type() == QEvent::ParentChange && label_->parentWidget() != parentWidget()) {
    label_->setParent(parentWidget());
    // setParent hides a widget, so the label's visibility is taken again from the field's,
    // relative to the parent, which may itself not be showing yet.
    label_->setVisible(isVisibleTo(parentWidget()));
    PlaceLabel();
  }
}

bool TLabeledEdit::eventFilter(QObject* watched, QEvent* event) {
  if (watched == label_ && event->type() == QEvent::FontChange) {
    PlaceLabel();
  }
  // The event is only observed: the label still gets it.
  return QLineEdit::eventFilter(watched, event);
}

void TPicture::Clear() {
  bitmap_.reset();
  owner_.update();
}

void TPicture::Assign(QImage bitmap) {
  bitmap_ = std::move(bitmap);
  owner_.update();
}

TImage::TImage(QWidget* parent) : QWidget(parent), picture_(*this) {}

QImage TImage::FreshBitmap(QSize size) const {
  const qreal ratio = devicePixelRatioF();
  // Rounded up so that a fraction of a device pixel is still covered: 101 at ratio 1.5 gives 152.
  const int deviceWidth =
      std::min(kMaxBitmapSide, static_cast<int>(std::ceil(size.width() * ratio)));
  int deviceHeight = std::min(kMaxBitmapSide, static_cast<int>(std::ceil(size.height() * ratio)));
  if (deviceWidth > 0) {
    const qsizetype rowBytes = qsizetype{deviceWidth} * 4;
    // RGB32 takes 4 bytes a pixel: at 2000 device pixels wide, 128 MiB hold 16777 rows. The check
    // above keeps the divisor from being zero.
    deviceHeight = static_cast<int>(std::min<qsizetype>(deviceHeight, kMaxBitmapBytes / rowBytes));
  }
  QImage bitmap;
  if (deviceWidth > 0 && deviceHeight > 0) {
    bitmap = QImage(deviceWidth, deviceHeight, QImage::Format_RGB32);
    // QImage reports a failed allocation as a null image; thrown here, it can't be mistaken for a
    // size without pixels.
    if (bitmap.isNull()) {
      throw std::bad_alloc();
    }
    bitmap.setDevicePixelRatio(ratio);
    bitmap.fill(Qt::white);
  }
  return bitmap;
}

QImage& TImage::Canvas() {
  if (picture_.Empty()) {
    picture_.Assign(FreshBitmap(size()));
  }
  // This only schedules the repaint, so what the caller draws before returning to the event loop
  // is in it. The reference lasts until the picture is cleared.
  update();
  return *picture_.bitmap_;
}

void TImage::paintEvent(QPaintEvent* /*event*/) {
  const QImage* bitmap = picture_.Bitmap();
  // A control without pixels gets a null image from Canvas, and the picture then no longer counts
  // as empty.
  if (bitmap == nullptr || bitmap->isNull()) {
    return;
  }
  QPainter painter(this);
  painter.drawImage(QPointF(0, 0), *bitmap);
}
