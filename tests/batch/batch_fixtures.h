// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What the batch tests read back and start from: a JPEG's compressed data, walked strictly, and a
// photo carrying every date the batch shifts.

#include <QByteArray>
#include <QString>

namespace support {

// The bytes from the first SOS marker to the end; empty when the segments do not lead to one.
QByteArray CompressedData(const QByteArray& jpeg);

// A small photo-like JPEG with all three dates, their XMP copies and IPTC copies.
QByteArray DatedJpeg(const QString& scratchFolder);

inline constexpr const char* kSamples[] = {"Canon_40D.jpg", "Fujifilm_FinePix_E500.jpg",
                                           "Nikon_D70.jpg", "Pentax_K10D.jpg"};

}  // namespace support
