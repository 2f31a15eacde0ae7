// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// One executable runs several QTest classes inside the program's own application object, so that
// handlers run through the same guard and error box as in the program. Test functions named on
// the command line run in the class that has them: `forms_tests
// opensAWholePathTypedIntoItsNameBox`.

#include <functional>
#include <memory>
#include <vector>

#include <QObject>

namespace support {

std::vector<std::function<std::unique_ptr<QObject>()>>& TestClasses();

}  // namespace support

#define PP_TEST_CLASS(Class)             \
  static const bool registered_##Class = \
      (support::TestClasses().push_back([] { return std::unique_ptr<QObject>(new Class); }), true)
