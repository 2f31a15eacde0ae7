// SPDX-License-Identifier: GPL-2.0-or-later
#include <algorithm>

#include <QApplication>
#include <QTest>

#include "Messages.h"
#include "Unit1.h"
#include "forms/application.h"
#include "platform/system_version.h"
#include "qtest_classes.h"

namespace {

// The main window as the program makes it, on a system of the given version.
class MainWindow {
 public:
  // The version is set before the form is made, because a form made earlier would have been built
  // for another version. CreateForm fills the global Form1, so only one MainWindow may exist at a
  // time.
  explicit MainWindow(platform::SystemVersion version = {6, 1}) {
    platform::OverrideSystemVersion(version);
    Application->CreateForm(Form1);
  }
  ~MainWindow() {
    // The form goes first, so it never lives on under a version other than the one it was made
    // with.
    Application->DestroyForms();
    platform::OverrideSystemVersion(std::nullopt);
  }
  TForm1* operator->() const { return Form1; }
};

}  // namespace

// Qt Test runs each private slot as a test of its own, and a slot ending in _data fills the table
// for the slot of the same name. As the class has Q_OBJECT in a .cpp file, the .moc file must be
// included after it.
class TheMainWindow : public QObject {
  Q_OBJECT

 private slots:
  void hasItsCaptionAndFrame() {
    MainWindow form;
    QCOMPARE(form->windowTitle(), QStringView(messages::kMainWindowCaption).toString());
    // The line above compares with the program's own constant; this one pins the constant's text,
    // including its two spaces after "GDI+".
    QCOMPARE(form->windowTitle(), QStringLiteral("GDI+  カメラと写真のプロパティ"));
    // QWidget::size leaves out the window frame, so this is the area for the controls.
    QCOMPARE(form->size(), QSize(304, 365));

    const Qt::WindowFlags flags = form->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    // Qt's defaults for no limit: the window may be resized freely, although it has no maximize
    // button.
    QCOMPARE(form->minimumSize(), QSize(0, 0));
    QCOMPARE(form->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));

    QCOMPARE(form->font().families().value(0), QStringLiteral("Tahoma"));
    QCOMPARE(form->font().pixelSize(), 11);
    // The field has the form's font, so one setting on the form reaches its controls.
    QCOMPARE(form->LabeledEdit2->font(), form->font());
    QVERIFY(form->autoFillBackground());
    QCOMPARE(form->palette().color(QPalette::Window), form->palette().color(QPalette::Button));
  }

  // The icon is compiled into the window library; a dropped resource would leave the window bare.
  void carriesTheApplicationIconInFiveSizes() {
    MainWindow form;
    // The order of the sizes is not promised, so they are sorted by width before the comparison.
    // The whole list is compared, so an extra size fails as well as a missing one.
    QList<QSize> sizes = form->windowIcon().availableSizes();
    std::sort(sizes.begin(), sizes.end(),
              [](const QSize& a, const QSize& b) { return a.width() < b.width(); });
    QCOMPARE(sizes, (QList<QSize>{{16, 16}, {24, 24}, {32, 32}, {48, 48}, {256, 256}}));
  }

  void startsEmpty() {
    MainWindow form;
    QVERIFY(form->ImageFilePath().empty());
    QVERIFY(form->WorkingCopy() == nullptr);
    QVERIFY(form->Image1->Picture().Empty());
    QCOMPARE(form->OpenDialog1->Options(),
             TOpenDialog::ofHideReadOnly | TOpenDialog::ofEnableSizing);
    // Empty until the open command first runs, which then picks the folder to start in.
    QVERIFY(form->OpenDialog1->InitialDir.isEmpty());
    QVERIFY(form->OpenDialog1->Filter.isEmpty());
  }

  // The name is the control's object name. The text is compared for buttons only; line edits must
  // start empty whatever the row says.
  void controlsStandAtTheirDesignPlaces_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::newRow("Image1") << "Image1" << QRect(7, 136, 289, 113) << QString();
    QTest::newRow("Button1") << "Button1" << QRect(8, 6, 75, 25) << "画像ファイル";
    QTest::newRow("Button2") << "Button2" << QRect(84, 6, 60, 25) << "上書保存";
    QTest::newRow("LabeledEdit1") << "LabeledEdit1" << QRect(94, 37, 167, 21) << QString();
    QTest::newRow("LabeledEdit2") << "LabeledEdit2" << QRect(94, 61, 167, 21) << QString();
    QTest::newRow("LabeledEdit3") << "LabeledEdit3" << QRect(94, 84, 167, 21) << QString();
    QTest::newRow("LabeledEdit4") << "LabeledEdit4" << QRect(94, 108, 167, 21) << QString();
    QTest::newRow("Button3") << "Button3" << QRect(145, 6, 140, 25) << "プロパティを削除して保存";
  }
  void controlsStandAtTheirDesignPlaces() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    MainWindow form;
    // Found by object name, so a control that lost its name fails here, even if it stands in the
    // right place.
    auto* control = form->findChild<QWidget*>(name);
    QVERIFY(control != nullptr);
    QCOMPARE(control->geometry(), geometry);
    // A control that is neither a button nor a line edit, such as the picture, has only its
    // geometry checked.
    if (auto* button = qobject_cast<QPushButton*>(control)) {
      QCOMPARE(button->text(), text);
      // In a dialog, Enter typed in a field presses the default button; with both flags off, no
      // button can take that part.
      QVERIFY(!button->isDefault() && !button->autoDefault());
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
      QCOMPARE(edit->text(), QString());
      QVERIFY(!edit->isReadOnly());
    }
    // Resizing the window moves and stretches nothing.
    form->resize(120, 90);
    QCOMPARE(control->geometry(), geometry);
  }

  // Three of the captions end in a space, which is part of the text and counts in the measured
  // width; the one for LabeledEdit3 has none.
  void labelsStandLeftOfTheirFields_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::newRow("LabeledEdit1") << "LabeledEdit1"
                                  << "装置の製造元 ";
    QTest::newRow("LabeledEdit2") << "LabeledEdit2"
                                  << "カメラのモデル ";
    QTest::newRow("LabeledEdit3") << "LabeledEdit3"
                                  << "写真の撮影日";
    QTest::newRow("LabeledEdit4") << "LabeledEdit4"
                                  << "露出時間 ";
  }
  void labelsStandLeftOfTheirFields() {
    QFETCH(QString, name);
    QFETCH(QString, caption);
    MainWindow form;
    auto* field = form->findChild<TLabeledEdit*>(name);
    QVERIFY(field != nullptr);
    const QLabel* label = field->EditLabel();
    QCOMPARE(label->text(), caption);
    // The label ends three pixels before its field. With the fields at x = 94 its right edge is at
    // 91, so a caption may be at most 91 pixels wide before its start leaves the window.
    QCOMPARE(label->x() + label->width(), field->x() - 3);
    // Centred on the field's height: for LabeledEdit1, 37 + (21 - 13) / 2 = 41.
    QCOMPARE(label->y(), field->y() + (field->height() - 13) / 2);
    QCOMPARE(label->height(), 13);
    QCOMPARE(label->width(), QFontMetrics(label->font()).horizontalAdvance(caption));
    QVERIFY(label->x() >= 0);  // the whole text fits in the window
  }

  // The button is enabled below major version 6 and disabled from 6 on. The 10.0 row makes sure
  // that versions are compared as numbers, since as text "10" would sort before "6".
  void versionGatesTheRemoveButton_data() {
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("6.0") << 6 << 0 << false;
    QTest::newRow("6.1") << 6 << 1 << false;
    QTest::newRow("6.2") << 6 << 2 << false;
    QTest::newRow("10.0") << 10 << 0 << false;
    QTest::newRow("5.1") << 5 << 1 << true;
    QTest::newRow("5.2") << 5 << 2 << true;
  }
  void versionGatesTheRemoveButton() {
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(bool, enabled);
    MainWindow form({major, minor});
    QCOMPARE(form->Button3->isEnabled(), enabled);
    // The version may touch the remove button alone; the other controls stay enabled in every row.
    for (QWidget* other : std::initializer_list<QWidget*>{form->Button1, form->Button2,
                                                          form->LabeledEdit1, form->LabeledEdit2,
                                                          form->LabeledEdit3, form->LabeledEdit4}) {
      QVERIFY(other->isEnabled());
    }
  }

  // Eight presses go once round and past the start. With the remove button enabled the round has
  // seven stops, so the eighth press lands on Button2 again; without it there are six, and the
  // last two presses repeat Button2 and LabeledEdit1.
  void tabMovesThroughTheControlsInOrder_data() {
    QTest::addColumn<int>("major");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("remove button enabled")
        << 5 << QStringList{"Button2",      "LabeledEdit1", "LabeledEdit2", "LabeledEdit3",
                            "LabeledEdit4", "Button3",      "Button1",      "Button2"};
    QTest::newRow("remove button disabled: passed over")
        << 6 << QStringList{"Button2",      "LabeledEdit1", "LabeledEdit2", "LabeledEdit3",
                            "LabeledEdit4", "Button1",      "Button2",      "LabeledEdit1"};
  }
  void tabMovesThroughTheControlsInOrder() {
    QFETCH(int, major);
    QFETCH(QStringList, order);
    MainWindow form({major, 0});
    form->Show();
    // Focus moves only in an active window, so the test waits for activation before it sets the
    // focus.
    QApplication::setActiveWindow(form.operator->());
    QVERIFY(QTest::qWaitForWindowActive(form.operator->()));
    // Button1 is where the walk starts, so it comes last in the round.
    form->Button1->setFocus();
    QStringList visited;
    for (qsizetype i = 0; i < order.size(); ++i) {
      // The focused widget is asked for anew at each press, because the key before has moved the
      // focus.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      visited << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(visited, order);
  }

  // Checks only that handlers are assigned; it calls none of them.
  void buttonsAreBoundToTheirHandlers() {
    MainWindow form;
    for (TButton* button : {form->Button1, form->Button2, form->Button3}) {
      QVERIFY2(bool(button->OnClick), qPrintable(button->objectName()));
    }
    QVERIFY(bool(form->OnCreate));
    QVERIFY(bool(form->OnDestroy));
  }

  void showsCentredOnThePrimaryScreen() {
    MainWindow form;
    form->Show();
    // The frame belongs to the window system and its size is known only once the window is on
    // screen, so frameGeometry is read after this wait.
    QVERIFY(QTest::qWaitForWindowExposed(form.operator->()));
    const QPoint centre = QGuiApplication::primaryScreen()->geometry().center();
    // QRect::center rounds to whole pixels, so a centred window may be off by one. The sum of both
    // distances may be 1 at most, which allows that in one direction only.
    QVERIFY2((form->frameGeometry().center() - centre).manhattanLength() <= 1,
             qPrintable(QStringLiteral("frame %1,%2")
                            .arg(form->frameGeometry().x())
                            .arg(form->frameGeometry().y())));
  }
};

PP_TEST_CLASS(TheMainWindow);

#include "window_test.moc"
