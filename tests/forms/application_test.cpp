// SPDX-License-Identifier: GPL-2.0-or-later
#include <stdexcept>

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "forms/application.h"
#include "forms/controls.h"
#include "forms/message_boxes.h"
#include "forms/texts.h"
#include "qtest_classes.h"

namespace {

// Records what reaches the error box instead of showing it.
struct ErrorRecorder {
  ErrorRecorder() {
    TApplication::SetErrorSink([this](const QString& message) { messages << message; });
  }
  // The sink holds the recorder's address, so an empty one has to take its place before the
  // recorder goes.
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
      // A failed QCOMPARE leaves only this lambda; clicks then stays 0 and the checks below fail
      // as well.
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
    // The second click throws nothing: clicks reaches 2 because the button still works after the
    // exception, and the message count stays at 1.
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(clicks, 2);
    QCOMPARE(errors.messages.size(), 1);
  }

  void theErrorBoxIsTheStandardOne() {
    const std::unique_ptr<QMessageBox> box = forms::MakeErrorBox("<b>x</b>.png");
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
    const std::unique_ptr<QMessageBox> box = forms::MakeChoiceBox("変更を保存しますか?", answers);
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

  // No is the default and the escape button: Enter or Escape never replaces a file.
  void theQuestionBoxDefaultsToNo() {
    const std::unique_ptr<QMessageBox> box = forms::MakeQuestionBox("a.jpg を置き換えますか?");
    QCOMPARE(box->icon(), QMessageBox::Question);
    QCOMPARE(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(box->windowTitle(), Application->Title());
    QCOMPARE(box->textFormat(), Qt::PlainText);
    QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
    QCOMPARE(box->escapeButton(), box->button(QMessageBox::No));
  }

  // The answer is the clicked button's place among the answers, whatever order the platform
  // shows them in; a box closed without one gives its escape answer.
  void aBoxAnswersWithTheButtonGiven_data() {
    QTest::addColumn<bool>("choice");
    QTest::addColumn<int>("clicked");  // -1: none
    QTest::addColumn<int>("expected");
    QTest::newRow("question, Yes") << false << 0 << 0;
    QTest::newRow("question, No") << false << 1 << 1;
    QTest::newRow("question, closed") << false << -1 << 1;
    QTest::newRow("choice, first") << true << 0 << 0;
    QTest::newRow("choice, middle") << true << 1 << 1;
    QTest::newRow("choice, last") << true << 2 << 2;
    QTest::newRow("choice, closed") << true << -1 << 2;
  }
  void aBoxAnswersWithTheButtonGiven() {
    QFETCH(bool, choice);
    QFETCH(int, clicked);
    QFETCH(int, expected);
    const QStringList answers{"保存", "保存しない", "キャンセル"};
    const std::unique_ptr<QMessageBox> box =
        choice ? forms::MakeChoiceBox("変更を保存しますか?", answers)
               : forms::MakeQuestionBox("a.jpg を置き換えますか?");
    if (clicked >= 0) {
      QAbstractButton* button = nullptr;
      if (choice) {
        for (QAbstractButton* each : box->buttons()) {
          button = each->text() == answers[clicked] ? each : button;
        }
      } else {
        button = box->button(clicked == 0 ? QMessageBox::Yes : QMessageBox::No);
      }
      QVERIFY(button != nullptr);
      button->click();
    }
    QCOMPARE(forms::AnswerOf(*box), expected);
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
    // CreateForm was handed the variable by reference and DestroyForms sets it to null, so the
    // variable has to live until DestroyForms has run.
    Application->DestroyForms();
    QCOMPARE(form, nullptr);
    QCOMPARE(Application->MainForm(), nullptr);
    QCOMPARE(ProbeForm::log, (QStringList{"create, 1 button", "destroy, 1 button", "deleted"}));
  }
};

PP_TEST_CLASS(TheApplication);

#include "application_test.moc"
