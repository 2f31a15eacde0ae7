// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// An encoded picture on its way to a stream or a file: a head of its own followed by the source's
// bytes from an offset to the end. A metadata rewrite of a JPEG makes a new head and hands on the
// compressed data as it was, shared with the picture rather than copied.

#include <QByteArray>
#include <QByteArrayView>
#include <array>
#include <utility>

namespace imaging::detail {

struct Encoded {
  QByteArray head;
  QByteArray source;       // shares the source's bytes
  qsizetype tailFrom = 0;  // the source's bytes from here on follow the head

  static Encoded Whole(QByteArray bytes) {
    Encoded encoded;
    encoded.head = std::move(bytes);
    return encoded;
  }

  QByteArrayView Tail() const { return QByteArrayView(source).sliced(tailFrom); }
  std::array<QByteArrayView, 2> Parts() const { return {QByteArrayView(head), Tail()}; }
};

}  // namespace imaging::detail
