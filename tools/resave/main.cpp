// SPDX-License-Identifier: GPL-2.0-or-later
// photo-properties-resave IN OUT [--make T] [--model T] [--date T] [--exposure T] [--remove]
//
// Runs the real open command and the real save (or remove) command of the main window offscreen
// on one file, for benchmarks and fault tests that need a whole process. IN is copied to OUT
// first and OUT is opened, so that the saved file is OUT (when OUT ends in ".jpg").
// Exit code 0 on success; otherwise 1 with the error box's text on stderr (2 for bad usage). A
// file that opens without its preview (a raw cut short) has that notice on stderr and is saved.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QFile>
#include <QFileInfo>
#include <QString>

#include "Messages.h"
#include "Unit1.h"
#include "forms/application.h"
#include "imaging/imaging.h"
#include "platform/code_page.h"
#include "platform/system_version.h"

namespace {

struct Arguments {
  QString in;
  QString out;
  std::optional<QString> fields[4];  // Make, Model, DateTimeOriginal, ExposureTime
  bool remove = false;
};

std::optional<Arguments> Parse(int argc, char** argv) {
  Arguments arguments;
  std::vector<QString> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    const char* const names[] = {"--make", "--model", "--date", "--exposure"};
    bool taken = false;
    for (int field = 0; field < 4; ++field) {
      if (option == names[field]) {
        if (++i >= argc)
          return std::nullopt;
        arguments.fields[field] = QString::fromLocal8Bit(argv[i]);
        taken = true;
      }
    }
    if (taken)
      continue;
    if (option == "--remove") {
      arguments.remove = true;
    } else if (option.starts_with("--")) {
      return std::nullopt;
    } else {
      positional.push_back(QFile::decodeName(argv[i]));
    }
  }
  if (positional.size() != 2)
    return std::nullopt;
  arguments.in = positional[0];
  arguments.out = positional[1];
  return arguments;
}

// Copies IN over OUT through a temporary file, so that OUT is never half a copy.
bool CopyInToOut(const QString& in, const QString& out, QString& error) {
  if (QFileInfo(in).canonicalFilePath() == QFileInfo(out).canonicalFilePath() &&
      QFileInfo::exists(out)) {
    return true;
  }
  const QString temporary = out + QStringLiteral(".resave-copy");
  QFile::remove(temporary);
  if (!QFile::copy(in, temporary)) {
    error = QStringLiteral("cannot copy %1 to %2").arg(in, out);
    return false;
  }
  if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(out).constData()) !=
      0) {
    QFile::remove(temporary);
    error = QStringLiteral("cannot replace %1").arg(out);
    return false;
  }
  return true;
}

// The words after the file's name in the notice that a file opened without its preview.
QString PreviewNoticeTail() {
  const QString notice =
      QString::fromUtf16(messages::kCannotShowPreview.data(),
                         static_cast<qsizetype>(messages::kCannotShowPreview.size()));
  return notice.section(QStringLiteral("%1"), 1);
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Arguments> arguments = Parse(argc, argv);
  if (!arguments) {
    std::fputs(
        "usage: photo-properties-resave IN OUT [--make T] [--model T] [--date T] [--exposure T] "
        "[--remove]\n",
        stderr);
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  platform::AdoptUserLocale();
  if (arguments->remove) {
    // The remove command works only below version 6.0.
    platform::OverrideSystemVersion(platform::SystemVersion{5, 1});
  }

  QString copyError;
  if (!CopyInToOut(arguments->in, arguments->out, copyError)) {
    std::fprintf(stderr, "%s\n", copyError.toLocal8Bit().constData());
    return 1;
  }

  const ImagingSession imaging;
  int status = 0;
  {
    TApplication application(argc, argv);
    Application->Initialize();
    QString shown;
    TApplication::SetErrorSink([&shown](const QString& message) { shown += message + u'\n'; });
    // No one is there to answer: another file is never replaced.
    TApplication::SetQuestionSink([&shown](const QString& question) {
      shown += question + u'\n';
      return false;
    });
    const QString opened = QFileInfo(arguments->out).absoluteFilePath();
    TOpenDialog::SetChooser([opened](const TOpenDialog::Request&) { return opened; });
    Application->CreateForm(Form1);

    Form1->Button1->click();
    // A file kept in its own format opens without a preview that cannot be decoded, and says so;
    // the save goes on, as the user's would.
    const QString previewNotice = PreviewNoticeTail();
    if (!shown.isEmpty() && Form1->WorkingCopy() != nullptr &&
        shown.section(u'\n', 0, 0).contains(previewNotice)) {
      std::fputs(shown.toLocal8Bit().constData(), stderr);
      shown.clear();
    }
    if (shown.isEmpty()) {
      TLabeledEdit* const fields[] = {Form1->LabeledEdit1, Form1->LabeledEdit2, Form1->LabeledEdit3,
                                      Form1->LabeledEdit4};
      for (int field = 0; field < 4; ++field) {
        if (arguments->fields[field])
          fields[field]->SetText(*arguments->fields[field]);
      }
      (arguments->remove ? Form1->Button3 : Form1->Button2)->click();
    }
    if (!shown.isEmpty()) {
      std::fputs(shown.toLocal8Bit().constData(), stderr);
      status = 1;
    }
  }
  return status;
}
