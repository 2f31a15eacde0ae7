// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The guard that keeps any exception of a handler out of Qt's event loop: the handler ends, and
// its message goes to the error box. The application object holds the program's one guard; the
// forms and controls raise their events through it.

#include <exception>
#include <functional>
#include <utility>

#include <QString>

namespace forms {

class THandlerGuard {
 public:
  // Receives the message of every exception a handler let escape. The real one shows the error
  // box; tests replace it.
  using ErrorSink = std::function<void(const QString& message)>;

  // Becomes the current guard until it is destroyed.
  THandlerGuard() noexcept;
  ~THandlerGuard();
  THandlerGuard(const THandlerGuard&) = delete;
  THandlerGuard& operator=(const THandlerGuard&) = delete;

  // The guard of the living application object. Without one, `what` is a fault of the program's
  // start or end, and the program stops naming it.
  static THandlerGuard& Current(const char* what) noexcept;

  // Runs `step`. An exception that escapes it ends the step; its message goes to the error sink.
  template <class Step>
  void Run(Step&& step) noexcept {
    QString message;
    try {
      std::forward<Step>(step)();
      return;
    } catch (const std::exception& error) {
      message = MessageOf(error);
    } catch (...) {
      message = UnknownErrorMessage();
    }
    // Shown outside the catch: the box runs a nested loop and must not hold the exception.
    ShowError(message);
  }

  // Replaces the error box for tests; an empty sink restores the real one.
  static void SetErrorSink(ErrorSink sink);

 private:
  static void ShowError(const QString& message) noexcept;
  static QString MessageOf(const std::exception& error) noexcept;
  static QString UnknownErrorMessage() noexcept;
};

}  // namespace forms
