// SPDX-License-Identifier: GPL-2.0-or-later
#include "qtest_classes.h"

#include <QMetaMethod>
#include <QTest>

#include <cstring>
#include <string_view>

#include "forms/application.h"
#include "fresh_home.h"

namespace support {

std::vector<std::function<std::unique_ptr<QObject>()>>& TestClasses() {
  static std::vector<std::function<std::unique_ptr<QObject>()>> classes;
  return classes;
}

}  // namespace support

namespace {

// QtTest's options that take the next argument as their value.
bool TakesValue(std::string_view option) {
  for (const char* known :
       {"-o", "-maxwarnings", "-eventdelay", "-keydelay", "-mousedelay", "-iterations", "-median",
        "-minimumvalue", "-minimumtotal", "-perfcounter", "-seed"}) {
    if (option == known) {
      return true;
    }
  }
  return false;
}

bool HasTestFunction(const QObject& tests, std::string_view argument) {
  // "function" or "function:data tag"
  const std::string name(argument.substr(0, argument.find(':')));
  return tests.metaObject()->indexOfMethod((name + "()").c_str()) >= 0;
}

}  // namespace

// Every class gets the options; a function named on the command line goes only to the class that
// has it, and a class none of whose functions is named does not run.
int main(int argc, char** argv) {
  const support::FreshHome home;
  TApplication application(argc, argv);
  Application->Initialize();
  std::vector<char*> options{argv[0]};
  std::vector<char*> functions;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-') {
      options.push_back(argv[i]);
      if (TakesValue(argv[i]) && i + 1 < argc) {
        options.push_back(argv[++i]);
      }
    } else {
      functions.push_back(argv[i]);
    }
  }
  int failed = 0;
  for (const auto& make : support::TestClasses()) {
    const std::unique_ptr<QObject> tests = make();
    std::vector<char*> arguments = options;
    for (char* function : functions) {
      if (HasTestFunction(*tests, function)) {
        arguments.push_back(function);
      }
    }
    if (!functions.empty() && arguments.size() == options.size()) {
      continue;
    }
    failed += QTest::qExec(tests.get(), static_cast<int>(arguments.size()), arguments.data());
  }
  return failed == 0 ? 0 : 1;
}
