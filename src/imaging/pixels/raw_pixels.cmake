# SPDX-License-Identifier: GPL-2.0-or-later
# TIFF, the raws built on TIFF, and WebP: the IFD walk and previews found in it (no library),
# libtiff for a TIFF's main image, LibRaw for sensor data, libwebp for WebP.
target_sources(pp_imaging PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/pixels/raf_preview.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/pixels/cr3_preview.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/pixels/raw_pixels.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/pixels/tiff_ifds.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/pixels/tiff_picture.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/pixels/tiff_pixels.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/pixels/webp_pixels.cpp
)
# libraw_r: the reentrant build, since a decode may run on any thread.
pkg_check_modules(LIBRAW REQUIRED IMPORTED_TARGET libraw_r)
pkg_check_modules(LIBTIFF REQUIRED IMPORTED_TARGET libtiff-4)
pkg_check_modules(LIBWEBP REQUIRED IMPORTED_TARGET libwebp libwebpdemux)
target_link_libraries(pp_imaging PRIVATE PkgConfig::LIBRAW PkgConfig::LIBTIFF PkgConfig::LIBWEBP)
