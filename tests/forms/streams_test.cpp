// SPDX-License-Identifier: GPL-2.0-or-later
#include <memory>
#include <string>

#include <QTest>

#include "forms/streams.h"
#include "qtest_classes.h"

namespace {

// Checks an in-memory byte stream, and the adapter that presents it as a platform::IStream.
// Contents() copies the whole buffer wherever the position stands, so bytes and position are
// compared separately. Writing, reading and seeking share one position, also when they go through
// the adapter.
QByteArray Contents(const TMemoryStream& stream) {
  return QByteArray(reinterpret_cast<const char*>(stream.Bytes().data()),
                    static_cast<qsizetype>(stream.Bytes().size()));
}

}  // namespace

class AMemoryStream : public QObject {
  Q_OBJECT

 private slots:
  void writesAtItsPosition_data() {
    QTest::addColumn<QByteArray>("initial");
    QTest::addColumn<qulonglong>("seek");
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("append") << QByteArray("ab") << 2ull << QByteArray("cd") << QByteArray("abcd");
    QTest::newRow("overwrite inside")
        << QByteArray("abcd") << 1ull << QByteArray("X") << QByteArray("aXcd");
    QTest::newRow("overwrite across the end")
        << QByteArray("abc") << 2ull << QByteArray("XYZ") << QByteArray("abXYZ");
    // Seek(4) on two bytes leaves offsets 2 and 3 to be filled with zeros, and c lands at offset
    // 4. The explicit length 5 is needed because QByteArray would otherwise stop at the first
    // zero.
    QTest::newRow("gap past the end reads as zeros")
        << QByteArray("ab") << 4ull << QByteArray("c") << QByteArray("ab\0\0c", 5);
  }
  void writesAtItsPosition() {
    QFETCH(QByteArray, initial);
    QFETCH(qulonglong, seek);
    QFETCH(QByteArray, written);
    QFETCH(QByteArray, expected);
    TMemoryStream stream;
    stream.Write(initial.constData(), static_cast<std::size_t>(initial.size()));
    stream.Seek(seek);
    stream.Write(written.constData(), static_cast<std::size_t>(written.size()));
    QCOMPARE(Contents(stream), expected);
    QCOMPARE(stream.Position(), seek + static_cast<qulonglong>(written.size()));
  }

  void readsNoMoreThanItHolds_data() {
    QTest::addColumn<qulonglong>("seek");
    QTest::addColumn<int>("asked");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("inside") << 1ull << 2 << QByteArray("bc");
    QTest::newRow("short at the end") << 2ull << 10 << QByteArray("cd");
    QTest::newRow("at the end") << 4ull << 3 << QByteArray();
    QTest::newRow("past the end") << 9ull << 3 << QByteArray();
  }
  void readsNoMoreThanItHolds() {
    QFETCH(qulonglong, seek);
    QFETCH(int, asked);
    QFETCH(QByteArray, expected);
    TMemoryStream stream;
    stream.Write("abcd", 4);
    stream.Seek(seek);
    std::string buffer(static_cast<std::size_t>(asked), '\0');
    const std::size_t read = stream.Read(buffer.data(), buffer.size());
    QCOMPARE(QByteArray(buffer.data(), static_cast<qsizetype>(read)), expected);
    // The position moves by the bytes delivered, not those asked for: 2 + 2 = 4 in the short row,
    // while past the end it stays at 9.
    QCOMPARE(stream.Position(), seek + (read == 0 ? 0 : static_cast<qulonglong>(read)));
  }

  // The imaging layer reads and writes the working copy through the view; the window keeps it.
  void aViewActsOnTheStreamAndNeverReleasesIt() {
    auto stream = std::make_unique<TMemoryStream>();
    {
      // With soReference the view must leave the stream alive when it goes at the end of this
      // block; the checks after it still use the stream.
      std::unique_ptr<platform::IStream> view =
          std::make_unique<TStreamAdapter>(*stream, soReference);
      view->Write("jpeg", 4);
      QCOMPARE(stream->Position(), 4u);
      view->Seek(1);
      char byte = 0;
      QCOMPARE(view->Read(&byte, 1), 1u);
      QCOMPARE(byte, 'p');
      // Cuts "jpeg" to "jp". Seek(1) and the one-byte read left the position at 2, which is
      // exactly the new end, so it stays there.
      view->SetSize(2);
    }
    QCOMPARE(Contents(*stream), QByteArray("jp"));
    QCOMPARE(stream->Position(), 2u);
  }
};

PP_TEST_CLASS(AMemoryStream);

#include "streams_test.moc"
