// SPDX-License-Identifier: GPL-2.0-or-later
#include "forms/application.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QSocketNotifier>
#include <QTranslator>

#include "forms/message_boxes.h"

TApplication* Application = nullptr;

namespace {

TApplication::QuestionSink& CurrentQuestionSink() {
  static TApplication::QuestionSink sink;
  return sink;
}

TApplication::ChoiceSink& CurrentChoiceSink() {
  static TApplication::ChoiceSink sink;
  return sink;
}

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT};
// The handler tells the message loop through this pipe: nothing else may be done in a handler.
int signalPipe[2] = {-1, -1};
// The first signal that asked the loop to end, or 0.
int quitSignal = 0;

void OnTerminationSignal(int signal) {
  const int savedErrno = errno;
  // The next one takes the default action: a user who sends two does not want to wait.
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  for (const int each : kTerminationSignals) {
    ::sigaction(each, &byDefault, nullptr);
  }
  const auto number = static_cast<unsigned char>(signal);
  // Nothing can be reported from here; the pipe holds at most this byte, so it does not fill.
  const ssize_t written = ::write(signalPipe[1], &number, 1);
  static_cast<void>(written);
  errno = savedErrno;
}

void StopCatchingSignals() noexcept {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  for (const int signal : kTerminationSignals) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == OnTerminationSignal) {
      ::sigaction(signal, &byDefault, nullptr);
    }
  }
  for (int& end : signalPipe) {
    if (end >= 0) {
      ::close(end);
      end = -1;
    }
  }
}

}  // namespace

TApplication::TApplication(int& argc, char** argv) : argc_(argc), argv_(argv) {
  Application = this;
}

TApplication::~TApplication() {
  DestroyForms();
  // The handlers go before the pipe that they write to.
  StopCatchingSignals();
  signalNotifier_.reset();
  for (const auto& translator : translators_) {
    QCoreApplication::removeTranslator(translator.get());
  }
  translators_.clear();
  qt_.reset();
  Application = nullptr;
}

void TApplication::Initialize() {
  if (qApp == nullptr) {
    qt_ = std::make_unique<QApplication>(argc_, argv_);
  }
  // Qt's own texts (dialog buttons, the file dialog) in Japanese, like the program's, and the
  // formats Qt chooses (dates, sizes, type names) too, whatever the system's locale. The C
  // library's locale, which decides the code page, is left as the user's.
  QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  for (const char* catalog : {"qtbase_ja"}) {
    auto translator = std::make_unique<QTranslator>();
    if (translator->load(QString::fromLatin1(catalog), folder)) {
      QCoreApplication::installTranslator(translator.get());
      translators_.push_back(std::move(translator));
    } else {
      qWarning("Qt's Japanese translation %s was not found in %s", catalog, qPrintable(folder));
    }
  }
  QIcon icon;
  const QDir images(QStringLiteral(":/MAINICON"));
  for (const QString& name : images.entryList(QDir::Files)) {
    icon.addFile(images.filePath(name));
  }
  if (!icon.isNull()) {
    QApplication::setWindowIcon(icon);
  }
  QGuiApplication::setDesktopFileName(QCoreApplication::applicationName());
  // The program keeps no settings, but Qt's file dialog saves its history and layout through
  // QSettings whenever it closes. Its user files are put below /dev/null, which is never a folder,
  // so every such write fails quietly and nothing is created.
  for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
    QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
  }
}

void TApplication::QuitOnTerminationSignals() {
  if (signalNotifier_ != nullptr) {
    return;
  }
  quitSignal = 0;
  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    // The signals keep their default action: they end the program, as they always did.
    qWarning("SIGTERM and SIGINT cannot be caught: pipe2: %s", std::strerror(errno));
    return;
  }
  signalNotifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
  // Commands run on this thread, so this runs between them (a save under way has finished), or in
  // a dialog that one shows, which the exit then cancels.
  QObject::connect(signalNotifier_.get(), &QSocketNotifier::activated, [] {
    unsigned char number = 0;
    if (::read(signalPipe[0], &number, 1) == 1 && quitSignal == 0) {
      quitSignal = number;
      QCoreApplication::exit(128 + number);
    }
  });
  for (const int signal : kTerminationSignals) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0) {
      qWarning("signal %d keeps its action: sigaction: %s", signal, std::strerror(errno));
      continue;
    }
    if (current.sa_handler == SIG_IGN) {  // as a shell starts a background job's SIGINT
      continue;
    }
    struct sigaction caught {};
    caught.sa_handler = OnTerminationSignal;
    sigemptyset(&caught.sa_mask);
    for (const int each : kTerminationSignals) {
      sigaddset(&caught.sa_mask, each);
    }
    caught.sa_flags = SA_RESTART;
    if (::sigaction(signal, &caught, nullptr) != 0) {
      qWarning("signal %d keeps its action: sigaction: %s", signal, std::strerror(errno));
    }
  }
}

int TApplication::Run() {
  // A signal read in a dialog before the loop ran would be forgotten by exec: the loop is skipped.
  int exitCode = 0;
  if (quitSignal == 0) {
    if (mainForm_ != nullptr) {
      mainForm_->Show();
    }
    exitCode = QApplication::exec();
  }
  return quitSignal != 0 ? 128 + quitSignal : exitCode;
}

QString TApplication::Title() const {
  return forms::MessageBoxTitle();
}

bool TApplication::Ask(const QString& question) {
  if (const QuestionSink& sink = CurrentQuestionSink()) {
    return sink(question);
  }
  return forms::ShowMessageBox(*forms::MakeQuestionBox(question)) == 0;
}

void TApplication::SetQuestionSink(QuestionSink sink) {
  CurrentQuestionSink() = std::move(sink);
}

int TApplication::Choose(const QString& question, const QStringList& answers) {
  Q_ASSERT(answers.size() >= 2);
  if (const ChoiceSink& sink = CurrentChoiceSink()) {
    return sink(question, answers);
  }
  return forms::ShowMessageBox(*forms::MakeChoiceBox(question, answers));
}

void TApplication::SetChoiceSink(ChoiceSink sink) {
  CurrentChoiceSink() = std::move(sink);
}

void TApplication::DestroyForms() noexcept {
  while (!forms_.empty()) {
    OwnedForm owned = std::move(forms_.back());
    forms_.pop_back();
    owned.form->DoDestroy();
    if (owned.form == mainForm_) {
      mainForm_ = nullptr;
    }
    owned.clearReference();
    delete owned.form;
  }
}
