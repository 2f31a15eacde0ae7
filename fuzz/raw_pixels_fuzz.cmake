# SPDX-License-Identifier: GPL-2.0-or-later
# The TIFF, raw and WebP decoders, seeded with the format samples and a small DNG that LibRaw
# develops, which the target writes to its seed folder when it starts (with the tests' builder).
set(PP_RAW_FUZZ_CORPUS ${CMAKE_CURRENT_BINARY_DIR}/raw-corpus)
set(PP_RAW_FUZZ_SEEDS ${CMAKE_CURRENT_BINARY_DIR}/raw-seeds)
file(MAKE_DIRECTORY ${PP_RAW_FUZZ_CORPUS} ${PP_RAW_FUZZ_SEEDS})
add_executable(photo-properties-raw-fuzz ${CMAKE_CURRENT_SOURCE_DIR}/raw_pixels_fuzz.cpp)
target_compile_definitions(photo-properties-raw-fuzz PRIVATE PP_RAW_FUZZ_SEEDS="${PP_RAW_FUZZ_SEEDS}")
target_compile_options(photo-properties-raw-fuzz PRIVATE -fsanitize=fuzzer)
target_link_options(photo-properties-raw-fuzz PRIVATE -fsanitize=fuzzer)
target_link_libraries(photo-properties-raw-fuzz PRIVATE pp_imaging pp_test_support_lib)
# The Makefile builds the fuzz targets it names; this one comes with the first, as the seeds do.
add_dependencies(photo-properties-fuzz photo-properties-raw-fuzz)

add_test(NAME raw-fuzz-short
  COMMAND $<TARGET_FILE:photo-properties-raw-fuzz> ${PP_FUZZ_OPTIONS} -max_total_time=20
          ${PP_RAW_FUZZ_CORPUS} ${PP_RAW_FUZZ_SEEDS} ${PROJECT_SOURCE_DIR}/tests/data/samples/formats)
add_test(NAME raw-fuzz-long
  COMMAND $<TARGET_FILE:photo-properties-raw-fuzz> ${PP_FUZZ_OPTIONS} -max_total_time=300
          ${PP_RAW_FUZZ_CORPUS} ${PP_RAW_FUZZ_SEEDS} ${PROJECT_SOURCE_DIR}/tests/data/samples/formats)
set_tests_properties(raw-fuzz-short PROPERTIES LABELS fuzz-short
  FIXTURES_REQUIRED fuzz-corpus TIMEOUT 300 ENVIRONMENT QT_QPA_PLATFORM=offscreen)
set_tests_properties(raw-fuzz-long PROPERTIES LABELS fuzz-long
  FIXTURES_REQUIRED fuzz-corpus TIMEOUT 1200 ENVIRONMENT QT_QPA_PLATFORM=offscreen)
