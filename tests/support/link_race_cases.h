// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Another user who may write into a photo's folder swaps the photo with a link to a file of ours
// again and again while it is saved: one table of links for the window and the batch, each row
// naming the saves it holds for, run by each suite through a small adapter.

#include <QByteArray>
#include <QString>

#include <functional>

#include "file_keeping_cases.h"

namespace support {

// Our files the links point at.
struct RaceTargets {
  QString victim;        // a file of ours
  QString missing;       // a file we do not have
  QString privatePhoto;  // a photo only we may read
  QByteArray privateBytes;
};

enum class RaceResult { kChanged, kRefused, kNotTried };

struct SaveDuringSwaps {
  Saver saver;
  QString scratch;  // ours alone; the photos' folders go below
  QByteArray photo;
  std::function<void(const QString& photo)> open;  // before the swapping starts; may be empty
  // The `attempt`th save of the photo in `folder`; a refusal's reason is the adapter's to check.
  std::function<RaceResult(const QString& folder, int attempt)> save;
  // What the adapter checks after each attempt besides our files' bytes; may be empty.
  std::function<void(const QString& folder, const RaceTargets& targets, int attempt)> afterEach;
};

// Nothing but the photo's own name is ever written: our files stay as they were and the missing
// one is not made; both a change and a refusal happened, so the race was run, not avoided. Skips
// the test where no other user can be acted as.
void ExpectNothingWrittenThroughTheLink(const SaveDuringSwaps& save, int attempts);

}  // namespace support
