/*
 * Checks TOpenDialog without a user: how its filter string becomes Qt name filters, what Execute
 * does with a confirmed or cancelled choice, and which files the real dialog's model lists. The
 * Execute tests swap in a chooser that answers at once. That chooser is static state shared by
 * every dialog, so each test holds it in a ChooserScope.
 */
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QTemporaryDir>
#include <QTest>

#include "forms/dialogs.h"
#include "test_main.h"

namespace {

const QString kPictureFilter = QStringLiteral("画像ファイル|*.png;*.jpg;*.jpeg;*.bmp;*.gif");

// Restores the real dialog whatever a test did.
struct ChooserScope {
  explicit ChooserScope(TOpenDialog::Chooser chooser) {
    TOpenDialog::SetChooser(std::move(chooser));
  }
  // Runs even when a failed QVERIFY returns early. It sets an empty chooser, not the previous one,
  // so an inner scope would also end an outer one.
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
    QTest::newRow("two entries") << "A|*.a|B|*.b;*.c" << QStringList{"A (*.a)", "B (*.b *.c)"};
    QTest::newRow("empty") << "" << QStringList{};
    // Names and patterns alternate between the bars, so A is paired with the empty text and only B
    // has a pattern.
    QTest::newRow("a name without patterns is dropped") << "A||B|*.b" << QStringList{"B (*.b)"};
  }
  void turnsItsFilterIntoQtNameFilters() {
    QFETCH(QString, filter);
    QFETCH(QStringList, expected);
    QCOMPARE(TOpenDialog::ToNameFilters(filter), expected);
  }

  void confirmedChoiceSetsTheFullPath() {
    // Declared before the scope because the chooser writes to it by reference.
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
    QCOMPARE(seen.initialDir, QStringLiteral("/pictures"));
    // Shows only that the converted filter reaches the chooser; the data rows above pin down the
    // conversion itself.
    QCOMPARE(seen.nameFilters, TOpenDialog::ToNameFilters(kPictureFilter));
    QCOMPARE(seen.options, TOpenDialog::ofHideReadOnly | TOpenDialog::ofEnableSizing);
  }

  void cancelKeepsTheFileName() {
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
    for (const char* name : {"IMG_0001.JPG", "beach.png", "Scan.Bmp", "notes.txt", "old.GIF"}) {
      QFile file(folder.filePath(QString::fromLatin1(name)));
      QVERIFY(file.open(QIODevice::WriteOnly));
    }
    TOpenDialog::Request request;
    request.initialDir = folder.path();
    request.nameFilters = TOpenDialog::ToNameFilters(kPictureFilter);
    const std::unique_ptr<QFileDialog> dialog = TOpenDialog::MakeFileDialog(request);
    // The dialog's own model applies the name filters, so its rows can be read without showing the
    // dialog.
    auto* model = dialog->findChild<QFileSystemModel*>();
    QVERIFY(model != nullptr);

    const QModelIndex root = model->index(folder.path());
    const auto listed = [&] {
      QStringList names;
      for (int row = 0; row < model->rowCount(root); ++row) {
        names << model->index(row, 0, root).data().toString();
      }
      // Makes the result independent of the model's order. The sort is case-sensitive, which puts
      // Scan.Bmp before beach.png.
      names.sort();
      return names;
    };
    // The model reads the folder in the background, so the rows are listed afresh until they match
    // or 5 seconds pass.
    QTRY_COMPARE_WITH_TIMEOUT(
        listed(), (QStringList{"IMG_0001.JPG", "Scan.Bmp", "beach.png", "old.GIF"}), 5000);
  }
};

PP_TEST_CLASS(AnOpenDialog);

#include "open_dialog_test.moc"
