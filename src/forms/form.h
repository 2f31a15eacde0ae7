// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A window built from a form description, with the settings that a description may give it and
// its creation and destruction events.

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include <QPoint>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QWidget>

#include "forms/events.h"

class QDragEnterEvent;
class QDragMoveEvent;
class QCloseEvent;
class QDropEvent;
class QMimeData;

class TForm : public QWidget {
  Q_OBJECT

 public:
  enum TBorderStyle { bsSizeable };
  enum TBorderIcon { biSystemMenu = 1 << 0 };
  using TBorderIcons = int;
  enum TPosition { poDesigned, poMainFormCenter };
  enum TColor { clBtnFace };

  explicit TForm(QWidget* parent = nullptr);

  // Run by the application object: OnCreate once the description is loaded, OnDestroy at the start
  // of destruction while every control still exists.
  TNotifyEvent OnCreate;
  TNotifyEvent OnDestroy;

  QString Caption() const { return windowTitle(); }
  void SetCaption(const QString& caption) { setWindowTitle(caption); }

  // Settings of the form description; the setters are named as the description compiler calls
  // them. Only the values this program's window uses are supported.
  void setBorderStyle(TBorderStyle style);
  void setBorderIcons(TBorderIcons icons);
  void setPosition(TPosition position) { position_ = position; }
  void setColor(TColor color);
  // A negative height is the characters' pixel height, as at the design scale.
  void setFontHeight(int height);
  // The design scale: positions are Qt's logical pixels, which are 96 per inch at 100 %.
  void setPixelsPerInch(int pixelsPerInch);
  void setTextHeight(int textHeight);
  void setAutoScroll(bool autoScroll);
  void setOldCreateOrder(bool oldCreateOrder);

  // Shows the window; the first time, centred on the primary screen (frame included) when its
  // position asks for it.
  void Show();

  // Files dropped on the window: one local file whose name matches one of `patterns` ("*.png",
  // letter case not counting) goes to `handler`, through the application's guard, as the file
  // system's bytes. Anything else (several files, a folder, a remote address, text) is refused
  // while it is dragged.
  using TFileDropEvent = std::function<void(const std::string& path)>;
  void AcceptFileDrops(QStringList patterns, TFileDropEvent handler);

  // Asked before the window closes, inside the application's guard: false, or an exception, keeps
  // it open.
  using TCloseQueryEvent = std::function<bool()>;
  TCloseQueryEvent OnCloseQuery;

  // A short note over the window with its top left at `at`, moving no control, with `tip` as its
  // tooltip; screen readers are told it as an alert. It goes after `milliseconds`, or at the next
  // key or click, whichever comes first; a new note replaces it.
  void ShowNote(const QString& text, const QString& tip, QPoint at, int milliseconds);
  // The note showing, or empty.
  QString NoteText() const;

  void DoCreate() noexcept { DispatchEvent(OnCreate, this); }
  void DoDestroy() noexcept { DispatchEvent(OnDestroy, this); }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

  template <class Form>
  using TPublished = std::initializer_list<std::pair<const char*, void (Form::*)(TObject*)>>;

  // Binds the event names that the description gives (the form's OnCreate and OnDestroy, each
  // button's OnClick) to the form's published handlers. A name without a handler is a fault of
  // the description and stops the program.
  template <class Form>
  void BindEvents(Form* self, TPublished<Form> handlers) {
    BindEventNames([self, handlers](QStringView name) -> TNotifyEvent {
      for (const auto& [published, handler] : handlers) {
        if (name == QLatin1StringView(published)) {
          return [self, handler](TObject* sender) { (self->*handler)(sender); };
        }
      }
      return {};
    });
  }

 private:
  // Calls `resolve` only while it runs, so that BindEvents may hand it its initializer list.
  void BindEventNames(const std::function<TNotifyEvent(QStringView)>& resolve);

  // The one file a drag carries that the window takes, if it carries one.
  std::optional<std::string> DroppableFile(const QMimeData* data) const;

  class TNote;
  TNote* note_ = nullptr;
  QStringList dropPatterns_;
  TFileDropEvent onFileDrop_;
  TPosition position_ = poDesigned;
  bool shown_ = false;
};
