// SPDX-License-Identifier: GPL-2.0-or-later
#include <fcntl.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include "forms/dialogs.h"
#include "qtest_classes.h"

namespace {

// Tests a file-open dialog at two levels: Execute() with a chooser function supplied by the test,
// and the QFileDialog that MakeFileDialog builds from a Request. The chooser tests check what
// Execute() passes on and what it does with the answer, without opening a window. The others
// mostly lay out temporary folders, then work the dialog through its child widgets: file model,
// name box, completer and details view. Those fill in while the event loop runs, so the checks on
// them poll with a timeout or wait first.
const QString kPictureFilter = QStringLiteral("画像ファイル|*.png;*.jpg;*.jpeg;*.bmp;*.gif");

// Restores the real dialog whatever a test did.
struct ChooserScope {
  explicit ChooserScope(TOpenDialog::Chooser chooser) {
    TOpenDialog::SetChooser(std::move(chooser));
  }
  // SetChooser is static, so a chooser left in place would answer for later dialogs too. The
  // destructor also runs when a failed QVERIFY or QCOMPARE returns early from the test.
  ~ChooserScope() { TOpenDialog::SetChooser({}); }
};

}  // namespace

class AnOpenDialog : public QObject {
  Q_OBJECT

 private slots:
  void turnsItsFilterIntoQtNameFilters_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("the picture filter")
        << kPictureFilter << QStringList{"画像ファイル (*.png *.jpg *.jpeg *.bmp *.gif)"};
    // The string is read as pairs of name and patterns: A with *.a, then B with *.b;*.c, whose
    // semicolon becomes a space inside the brackets.
    QTest::newRow("two entries") << "A|*.a|B|*.b;*.c" << QStringList{"A (*.a)", "B (*.b *.c)"};
    QTest::newRow("empty") << "" << QStringList{};
    // Split at the bars this gives A, an empty string, B and *.b. The first pair yields nothing,
    // yet its empty half still counts, so B keeps its own patterns.
    QTest::newRow("a name without patterns is dropped") << "A||B|*.b" << QStringList{"B (*.b)"};
  }
  void turnsItsFilterIntoQtNameFilters() {
    QFETCH(QString, filter);
    QFETCH(QStringList, expected);
    QCOMPARE(TOpenDialog::ToNameFilters(filter), expected);
  }

  void confirmedChoiceSetsTheFullPath() {
    // The chooser writes to this by reference, so it is declared before the scope that holds the
    // chooser and outlives it.
    TOpenDialog::Request seen;
    ChooserScope scope([&seen](const TOpenDialog::Request& request) {
      seen = request;
      return std::optional<QString>(QStringLiteral("/pictures/2017/IMG_0001.JPG"));
    });
    TOpenDialog dialog;
    dialog.InitialDir = QStringLiteral("/pictures");
    dialog.Filter = kPictureFilter;
    dialog.setOptions(TOpenDialog::ofHideReadOnly | TOpenDialog::ofEnableSizing);

    QVERIFY(dialog.Execute());
    QCOMPARE(dialog.FileName, QStringLiteral("/pictures/2017/IMG_0001.JPG"));
    // The same path as bytes in a std::string; for this ASCII path both forms spell alike.
    QCOMPARE(dialog.NativeFileName, std::string("/pictures/2017/IMG_0001.JPG"));
    QCOMPARE(seen.initialDir, QStringLiteral("/pictures"));
    QCOMPARE(seen.nameFilters, TOpenDialog::ToNameFilters(kPictureFilter));
    QCOMPARE(seen.options, TOpenDialog::ofHideReadOnly | TOpenDialog::ofEnableSizing);
  }

  void cancelKeepsTheFileName() {
    // An optional without a value is how a chooser reports a cancel.
    ChooserScope scope([](const TOpenDialog::Request&) { return std::optional<QString>(); });
    TOpenDialog dialog;
    dialog.FileName = QStringLiteral("/earlier.png");
    QVERIFY(!dialog.Execute());
    QCOMPARE(dialog.FileName, QStringLiteral("/earlier.png"));
  }

  // Cameras write upper-case extensions; the dialog must list them under the lower-case filter.
  void listsPicturesWhateverTheirLetterCase() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // Four of the five names match the filter in some letter case; notes.txt shows that it still
    // keeps other files out.
    for (const char* name : {"IMG_0001.JPG", "beach.png", "Scan.Bmp", "notes.txt", "old.GIF"}) {
      QFile file(folder.filePath(QString::fromLatin1(name)));
      QVERIFY(file.open(QIODevice::WriteOnly));
    }
    TOpenDialog::Request request;
    request.initialDir = folder.path();
    request.nameFilters = TOpenDialog::ToNameFilters(kPictureFilter);
    const std::unique_ptr<QFileDialog> dialog = TOpenDialog::MakeFileDialog(request);
    auto* model = dialog->findChild<QFileSystemModel*>();
    QVERIFY(model != nullptr);

    const QModelIndex root = model->index(folder.path());
    // Looks at the model afresh on each call, because the polling comparison below repeats it
    // while QFileSystemModel reads the folder in the background.
    const auto listed = [&] {
      QStringList names;
      for (int row = 0; row < model->rowCount(root); ++row) {
        names << model->index(row, 0, root).data().toString();
      }
      // Makes the result independent of the model's order. Upper case sorts before lower case, so
      // Scan.Bmp comes before beach.png.
      names.sort();
      return names;
    };
    // The parentheses around the list keep its commas from being taken as separators of the
    // macro's arguments.
    QTRY_COMPARE_WITH_TIMEOUT(
        listed(), (QStringList{"IMG_0001.JPG", "Scan.Bmp", "beach.png", "old.GIF"}), 5000);
  }

  // Typed letter by letter, as a person does, into a dialog that starts three folders deep: Qt's
  // own dialog cleared such a name and stayed open however often Enter was pressed.
  // With the completion list showing, Enter goes to the list instead of the name box.
  void opensAWholePathTypedIntoItsNameBox_data() {
    QTest::addColumn<QString>("startIn");
    // An @ is replaced by the temporary root's path, which is only known once the test runs.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("listOpen");
    QTest::addColumn<QByteArray>("opens");  // below the root, as the file system's bytes
    QTest::newRow("deep folder, whole path")
        << "p/q/r"
        << "@/p/q/r/b.jpg" << false << QByteArray("p/q/r/b.jpg");
    QTest::newRow("deep folder, another folder's file")
        << "p/q/r"
        << "@/p/s/c.jpg" << false << QByteArray("p/s/c.jpg");
    QTest::newRow("top folder, whole path")
        << ""
        << "@/p/q/r/b.jpg" << false << QByteArray("p/q/r/b.jpg");
    QTest::newRow("deep folder, name only") << "p/q/r"
                                            << "b.jpg" << false << QByteArray("p/q/r/b.jpg");
    // Qt lists no such name, so the name box is the only way to it.
    QTest::newRow("deep folder, a name that is no UTF-8, as it is shown")
        << "p/q/r"
        << "caf\\xE9.jpg" << false << QByteArray("p/q/r/caf\xE9.jpg");
    QTest::newRow("deep folder, whole path, list open")
        << "p/q/r"
        << "@/p/q/r/b.jpg" << true << QByteArray("p/q/r/b.jpg");
    QTest::newRow("top folder, whole path, list open")
        << ""
        << "@/p/q/r/b.jpg" << true << QByteArray("p/q/r/b.jpg");
    QTest::newRow("deep folder, name only, list open")
        << "p/q/r"
        << "b.jpg" << true << QByteArray("p/q/r/b.jpg");
  }
  void opensAWholePathTypedIntoItsNameBox() {
    QFETCH(QString, startIn);
    QFETCH(QString, typed);
    QFETCH(bool, listOpen);
    QFETCH(QByteArray, opens);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(QDir(root.path()).mkpath("p/q/r") && QDir(root.path()).mkpath("p/s"));
    const QByteArray rootBytes = QFile::encodeName(root.path()) + '/';
    // Qt's listing passes over a name that is no UTF-8, so the folder's removal would leave it.
    const QByteArray notUtf8 = rootBytes + "p/q/r/caf\xE9.jpg";
    // A guard rather than an owner: its deleter unlinks the file and frees no memory, as the bytes
    // belong to notUtf8. Being declared after root and notUtf8, it is destroyed before them, while
    // the path is still valid and before QTemporaryDir removes the folder. If the test stops
    // before the file exists, unlink just fails and the result is ignored.
    const std::unique_ptr<const char, void (*)(const char*)> removed(
        notUtf8.constData(), [](const char* path) { ::unlink(path); });
    for (const QByteArray& path :
         {rootBytes + "p/q/r/a.jpg", rootBytes + "p/q/r/b.jpg", rootBytes + "p/s/c.jpg", notUtf8}) {
      // Takes the name as raw bytes, so the lone E9 reaches the file system unchanged. O_EXCL
      // makes the call fail if the file is already there.
      const int file = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      QVERIFY(file >= 0);
      ::close(file);
    }
    typed.replace(u'@', root.path());
    // A typed path that starts with a slash stands by itself; a bare name is taken below the start
    // folder, so b.jpg typed in p/q/r means p/q/r/b.jpg under the root. For the name that is no
    // UTF-8 this keeps the escaped spelling as typed, while the byte comparison at the end expects
    // the real E9.
    const QString wanted =
        QFileInfo(typed.startsWith(u'/') ? typed : root.filePath(startIn + u'/' + typed))
            .absoluteFilePath();

    TOpenDialog::Request request;
    request.initialDir = root.filePath(startIn);
    request.nameFilters = TOpenDialog::ToNameFilters(kPictureFilter);
    const std::unique_ptr<QFileDialog> dialog = TOpenDialog::MakeFileDialog(request);
    // open() returns at once, so the test can go on typing; exec() would block here until the
    // dialog closed.
    dialog->open();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    // The object name Qt's own widget dialog gives its name box. A native platform dialog would
    // have no such child, and the check below would fail.
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(name != nullptr);
    name->setFocus();
    QTest::keyClicks(name, typed, Qt::NoModifier, 5);
    QTest::qWait(300);  // the completer looks the folders up as they are typed
    QCompleter* completer = name->completer();
    QVERIFY(completer != nullptr);
    // While the list shows, the keys are sent to the popup, since that is where a person's keys
    // would go.
    if (listOpen) {
      QTRY_VERIFY_WITH_TIMEOUT(completer->popup()->isVisible(), 3000);
      QTest::keyClick(completer->popup(), Qt::Key_Down);  // the typed name's row, highlighted
      QTest::keyClick(completer->popup(), Qt::Key_Return);
    } else {
      // The list may have opened by itself during the typing. Escape closes it, so that Return
      // acts on the name box.
      if (completer->popup()->isVisible()) {
        QTest::keyClick(completer->popup(), Qt::Key_Escape);
      }
      QTest::keyClick(name, Qt::Key_Return);
    }
    // The result is 0, the same as Rejected, until the dialog is accepted, so one that stays open
    // fails here after two seconds.
    QTRY_COMPARE_WITH_TIMEOUT(dialog->result(), int(QDialog::Accepted), 2000);
    const std::optional<TOpenDialog::ChosenPath> chosen = TOpenDialog::ChosenFile(*dialog);
    QVERIFY(chosen.has_value());
    QCOMPARE(chosen->text, wanted);
    QCOMPARE(QByteArray::fromStdString(chosen->native), rootBytes + opens);
  }

  // Under C.UTF-8 (ctest sets it), Qt's model would say "21 Dec 2026" and "JPEG image".
  void showsJapaneseDetailsThatAreNotCut() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    for (const char* name : {"IMG_20240517_143210.jpg", "DSC_0002.png"}) {
      QFile file(folder.filePath(QString::fromLatin1(name)));
      QVERIFY(file.open(QIODevice::WriteOnly));
      // 8388608 - 204800 = 8183808 bytes, about 7.8 MiB, so the size column is measured with more
      // than an empty file's size.
      QVERIFY(file.write(QByteArray(8 * 1024 * 1024 - 200 * 1024, 'x')) > 0);
    }
    TOpenDialog::Request request;
    request.initialDir = folder.path();
    request.nameFilters = TOpenDialog::ToNameFilters(kPictureFilter);
    request.widestFileName = QStringLiteral("IMG_20240517_143210.jpeg");  // as the window asks
    const std::unique_ptr<QFileDialog> dialog = TOpenDialog::MakeFileDialog(request);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    auto* model = dialog->findChild<QFileSystemModel*>();
    auto* details = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    QVERIFY(model != nullptr && details != nullptr);
    details->setVisible(true);  // the details view, whichever view Qt opened with
    const QModelIndex root = model->index(folder.path());
    QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(root), 2, 5000);
    QTest::qWait(200);  // the sizes and types arrive after the names

    const QRegularExpression latin(
        QStringLiteral("Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec|image"),
        QRegularExpression::CaseInsensitiveOption);
    for (int row = 0; row < 2; ++row) {
      for (int column = 0; column < 4; ++column) {
        const QModelIndex cell = model->index(row, column, root);
        const QString text = TOpenDialog::DetailsText(*model, cell);
        // Names the cell in a failure message. It is a variable because the pointer given to
        // QVERIFY2 must stay valid during the check.
        const QByteArray where = text.toUtf8() + " in column " + QByteArray::number(column);
        QVERIFY2(!text.isEmpty(), where.constData());
        // Columns 2 and 3 are QFileSystemModel's type and modification date, where an English type
        // or month name could turn up.
        if (column >= 2) {
          QVERIFY2(!latin.match(text).hasMatch(), where.constData());
        }
        // What the cell needs, by the view's own delegate, against what the column gives it.
        QStyleOptionViewItem option;
        option.initFrom(details);
        option.features |= QStyleOptionViewItem::HasDisplay;
        const int needed = details->itemDelegate()->sizeHint(option, cell).width();
        QVERIFY2(needed <= details->header()->sectionSize(column), where.constData());
        // On a screen too small for it, the dialog takes the whole screen and scrolls.
        if (dialog->width() < dialog->screen()->availableGeometry().width()) {
          // sectionViewportPosition already allows for horizontal scrolling, so the sum is the
          // column's right edge as seen, and it must lie within the viewport.
          QVERIFY2(details->header()->sectionViewportPosition(column) +
                           details->header()->sectionSize(column) <=
                       details->viewport()->width(),
                   where.constData());
        }
      }
    }
  }

  // A screen reader reads the cells through the view's accessible table: the same Japanese texts
  // that are painted, not the model's English ones.
  void tellsScreenReadersTheJapaneseDetails() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QFile file(folder.filePath(QStringLiteral("IMG_0001.jpg")));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray(3000, 'x')) > 0);
    // Writes out QFile's buffer. Without it the 3000 bytes might not be on disk yet, and the model
    // could list an empty file.
    file.close();
    TOpenDialog::Request request;
    request.initialDir = folder.path();
    request.nameFilters = TOpenDialog::ToNameFilters(kPictureFilter);
    const std::unique_ptr<QFileDialog> dialog = TOpenDialog::MakeFileDialog(request);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    auto* details = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    QVERIFY(details != nullptr);
    details->setVisible(true);
    QTRY_COMPARE_WITH_TIMEOUT(details->model()->rowCount(details->rootIndex()), 1, 5000);
    QTest::qWait(200);  // the sizes and types arrive after the names
    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(details);
    QVERIFY(view != nullptr && view->tableInterface() != nullptr);
    const QRegularExpression latin(
        QStringLiteral("Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec|image|bytes"),
        QRegularExpression::CaseInsensitiveOption);
    // Starts after the file name, which is in Latin letters anyway. The size column is included
    // here, hence "bytes" in the pattern.
    for (int column = 1; column < 4; ++column) {
      QAccessibleInterface* cell = view->tableInterface()->cellAt(0, column);
      QVERIFY(cell != nullptr);
      const QString heard = cell->text(QAccessible::Name);
      // Read through the view's own model, so that the comparison is with what the view displays.
      const QString painted =
          details->model()->index(0, column, details->rootIndex()).data().toString();
      QCOMPARE(heard, painted);
      QVERIFY2(!heard.isEmpty() && !latin.match(heard).hasMatch(), heard.toUtf8().constData());
    }
  }

  void opensCentredOnItsParent() {
    QWidget parent;
    parent.resize(304, 365);
    // Where the dialog fits on the screen on every side, so that nothing moves it.
    const QRect screen = parent.screen()->availableGeometry();
    // Half of 304 x 365, rounded down, which puts the parent's centre on the screen's.
    parent.move(screen.center() - QPoint(152, 182));
    parent.show();
    // The Request below names no parent, yet the dialog must come out with this window as its
    // parent, so the window is made the active one first.
    parent.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&parent));
    // Declared after the parent and so deleted first, which takes it off the parent's list of
    // children. In the other order the parent would delete it and the unique_ptr would do so
    // again.
    const std::unique_ptr<QFileDialog> dialog = TOpenDialog::MakeFileDialog({});
    QCOMPARE(dialog->parentWidget(), &parent);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    const QPoint offset = dialog->frameGeometry().center() - parent.frameGeometry().center();
    // Comes before the offset check, so that a dialog too large for the screen is reported as that
    // and not as off centre.
    QVERIFY2(dialog->width() <= screen.width() && dialog->height() <= screen.height(),
             "the dialog is larger than the screen");
    // manhattanLength() is |x| + |y|, so the limit covers both directions together: 25 across and
    // 20 down make 45 and fail.
    QVERIFY2(offset.manhattanLength() <= 40,
             qPrintable(QStringLiteral("%1, %2").arg(offset.x()).arg(offset.y())));
  }
};

PP_TEST_CLASS(AnOpenDialog);

#include "open_dialog_test.moc"
