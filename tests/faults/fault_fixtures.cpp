// SPDX-License-Identifier: GPL-2.0-or-later
#include "fault_fixtures.h"

#include <QProcess>

#include <QFile>

#include <gtest/gtest.h>

#include "imaging/imaging.h"
#include "memory_stream.h"
#include "pictures.h"

namespace support {
namespace {

using ByteStream = MemoryStream;

}  // namespace

QByteArray PhotoLikeJpeg(int width, int height, const std::string& make) {
  const QByteArray plain = Encode(PhotoLike(width, height), "jpeg", 92);

  ByteStream source(plain);
  TGPBitmap picture(source);
  std::string value = make;
  // An ASCII property counts its closing NUL in its length, so "OldMake" goes in as 8 bytes.
  value.push_back('\0');
  PropertyItem item{271, static_cast<std::uint32_t>(value.size()), PropertyTagTypeASCII,
                    value.data()};
  EXPECT_TRUE(picture.SetPropertyItem(item).ok());
  CLSID jpeg;
  EXPECT_GE(FindEncoderByMimeType(u"image/jpeg", jpeg), 0);
  ByteStream out;
  EXPECT_TRUE(picture.Save(out, jpeg).ok());
  return out.bytes();
}

std::string MakeOf(const QByteArray& jpeg) {
  ByteStream source(jpeg);
  TGPBitmap picture(source);
  // The size covers the PropertyItem struct together with its value, so one buffer holds both.
  // Zero means there is no Make to read.
  const std::uint32_t size = picture.GetPropertyItemSize(271);
  if (size == 0)
    return {};
  std::vector<std::uint8_t> buffer(size);
  auto* item = reinterpret_cast<PropertyItem*>(buffer.data());
  if (!picture.GetPropertyItem(271, size, item).ok())
    return {};
  const char* text = static_cast<const char*>(item->value);
  // The length bounds the scan when the value has no NUL; when it has one, the string stops before
  // it. "NewMake" stored as 8 bytes comes back as 7 characters.
  return std::string(text, strnlen(text, item->length));
}

int RunKillable(const QString& program, const QStringList& arguments, int killAfterMs,
                int timeoutMs) {
  QProcess process;
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process.start(program, arguments);
  EXPECT_TRUE(process.waitForStarted()) << program.toStdString();
  // `timeoutMs` counts only in this branch. With a kill time given, a program that ends before it
  // falls through to its own exit code.
  if (killAfterMs < 0) {
    EXPECT_TRUE(process.waitForFinished(timeoutMs)) << program.toStdString() << " did not end";
  } else if (!process.waitForFinished(killAfterMs)) {
    process.kill();
    // Waits until the killed process is really gone, so that callers read files it can no longer
    // write to.
    process.waitForFinished();
    return -1;
  }
  return process.exitCode();
}

}  // namespace support
