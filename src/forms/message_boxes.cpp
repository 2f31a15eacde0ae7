// SPDX-License-Identifier: GPL-2.0-or-later
#include "forms/message_boxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QVariant>

namespace forms {
namespace {

// The property that tells which answer a button is.
constexpr char kAnswerIndex[] = "photoPropertiesAnswerIndex";

}  // namespace

QString MessageBoxTitle() {
  return QCoreApplication::applicationName();
}

// Builds the box and marks each button with its index in `answers`, which AnswerOf reads back. The
// default and escape answers may be the same button. The caller owns the box, although the active
// window, if there is one, is also its Qt parent.
std::unique_ptr<QMessageBox> MakeMessageBox(QMessageBox::Icon icon, const QString& text,
                                            const std::vector<TBoxAnswer>& answers,
                                            qsizetype defaultAnswer, qsizetype escapeAnswer) {
  Q_ASSERT(defaultAnswer >= 0 && defaultAnswer < qsizetype(answers.size()));
  Q_ASSERT(escapeAnswer >= 0 && escapeAnswer < qsizetype(answers.size()));
  auto box = std::make_unique<QMessageBox>(icon, MessageBoxTitle(), text, QMessageBox::NoButton,
                                           QApplication::activeWindow());
  // Without this Qt guesses the format, and a message holding something like "<b>" could be shown
  // as markup instead of literally.
  box->setTextFormat(Qt::PlainText);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const TBoxAnswer& answer = answers[i];
    QPushButton* button = answer.standard != QMessageBox::NoButton
                              ? box->addButton(answer.standard)
                              : box->addButton(answer.text, answer.role);
    // The platform orders buttons by role, so a button's place on screen does not tell which
    // answer it is; the stored index does.
    button->setProperty(kAnswerIndex, static_cast<int>(i));
    if (qsizetype(i) == defaultAnswer) {
      box->setDefaultButton(button);
    }
    if (qsizetype(i) == escapeAnswer) {
      box->setEscapeButton(button);
    }
  }
  return box;
}

// Meaningful once the box has closed. With no clicked button it falls back to the escape button,
// so a question box closed that way gives 1, which is No.
int AnswerOf(const QMessageBox& box) {
  const QAbstractButton* button = box.clickedButton();
  if (button == nullptr) {
    button = box.escapeButton();
  }
  return button != nullptr ? button->property(kAnswerIndex).toInt() : 0;
}

int ShowMessageBox(QMessageBox& box) {
  box.exec();
  return AnswerOf(box);
}

std::unique_ptr<QMessageBox> MakeErrorBox(const QString& message) {
  auto box = MakeMessageBox(QMessageBox::Critical, message, {QMessageBox::Ok}, 0, 0);
  // This replaces the default interaction flags, adding selection by keyboard as well as by mouse.
  box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return box;
}

std::unique_ptr<QMessageBox> MakeQuestionBox(const QString& question) {
  return MakeMessageBox(QMessageBox::Question, question, {QMessageBox::Yes, QMessageBox::No}, 1, 1);
}

std::unique_ptr<QMessageBox> MakeChoiceBox(const QString& question, const QStringList& answers) {
  Q_ASSERT(answers.size() >= 2);
  std::vector<TBoxAnswer> buttons;
  for (qsizetype i = 0; i < answers.size(); ++i) {
    // The roles order the buttons as the platform does.
    const QMessageBox::ButtonRole role = i == 0                    ? QMessageBox::AcceptRole
                                         : i == answers.size() - 1 ? QMessageBox::RejectRole
                                                                   : QMessageBox::DestructiveRole;
    buttons.emplace_back(answers[i], role);
  }
  return MakeMessageBox(QMessageBox::Question, question, buttons, 0, answers.size() - 1);
}

}  // namespace forms
