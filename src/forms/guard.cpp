// SPDX-License-Identifier: GPL-2.0-or-later
#include "forms/guard.h"

#include <new>

#include <QMessageBox>

#include "forms/events.h"
#include "forms/message_boxes.h"
#include "forms/texts.h"

namespace forms {
namespace {

THandlerGuard* current = nullptr;

THandlerGuard::ErrorSink& CurrentErrorSink() {
  static THandlerGuard::ErrorSink sink;
  return sink;
}

}  // namespace

THandlerGuard::THandlerGuard() noexcept {
  current = this;
}

THandlerGuard::~THandlerGuard() {
  if (current == this) {
    current = nullptr;
  }
}

THandlerGuard& THandlerGuard::Current(const char* what) noexcept {
  if (current == nullptr) {
    qFatal("%s without an application object", what);
  }
  return *current;
}

void THandlerGuard::SetErrorSink(ErrorSink sink) {
  CurrentErrorSink() = std::move(sink);
}

void THandlerGuard::ShowError(const QString& message) noexcept {
  try {
    if (const ErrorSink& sink = CurrentErrorSink()) {
      sink(message);
    } else {
      MakeErrorBox(message)->exec();
    }
  } catch (...) {
    // Nothing is left to tell the user with; the loop must go on all the same.
    qWarning("The error box failed: %s", qPrintable(message));
  }
}

QString THandlerGuard::MessageOf(const std::exception& error) noexcept {
  try {
    // The library's own text would be English and say nothing to the user.
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
      return QStringView(texts::kOutOfMemory).toString();
    }
    return QString::fromUtf8(error.what());
  } catch (...) {
    return {};
  }
}

QString THandlerGuard::UnknownErrorMessage() noexcept {
  try {
    return QStringView(texts::kUnknownError).toString();
  } catch (...) {
    return {};
  }
}

}  // namespace forms

void DispatchEvent(const TNotifyEvent& handler, TObject* sender) noexcept {
  if (!handler) {
    return;
  }
  forms::THandlerGuard::Current("An event was raised").Run([&] { handler(sender); });
}
