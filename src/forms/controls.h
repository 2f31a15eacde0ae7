// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The window's controls: push buttons, line edits with a label bound to them, and a picture.

#include <optional>

#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include "forms/events.h"

class TButton : public QPushButton {
  Q_OBJECT

 public:
  explicit TButton(QWidget* parent = nullptr);

  // The key sequence clicks the button while its window is active, wherever the focus is.
  void ClickOnKeys(const QKeySequence& keys);

  // The tooltip, shown also while the button is disabled (Qt shows tooltips of disabled widgets).
  void SetHint(const QString& hint) { setToolTip(hint); }

  TNotifyEvent OnClick;
};

// A line edit with its label. The label stands left of the field, its right edge LabelSpacing
// pixels from the field, vertically centred on it, as wide as its text in its own font. It follows
// the field when the field moves or resizes (for a hidden field Qt delivers those changes when it
// shows) and when the label's text or font changes.
class TLabeledEdit : public QLineEdit {
  Q_OBJECT

 public:
  enum TLabelPosition { lpLeft };

  // The label's height at the design scale: the window font's text height.
  static constexpr int kLabelHeight = 13;

  explicit TLabeledEdit(QWidget* parent = nullptr);

  QLabel* EditLabel() const { return label_; }
  void setEditLabelCaption(const QString& caption);

  TLabelPosition LabelPosition() const { return position_; }
  void setLabelPosition(TLabelPosition position);
  int LabelSpacing() const { return spacing_; }

  QString Text() const { return text(); }
  void SetText(const QString& text) { setText(text); }

  // Runs after every change of the text, typed or set.
  TNotifyEvent OnChange;

  // A hint that the text is not of the form the field expects: a warning frame, and `why` as the
  // tooltip and the screen reader's description. An empty `why` takes it away. It blocks nothing.
  void SetWarning(const QString& why);
  bool HasWarning() const { return !warning_.isEmpty(); }

 protected:
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void PlaceLabel();

  QLabel* label_;
  QString warning_;
  TLabelPosition position_ = lpLeft;
  int spacing_ = 3;
};

class TImage;

// What a TImage shows: nothing, or one bitmap.
class TPicture {
 public:
  bool Empty() const { return !bitmap_.has_value(); }
  // Holds no picture from now on; the control shows the window's colour.
  void Clear();
  void Assign(QImage bitmap);
  // Null while Empty().
  const QImage* Bitmap() const { return bitmap_ ? &*bitmap_ : nullptr; }

 private:
  friend class TImage;
  explicit TPicture(TImage& owner) : owner_(owner) {}

  TImage& owner_;
  std::optional<QImage> bitmap_;
};

// Shows its picture's bitmap at its top-left corner, unscaled; repainting never does more than
// that. Without a picture it paints nothing, so the window's colour shows.
class TImage : public QWidget {
  Q_OBJECT

 public:
  // A bitmap bigger than this is cut at its bottom: the picture cannot reach past QPainter's
  // coordinate range, and a very tall preview must not take the machine's memory.
  static constexpr int kMaxBitmapSide = 32767;
  static constexpr qsizetype kMaxBitmapBytes = qsizetype{128} << 20;

  explicit TImage(QWidget* parent = nullptr);

  TPicture& Picture() { return picture_; }
  const TPicture& Picture() const { return picture_; }

  // The surface to draw the picture on. Without a picture, makes a fresh white bitmap of the
  // control's size at the screen's device pixel ratio (cut to the limits above) and takes it as
  // its picture first.
  QImage& Canvas();

  // The bitmap Canvas makes for a control of `size`: white, at the screen's device pixel ratio,
  // cut to the limits above; null when it would have no pixels.
  QImage FreshBitmap(QSize size) const;

  void SetBounds(int left, int top, int width, int height) {
    setGeometry(left, top, width, height);
  }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  friend class TPicture;

  TPicture picture_;
};
