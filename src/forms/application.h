// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The application object: Qt's application with Japanese translations, the program's forms, the
// message loop, and the handler guard (forms/guard.h) that the forms' events run in.

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <QString>
#include <QStringList>

#include "forms/events.h"
#include "forms/form.h"
#include "forms/guard.h"

class QApplication;
class QSocketNotifier;
class QTranslator;

class TApplication {
 public:
  using ErrorSink = forms::THandlerGuard::ErrorSink;
  // Answers a yes/no question: true for Yes. The real one shows the question box; tests replace it.
  using QuestionSink = std::function<bool(const QString& question)>;
  // Picks one of `answers` for a question: its index. The real one shows the question box with a
  // button for each; tests replace it.
  using ChoiceSink = std::function<int(const QString& question, const QStringList& answers)>;

  // Makes this the program's `Application`. argc and argv must outlive it.
  TApplication(int& argc, char** argv);
  // Destroys the forms (each one's OnDestroy first), then Qt's application.
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // Makes Qt's application (or adopts one that exists), loads Qt's Japanese translation whatever
  // the locale, and takes the icon MAINICON from the program's resources.
  void Initialize();

  // The main window carries the program's taskbar entry. On Linux every top-level window has its
  // own entry, so nothing else needs to happen for it.
  bool MainFormOnTaskBar = false;

  // Makes a form, sets `reference` to it, runs its OnCreate; the first form is the main form.
  // The application owns the form from then on.
  template <class Form>
  void CreateForm(Form*& reference) {
    auto form = std::make_unique<Form>();
    Form** slot = &reference;
    forms_.push_back({form.get(), [slot] { *slot = nullptr; }});
    Form* made = form.release();
    reference = made;
    if (mainForm_ == nullptr) {
      mainForm_ = made;
    }
    static_cast<TForm*>(made)->DoCreate();
  }

  // From now on SIGTERM and SIGINT end the message loop once the command under way is done (a
  // dialog it shows is cancelled), and Run returns 128 + the signal's number; a second signal ends
  // the program at once. A signal the program was started with ignored stays ignored. After
  // Initialize.
  void QuitOnTerminationSignals();

  // Shows the main form and runs the message loop until it is closed; the program's exit code.
  int Run();

  TForm* MainForm() const { return mainForm_; }
  // The title of its boxes: the program's name.
  QString Title() const;

  // Runs `step` in the application's handler guard: an exception that escapes it ends the step,
  // and its message goes to the error sink.
  template <class Step>
  void Guard(Step&& step) noexcept {
    guard_.Run(std::forward<Step>(step));
  }

  // Replaces the error box for tests; an empty sink restores the real one.
  static void SetErrorSink(ErrorSink sink) { forms::THandlerGuard::SetErrorSink(std::move(sink)); }

  // Asks the user in the question box; true when they answered Yes. No is the default button,
  // so that Enter or Escape never replaces anything.
  bool Ask(const QString& question);
  // Replaces the question box for tests; an empty sink restores the real one.
  static void SetQuestionSink(QuestionSink sink);

  // Asks with a button for each of `answers` (at least two): the first is the default button, the
  // last the one that Escape and the box's close button give. The index of the answer.
  int Choose(const QString& question, const QStringList& answers);
  // Replaces the choice box for tests; an empty sink restores the real one.
  static void SetChoiceSink(ChoiceSink sink);

  // Destroys every form, the last made first. The destructor does it too.
  void DestroyForms() noexcept;

 private:
  struct OwnedForm {
    TForm* form;
    std::function<void()> clearReference;
  };

  // Made first and destroyed last: the forms' OnDestroy still runs inside it.
  forms::THandlerGuard guard_;
  int& argc_;
  char** argv_;
  std::unique_ptr<QApplication> qt_;
  std::vector<std::unique_ptr<QTranslator>> translators_;
  std::vector<OwnedForm> forms_;
  TForm* mainForm_ = nullptr;
  std::unique_ptr<QSocketNotifier> signalNotifier_;
};

// The program's one application object, while it lives.
extern TApplication* Application;
