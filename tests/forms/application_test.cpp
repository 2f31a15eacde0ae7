// SPDX-License-Identifier: GPL-2.0-or-later
#include <stdexcept>

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "forms/application.h"
#include "forms/controls.h"
#include "forms/texts.h"
#include "qtest_classes.h"

namespace {

// Records what reaches the error box instead of showing it.
struct ErrorRecorder {
  ErrorRecorder() {
    TApplication::SetErrorSink([this](const QString& message) { messages << message; });
  }
  ~ErrorRecorder() { TApplication::SetErrorSink({}); }
  QStringList messages;
};

// A form whose events tell what they could see of the form.
class ProbeForm : public TForm {
 public:
  static inline QStringList log;

  ProbeForm() {
    button = new TButton(this);
    OnCreate = [this](TObject*) {
      log << QStringLiteral("create, %1 button").arg(findChildren<TButton*>().size());
    };
    OnDestroy = [this](TObject*) {
      log << QStringLiteral("destroy, %1 button").arg(findChildren<TButton*>().size());
    };
  }
  ~ProbeForm() override { log << QStringLiteral("deleted"); }

  TButton* button;
};

}  // namespace

class TheApplication : public QObject {
  Q_OBJECT

 private slots:
  void anExceptionOfAHandlerReachesTheErrorBoxOnly_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("expected");
    QTest::newRow("std::exception, UTF-8, markup shown as text")
        << 0 << QStringLiteral("<b>x</b>.png を開けません");
    QTest::newRow("anything else") << 1 << QStringView(forms::texts::kUnknownError).toString();
  }
  void anExceptionOfAHandlerReachesTheErrorBoxOnly() {
    QFETCH(int, kind);
    QFETCH(QString, expected);
    ErrorRecorder errors;
    TButton button;
    int clicks = 0;
    button.OnClick = [&](TObject* sender) {
      QCOMPARE(sender, &button);
      if (++clicks == 1) {
        if (kind == 0) {
          throw std::runtime_error("<b>x</b>.png を開けません");
        }
        throw 42;
      }
    };

    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(errors.messages, QStringList{expected});
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(clicks, 2);
    QCOMPARE(errors.messages.size(), 1);
  }

  void theErrorBoxIsTheStandardOne() {
    const std::unique_ptr<QMessageBox> box = Application->MakeErrorBox("<b>x</b>.png");
    QCOMPARE(box->icon(), QMessageBox::Critical);
    QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box->buttons().size(), 1);
    QCOMPARE(box->windowTitle(), Application->Title());
    QCOMPARE(box->textFormat(), Qt::PlainText);
    QCOMPARE(box->text(), QStringLiteral("<b>x</b>.png"));
  }

  // Enter gives the first answer; Escape and the box's close button give the last, whichever
  // button it is, so that a key never loses an edit the user meant to keep.
  void theChoiceBoxAnswersByItsButtons() {
    const QStringList answers{"保存", "保存しない", "キャンセル"};
    const std::unique_ptr<QMessageBox> box =
        Application->MakeChoiceBox("変更を保存しますか?", answers);
    QCOMPARE(box->icon(), QMessageBox::Question);
    QCOMPARE(box->windowTitle(), Application->Title());
    QCOMPARE(box->textFormat(), Qt::PlainText);
    QCOMPARE(box->buttons().size(), 3);
    QStringList texts;
    for (QAbstractButton* button : box->buttons()) {
      texts << button->text();
    }
    texts.sort();
    QStringList sorted = answers;
    sorted.sort();
    QCOMPARE(texts, sorted);
    QCOMPARE(box->defaultButton()->text(), answers.first());
    QCOMPARE(box->escapeButton()->text(), answers.last());
  }

  // Qt's translation is loaded whatever the locale: its buttons speak Japanese.
  void qtsOwnTextsAreJapanese() {
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Cancel);
    QCOMPARE(box.button(QMessageBox::Cancel)->text().remove(u'&'), QStringLiteral("キャンセル"));
  }

  // OnCreate sees the loaded controls, OnDestroy still sees them, and the reference goes last.
  void makesAndDestroysFormsInOrder() {
    ProbeForm::log.clear();
    ProbeForm* form = nullptr;
    Application->CreateForm(form);
    QVERIFY(form != nullptr);
    QCOMPARE(Application->MainForm(), form);
    Application->DestroyForms();
    QCOMPARE(form, nullptr);
    QCOMPARE(Application->MainForm(), nullptr);
    QCOMPARE(ProbeForm::log, (QStringList{"create, 1 button", "destroy, 1 button", "deleted"}));
  }
};

PP_TEST_CLASS(TheApplication);

#include "application_test.moc"
