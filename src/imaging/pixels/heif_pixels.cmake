# SPDX-License-Identifier: GPL-2.0-or-later
# The HEIF, HEIC and AVIF preview decoder over libheif (its HEVC and AV1 decoders built in).
target_sources(pp_imaging PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/pixels/heif_item_check.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/pixels/heif_meta.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/pixels/heif_pixels.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/pixels/heif_stream_sizes.cpp)
pkg_check_modules(LIBHEIF REQUIRED IMPORTED_TARGET libheif)
target_link_libraries(pp_imaging PRIVATE PkgConfig::LIBHEIF)
