# SPDX-License-Identifier: GPL-2.0-or-later
# The TIFF, raw and WebP decoders of imaging/pixels, each against its library's own decode:
# Qt's TIFF reader, LibRaw's half-size development, libwebp's whole decode.
add_executable(raw_pixels_tests
  raw_pixels_test.cpp
  tiff_picture_test.cpp
  tiff_pixels_test.cpp
  webp_pixels_test.cpp
)
pkg_check_modules(PP_TESTS_LIBRAW REQUIRED IMPORTED_TARGET libraw_r)
pkg_check_modules(PP_TESTS_LIBWEBP REQUIRED IMPORTED_TARGET libwebp libwebpmux)
target_link_libraries(raw_pixels_tests PRIVATE pp_imaging pp_test_support_lib pp_gtest_main_session
  PkgConfig::PP_TESTS_LIBRAW PkgConfig::PP_TESTS_LIBWEBP)
target_compile_definitions(raw_pixels_tests PRIVATE PP_TEST_DATA="${PP_TEST_DATA}")
gtest_discover_tests(raw_pixels_tests
  PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen
  DISCOVERY_TIMEOUT 60
)
