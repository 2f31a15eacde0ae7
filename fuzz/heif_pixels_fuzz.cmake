# SPDX-License-Identifier: GPL-2.0-or-later
# The HEIF decoder, seeded with the HEIF and AVIF samples: the box checks before libheif decodes,
# and libheif on what they let through.
add_executable(photo-properties-heif-fuzz ${CMAKE_CURRENT_SOURCE_DIR}/heif_pixels_fuzz.cpp)
target_compile_options(photo-properties-heif-fuzz PRIVATE -fsanitize=fuzzer)
target_link_options(photo-properties-heif-fuzz PRIVATE -fsanitize=fuzzer)
target_link_libraries(photo-properties-heif-fuzz PRIVATE pp_imaging)

set(PP_HEIF_FUZZ_CORPUS ${CMAKE_CURRENT_BINARY_DIR}/heif-corpus)
set(PP_HEIF_FUZZ_SEEDS ${CMAKE_CURRENT_BINARY_DIR}/heif-seeds)
file(GLOB PP_HEIF_SAMPLES ${PROJECT_SOURCE_DIR}/tests/data/samples/formats/*.heic
     ${PROJECT_SOURCE_DIR}/tests/data/samples/formats/*.avif)
file(MAKE_DIRECTORY ${PP_HEIF_FUZZ_CORPUS})
file(COPY ${PP_HEIF_SAMPLES} DESTINATION ${PP_HEIF_FUZZ_SEEDS})
add_test(NAME heif-fuzz-short
  COMMAND $<TARGET_FILE:photo-properties-heif-fuzz> ${PP_FUZZ_OPTIONS} -max_total_time=20
          ${PP_HEIF_FUZZ_CORPUS} ${PP_HEIF_FUZZ_SEEDS})
add_test(NAME heif-fuzz-long
  COMMAND $<TARGET_FILE:photo-properties-heif-fuzz> ${PP_FUZZ_OPTIONS} -max_total_time=300
          ${PP_HEIF_FUZZ_CORPUS} ${PP_HEIF_FUZZ_SEEDS})
set_tests_properties(heif-fuzz-short PROPERTIES LABELS fuzz-short
  FIXTURES_REQUIRED fuzz-corpus TIMEOUT 300 ENVIRONMENT QT_QPA_PLATFORM=offscreen)
set_tests_properties(heif-fuzz-long PROPERTIES LABELS fuzz-long
  FIXTURES_REQUIRED fuzz-corpus TIMEOUT 1200 ENVIRONMENT QT_QPA_PLATFORM=offscreen)
