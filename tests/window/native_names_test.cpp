// SPDX-License-Identifier: GPL-2.0-or-later
// A file's name is the file system's bytes: a name in Latin-1, which is no UTF-8, opens by a drop
// and by the dialog, saves under its own name, and is shown with escapes.

#include <gtest/gtest.h>

#include <QFile>
#include <QUrl>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "exiv2_exif.h"
#include "files.h"
#include "main_window.h"
#include "pictures.h"

namespace {

using support::FieldsOf;
using support::MainWindow;

std::string Native(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

// Qt's listing passes over names that are no UTF-8, so the window's QTemporaryDir cannot remove
// these files: each test removes its own.
struct RemovedAtEnd {
  std::vector<std::string> paths;
  ~RemovedAtEnd() {
    for (const std::string& path : paths) {
      ::unlink(path.c_str());
    }
  }
};

bool ExistsNative(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0;
}

// The four fields of a file named in bytes, read through a copy under a plain name.
QStringList FieldsOfNative(const MainWindow& window, const std::string& path) {
  const QString copy = window.File("read-back.jpg");
  support::WriteFile(copy, support::ReadFile(path));
  return FieldsOf(copy);
}

QByteArray Photo(const char* model) {
  return support::WithExif(support::Encode(support::Pattern(40, 30), "jpeg", 90),
                           {{"Exif.Image.Model", 2, model}});
}

// How a file manager hands over such a name: its bytes percent-encoded.
QUrl UrlOf(const std::string& path) {
  return QUrl(QStringLiteral("file://") +
              QString::fromLatin1(QByteArray::fromStdString(path).toPercentEncoding("/")));
}

struct WayRow {
  const char* name;
  bool byDrop;  // else by the dialog, given the name as the window shows it
};

void PrintTo(const WayRow& row, std::ostream* out) {
  *out << row.name;
}

class ALatin1Name : public testing::TestWithParam<WayRow> {};

TEST_P(ALatin1Name, opensAndSavesUnderItsOwnBytes) {
  MainWindow window;
  const std::string folder = Native(window.Folder().path());
  const std::string jpeg = folder + "/caf\xE9.jpg";
  const std::string png = folder + "/sc\xE8ne.png";
  const RemovedAtEnd removed{{jpeg, png, folder + "/sc\xE8ne.jpg"}};
  support::WriteFile(jpeg, Photo("First"));
  support::WriteFile(png, support::Encode(support::Pattern(12, 9), "png"));

  const auto open = [&](const std::string& path) {
    if (GetParam().byDrop) {
      EXPECT_TRUE(window.Drop(*support::Urls({UrlOf(path)})));
    } else {
      const std::string name = path.substr(path.rfind('/') + 1);
      window.Open(window.Folder().path() + u'/' +
                  QString::fromLatin1(name == "caf\xE9.jpg" ? "caf\\xE9.jpg" : "sc\\xE8ne.png"));
    }
    ASSERT_EQ(window.TakeErrors(), QStringList());
    EXPECT_EQ(window->ImageFilePath(), path);
  };

  open(jpeg);
  EXPECT_EQ(window.Fields()[1], "First");
  window->LabeledEdit2->SetText("Edited");
  window.PressSave();
  EXPECT_EQ(window.TakeErrors(), QStringList());
  EXPECT_EQ(FieldsOfNative(window, jpeg)[1], "Edited");
  EXPECT_EQ(window->NoteText(), QStringLiteral("caf\\xE9.jpg に保存しました"));

  // A PNG is saved beside it, under its own bytes with ".jpg".
  open(png);
  window.PressSave();
  EXPECT_EQ(window.TakeErrors(), QStringList());
  EXPECT_TRUE(ExistsNative(folder + "/sc\xE8ne.jpg"));
  EXPECT_EQ(window->ImageFilePath(), folder + "/sc\xE8ne.jpg");
}

INSTANTIATE_TEST_SUITE_P(Ways, ALatin1Name,
                         testing::Values(WayRow{"byADrop", true}, WayRow{"byTheDialog", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AnUnopenableLatin1Name, isShownWithEscapes) {
  MainWindow window;
  const std::string bad = Native(window.Folder().path()) + "/not a photo \xE9.jpg";
  const RemovedAtEnd removed{{bad}};
  support::WriteFile(bad, "text");
  EXPECT_TRUE(window.Drop(*support::Urls({UrlOf(bad)})));
  const QStringList errors = window.TakeErrors();
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors[0].contains(QStringLiteral("not a photo \\xE9.jpg")))
      << errors[0].toStdString();
}

}  // namespace
