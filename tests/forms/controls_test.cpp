// SPDX-License-Identifier: GPL-2.0-or-later
#include <QFontMetrics>
#include <QTest>
#include <QWidget>

#include "forms/controls.h"
#include "qtest_classes.h"

// Checks two form controls inside real widgets: a text field that places its own caption label,
// and an image control that paints a bitmap it makes on demand. Both classes set geometry or
// contents through the control, then read back the label's rectangle or the bitmap's pixels. The
// data-driven tests take their rows from the slot of the same name ending in _data, which Qt Test
// runs first.
class ALabeledEdit : public QObject {
  Q_OBJECT

 private slots:
  // The label is placed by its field's geometry and its own text width, wherever the field goes.
  void labelStandsLeftOfItsFieldAndFollowsIt_data() {
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("field");
    QTest::newRow("design place") << QStringLiteral("装置の製造元 ") << QRect(94, 37, 167, 21);
    QTest::newRow("moved and taller") << QStringLiteral("露出時間 ") << QRect(150, 200, 100, 30);
    // (22 - 13) / 2 is 4 in integer division, so the label's top is expected at 10 + 4 = 14, with
    // 4 pixels above it and 5 below.
    QTest::newRow("odd height rounds the gap down") << QStringLiteral("x") << QRect(50, 10, 80, 22);
  }
  void labelStandsLeftOfItsFieldAndFollowsIt() {
    QFETCH(QString, caption);
    QFETCH(QRect, field);
    QWidget window;
    window.resize(400, 300);
    auto* edit = new TLabeledEdit(&window);
    edit->setGeometry(94, 37, 167, 21);
    edit->setEditLabelCaption(caption);
    window.show();  // Qt holds back move and resize events of hidden widgets until they show
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // In the first row this is the rectangle the field already has, so that row checks the placing
    // done before the window was shown.
    edit->setGeometry(field);

    const QLabel* label = edit->EditLabel();
    const int width = QFontMetrics(label->font()).horizontalAdvance(caption);
    QCOMPARE(label->parentWidget(), &window);
    QCOMPARE(label->text(), caption);
    QCOMPARE(label->geometry(),
             QRect(field.x() - 3 - width, field.y() + (field.height() - 13) / 2, width, 13));
  }

  void labelKeepsItsRightEdgeWhenItsFontChanges() {
    QWidget window;
    auto* edit = new TLabeledEdit(&window);
    edit->setGeometry(94, 37, 167, 21);
    edit->setEditLabelCaption(QStringLiteral("カメラのモデル "));
    QFont larger = edit->EditLabel()->font();
    larger.setPixelSize(20);
    edit->EditLabel()->setFont(larger);
    // QRect::right() is the last pixel inside, x + width - 1, hence the extra - 1: 94 - 3 - 1 =
    // 90. The window is never shown, so the label must have moved by the time setFont returns.
    QCOMPARE(edit->EditLabel()->geometry().right(), 94 - 3 - 1);
    QCOMPARE(edit->EditLabel()->width(),
             QFontMetrics(larger).horizontalAdvance(QStringLiteral("カメラのモデル ")));
  }
};

class AnImage : public QObject {
  Q_OBJECT

 private slots:
  // The bitmap has the screen's pixels (ctest runs this at scale factors 1 and 2), cut to the
  // limits in device pixels.
  void canvasIsAFreshWhiteBitmapOfTheControlsSize_data() {
    QTest::addColumn<QSize>("control");
    QTest::addColumn<QSize>("atScale1");
    QTest::addColumn<QSize>("atScale2");
    QTest::newRow("design size") << QSize(289, 113) << QSize(289, 113) << QSize(578, 226);
    QTest::newRow("very tall: cut at the side limit")
        << QSize(289, 289000) << QSize(289, 32767) << QSize(578, 32767);
    // The height is what the byte budget leaves for a row of 32767 pixels at 4 bytes each, rounded
    // down. Both ratios expect the same size, because the limits count device pixels.
    const QSize wide(32767, int(TImage::kMaxBitmapBytes / (32767 * 4)));
    QTest::newRow("very wide: cut at the memory budget") << QSize(40000, 5000) << wide << wide;
    QTest::newRow("no height: no pixels") << QSize(289, 0) << QSize(0, 0) << QSize(0, 0);
  }
  void canvasIsAFreshWhiteBitmapOfTheControlsSize() {
    QFETCH(QSize, control);
    QFETCH(QSize, atScale1);
    QFETCH(QSize, atScale2);
    TImage image;
    image.SetBounds(7, 136, control.width(), control.height());
    QVERIFY(image.Picture().Empty());
    const qreal ratio = image.devicePixelRatioF();
    QVERIFY(ratio == 1 || ratio == 2);
    const QSize bitmap = ratio == 1 ? atScale1 : atScale2;

    QImage& canvas = image.Canvas();
    // Canvas() makes the bitmap, Picture() alone does not. A control without height counts as
    // holding a picture too, though its canvas is 0 x 0.
    QVERIFY(!image.Picture().Empty());
    QCOMPARE(canvas.size(), bitmap);
    if (!bitmap.isEmpty()) {
      QCOMPARE(canvas.devicePixelRatio(), ratio);
      QCOMPARE(canvas.pixel(0, 0), qRgb(255, 255, 255));
      QCOMPARE(canvas.pixel(bitmap.width() - 1, bitmap.height() - 1), qRgb(255, 255, 255));
    }
  }

  // Once it holds a picture the canvas is that picture; only clearing it brings a fresh one.
  void canvasIsThePictureItHolds() {
    TImage image;
    image.SetBounds(0, 0, 10, 10);
    image.Canvas().fill(Qt::red);
    // Resizing must leave the held bitmap alone: it is still 10 x 10 and red below, and the new 20
    // x 30 counts only after Clear().
    image.SetBounds(0, 0, 20, 30);
    QCOMPARE(image.Canvas().deviceIndependentSize(), QSizeF(10, 10));
    QCOMPARE(image.Canvas().pixel(5, 5), QColor(Qt::red).rgb());

    image.Picture().Clear();
    QVERIFY(image.Picture().Empty());
    QCOMPARE(image.Canvas().deviceIndependentSize(), QSizeF(20, 30));
    QCOMPARE(image.Canvas().pixel(5, 5), qRgb(255, 255, 255));
  }

  // Empty, the control shows what lies behind it; holding a picture, it shows that bitmap.
  void paintsItsBitmapAndNothingElse() {
    QWidget window;
    window.resize(100, 100);
    QPalette colours = window.palette();
    colours.setColor(QPalette::Window, QColor(10, 200, 30));
    window.setPalette(colours);
    window.setAutoFillBackground(true);
    auto* image = new TImage(&window);
    image->SetBounds(10, 10, 50, 40);

    // (30, 30) lies inside the control, which covers 10 to 59 across and 10 to 49 down. grab()
    // renders the widgets anew, so filling the canvas needs no repaint request before the second
    // look.
    QCOMPARE(window.grab().toImage().pixel(30, 30), QColor(10, 200, 30).rgb());
    image->Canvas().fill(QColor(0, 0, 255));
    QCOMPARE(window.grab().toImage().pixel(30, 30), QColor(0, 0, 255).rgb());
  }
};

PP_TEST_CLASS(ALabeledEdit);
PP_TEST_CLASS(AnImage);

#include "controls_test.moc"
