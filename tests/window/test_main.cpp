/*
 * Runs the test classes built by a shared list of factories, under one application object, and
 * exits with 1 on failures.
 */
#include "test_main.h"

#include <QTest>

#include "forms/application.h"

std::vector<std::function<std::unique_ptr<QObject>()>>& TestClasses() {
  // Built on first call, so even static initializers can fill it before main.
  static std::vector<std::function<std::unique_ptr<QObject>()>> classes;
  return classes;
}

int main(int argc, char** argv) {
  TApplication application(argc, argv);
  Application->Initialize();
  int failed = 0;
  for (const auto& make : TestClasses()) {
    const std::unique_ptr<QObject> tests = make();
    failed += QTest::qExec(tests.get(), argc, argv);
  }
  // Where exit statuses keep only 8 bits, a raw count of 256 would read as 0.
  return failed == 0 ? 0 : 1;
}
