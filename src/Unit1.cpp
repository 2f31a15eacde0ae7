#include "Unit1.h"

#include "Messages.h"
#include "platform/system_version.h"
#include "ui_Unit1.h"

TForm1* Form1 = nullptr;

TForm1::TForm1(QWidget* parent) : TForm(parent) {
  Ui::TForm1 description;
  description.setupUi(this);
  Button1 = description.Button1;
  OpenDialog1 = description.OpenDialog1;
  Button2 = description.Button2;
  Image1 = description.Image1;
  LabeledEdit1 = description.LabeledEdit1;
  LabeledEdit2 = description.LabeledEdit2;
  LabeledEdit3 = description.LabeledEdit3;
  LabeledEdit4 = description.LabeledEdit4;
  Button3 = description.Button3;
  BindEvents<TForm1>(this, {
                               {"FormCreate", &TForm1::FormCreate},
                               {"Button1Click", &TForm1::Button1Click},
                               {"Button2Click", &TForm1::Button2Click},
                               {"Button3Click", &TForm1::Button3Click},
                               {"FormDestroy", &TForm1::FormDestroy},
                           });
}

TForm1::~TForm1() = default;

void TForm1::FormCreate(TObject* /*Sender*/) {
  SetCaption(QStringView(messages::kMainWindowCaption).toString());
  FImageFilePath.clear();
  // The remove command works only on systems older than 6.0; any minor of 6 counts as 6.0 or later.
  const platform::SystemVersion version = platform::RecordedSystemVersion();
  if (version.major >= 6) {
    Button3->setEnabled(false);
  }
}

// The three commands come with their own steps; the buttons are wired to them already.
void TForm1::Button1Click(TObject* /*Sender*/) {}

void TForm1::Button2Click(TObject* /*Sender*/) {}

void TForm1::Button3Click(TObject* /*Sender*/) {}

void TForm1::FormDestroy(TObject* /*Sender*/) {
  // reset() makes FMemStream absent before it deletes the stream it held.
  FMemStream.reset();
}
