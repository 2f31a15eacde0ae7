// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// JPEG files in the codings Qt's writer does not offer (sampling factors, restart intervals,
// progressive scan scripts, greyscale, raw YCbCr input), written with libjpeg-turbo itself.

#include <QByteArray>
#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace support {

// Unrefined: the AC bands are sent once at half precision and never refined.
enum class Progression { None, Simple, WithoutApproximation, SeparateDc, Unrefined };

struct JpegCoding {
  // 2 x 2 gives 4:2:0, 2 x 1 gives 4:2:2 and 1 x 1 gives 4:4:4; grey ignores both.
  int lumaH = 2;  // the luma sampling factors; chroma is 1 x 1
  int lumaV = 2;
  bool grey = false;
  int restartMcus = 0;
  Progression progression = Progression::None;
  int quality = 90;
  bool rawYcc = false;  // the picture's red, green and blue are taken as Y, Cb and Cr
};

inline QByteArray EncodeJpeg(const QImage& picture, const JpegCoding& coding) {
  const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
  jpeg_compress_struct c{};
  jpeg_error_mgr errors{};
  c.err = jpeg_std_error(&errors);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = static_cast<JDIMENSION>(rgb.width());
  c.image_height = static_cast<JDIMENSION>(rgb.height());
  c.input_components = coding.grey ? 1 : 3;
  c.in_color_space = coding.grey ? JCS_GRAYSCALE : (coding.rawYcc ? JCS_YCbCr : JCS_RGB);
  // Needs in_color_space, and resets the sampling factors, restart interval and scan script, so
  // those are set after it.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, coding.quality, TRUE);
  if (!coding.grey) {
    c.comp_info[0].h_samp_factor = coding.lumaH;
    c.comp_info[0].v_samp_factor = coding.lumaV;
  }
  c.restart_interval = static_cast<unsigned>(coding.restartMcus);
  std::vector<jpeg_scan_info> script;
  const int components = coding.grey ? 1 : 3;
  switch (coding.progression) {
    case Progression::None:
      break;
    case Progression::Simple:
      jpeg_simple_progression(&c);
      break;
    case Progression::WithoutApproximation:
    case Progression::SeparateDc:
      // With one component there is nothing to interleave, so grey takes this branch in both
      // cases. Colour ends up with 3 + 6 = 9 scans when its DC is separate and 1 + 6 = 7 when not,
      // grey with 1 + 2 = 3.
      if (coding.progression == Progression::SeparateDc || components == 1) {
        for (int i = 0; i < components; ++i) {
          script.push_back({1, {i, 0, 0, 0}, 0, 0, 0, 0});
        }
      } else {
        script.push_back({3, {0, 1, 2, 0}, 0, 0, 0, 0});
      }
      // A progressive AC scan may hold only one component, so each gets its own two bands.
      for (int i = 0; i < components; ++i) {
        script.push_back({1, {i, 0, 0, 0}, 1, 9, 0, 0});
        script.push_back({1, {i, 0, 0, 0}, 10, 63, 0, 0});
      }
      // Taken after the last push_back, which may move the array. libjpeg keeps the pointer, so
      // the script has to live until compression is finished.
      c.scan_info = script.data();
      c.num_scans = static_cast<int>(script.size());
      break;
    case Progression::Unrefined:
      script.push_back({components, {0, 1, 2, 0}, 0, 0, 0, 0});
      for (int i = 0; i < components; ++i) {
        // The final 1 drops the lowest bit: an AC coefficient of 5 is sent as 2 and decoded as 4.
        script.push_back({1, {i, 0, 0, 0}, 1, 63, 0, 1});
      }
      c.scan_info = script.data();
      c.num_scans = static_cast<int>(script.size());
      break;
  }
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(static_cast<std::size_t>(rgb.width()) * 3);
  while (c.next_scanline < c.image_height) {
    const uchar* line = rgb.constScanLine(static_cast<int>(c.next_scanline));
    if (coding.grey) {
      for (int x = 0; x < rgb.width(); ++x) {
        // Grey is the green channel alone, packed into the first third of the row.
        row[static_cast<std::size_t>(x)] = line[x * 3 + 1];
      }
    } else {
      // QImage pads its lines to 4 bytes: at width 5, 15 of 16 bytes are copied.
      std::copy_n(line, row.size(), row.begin());
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // The buffer and size are final only after jpeg_finish_compress. QByteArray copies the data, and
  // the block, which jpeg_destroy_compress does not release, is freed here.
  QByteArray bytes(reinterpret_cast<const char*>(buffer), static_cast<qsizetype>(size));
  std::free(buffer);
  return bytes;
}

}  // namespace support
