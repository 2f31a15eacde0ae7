// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What every component's events have in common.

#include <functional>

#include <QObject>

using TObject = QObject;

// An event handler; it gets the component that raised the event.
using TNotifyEvent = std::function<void(TObject* Sender)>;

// Runs `handler` inside the application's handler guard (forms/guard.h, which defines this):
// whatever it throws ends the handler only, is shown in the error box and never reaches Qt's event
// loop.
void DispatchEvent(const TNotifyEvent& handler, TObject* sender) noexcept;
