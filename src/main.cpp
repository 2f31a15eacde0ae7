// SPDX-License-Identifier: GPL-2.0-or-later
// Start-up and exit. The imaging session outlives the window, so the working copy is always
// released while imaging still runs.

#include <QTimer>
#include <string>

#include "Unit1.h"
#include "forms/application.h"
#include "imaging/imaging.h"
#include "platform/code_page.h"
#include "platform/path_rules.h"

int main(int argc, char** argv) {
  platform::AdoptUserLocale();
  const ImagingSession imaging;
  int exitCode = 0;
  {
    TApplication application(argc, argv);
    Application->Initialize();
    // SIGTERM (a logout, a shutdown) and SIGINT (Ctrl+C in the terminal that started it) end the
    // program as closing its window does, after the command under way: never in a save.
    Application->QuitOnTerminationSignals();
    Application->MainFormOnTaskBar = true;
    Application->CreateForm(Form1);
    // A file named on the command line (a file manager's "Open with") is opened as a chosen one,
    // once the window shows; only the first counts.
    if (argc > 1 && argv[1][0] != '\0') {
      // The argument's own bytes: a name that is no UTF-8 would not survive Qt's text.
      const std::string path = platform::AbsoluteNativePath(argv[1]);
      QTimer::singleShot(0, Form1,
                         [path] { Application->Guard([&] { Form1->OpenChosenFile(path); }); });
    }
    exitCode = Application->Run();
  }  // the window goes first (FormDestroy), then Qt, while `imaging` still lives
  return exitCode;
}
