# SPDX-License-Identifier: GPL-2.0-or-later
# The HEIF decoder against libheif's own decode of the same bytes, which the test makes itself.
pkg_check_modules(LIBHEIF REQUIRED IMPORTED_TARGET libheif)
add_executable(heif_pixels_tests ${CMAKE_CURRENT_SOURCE_DIR}/heif_pixels_test.cpp)
target_link_libraries(heif_pixels_tests PRIVATE pp_imaging pp_test_support_lib
  pp_gtest_main_session PkgConfig::LIBHEIF)
target_compile_definitions(heif_pixels_tests PRIVATE PP_TEST_DATA="${PP_TEST_DATA}")
gtest_discover_tests(heif_pixels_tests
  PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen
  DISCOVERY_TIMEOUT 60
)
