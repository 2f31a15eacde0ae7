// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The program's message boxes (errors, yes/no questions, choices), all made by one builder: the
// program's name as the title, plain text, a button for each answer.

#include <memory>
#include <utility>
#include <vector>

#include <QMessageBox>
#include <QString>
#include <QStringList>

namespace forms {

// One answer of a box: one of Qt's standard buttons, in Qt's translated text, or a text of the
// program's with the role that places it as the platform does.
struct TBoxAnswer {
  // Implicit, so that a list of answers may name Qt's buttons alone.
  TBoxAnswer(QMessageBox::StandardButton button) : standard(button) {}
  TBoxAnswer(QString text, QMessageBox::ButtonRole role) : text(std::move(text)), role(role) {}

  QMessageBox::StandardButton standard = QMessageBox::NoButton;
  QString text;
  QMessageBox::ButtonRole role = QMessageBox::InvalidRole;
};

// The title of every box: the program's name.
QString MessageBoxTitle();

// A box over the active window. `defaultAnswer` is the one Enter gives, `escapeAnswer` the one
// that Escape and the box's close button give; both index `answers`.
std::unique_ptr<QMessageBox> MakeMessageBox(QMessageBox::Icon icon, const QString& text,
                                            const std::vector<TBoxAnswer>& answers,
                                            qsizetype defaultAnswer, qsizetype escapeAnswer);

// The index of the answer that `box` was closed with; the escape answer's when it was closed
// without one (the program was asked to quit while it showed).
int AnswerOf(const QMessageBox& box);

// Shows `box` modally and tells which answer the user gave, as AnswerOf does.
int ShowMessageBox(QMessageBox& box);

// The error box: error icon, one OK button; its text can be selected, to copy a path or a reason.
std::unique_ptr<QMessageBox> MakeErrorBox(const QString& message);

// The yes/no question box: Yes (answer 0) and No in Qt's translated texts. No is the default
// button, so that Enter or Escape never replaces anything.
std::unique_ptr<QMessageBox> MakeQuestionBox(const QString& question);

// The box with a button for each of `answers` (at least two): the first is the default button,
// the last the one that Escape and the box's close button give.
std::unique_ptr<QMessageBox> MakeChoiceBox(const QString& question, const QStringList& answers);

}  // namespace forms
