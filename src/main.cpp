// Start-up and exit. The imaging session outlives the window, so the working copy is always
// released while imaging still runs.

#include "Unit1.h"
#include "forms/application.h"
#include "imaging/imaging.h"
#include "platform/code_page.h"

int main(int argc, char** argv) {
  platform::AdoptUserLocale();
  const ImagingSession imaging;
  {
    TApplication application(argc, argv);
    Application->Initialize();
    Application->MainFormOnTaskBar = true;
    Application->CreateForm(Form1);
    Application->Run();
  }  // the window goes first (FormDestroy), then Qt, while `imaging` still lives
  return 0;
}
