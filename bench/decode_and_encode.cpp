// SPDX-License-Identifier: GPL-2.0-or-later
// photo-properties-decode-and-encode IN OUT: the naive program's open and save of one file as a
// whole process, the floor the resave driver's open and save is held against. It starts a GUI
// application offscreen as a viewer would, decodes IN fully, draws its preview and keeps a working
// copy at quality 75, then encodes that again and writes it to OUT with the same flushes.

#include <QGuiApplication>

#include <cstdio>
#include <exception>

#include "naive_path.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: photo-properties-decode-and-encode IN OUT\n", stderr);
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QGuiApplication application(argc, argv);
  try {
    const QByteArray source = bench::ReadAll(QFile::decodeName(argv[1]));
    if (source.isEmpty()) {
      std::fprintf(stderr, "cannot read %s\n", argv[1]);
      return 1;
    }
    bench::WriteAndFlush(QFile::decodeName(argv[2]),
                         bench::NaiveSaveBytes(bench::NaiveOpen(source)));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
