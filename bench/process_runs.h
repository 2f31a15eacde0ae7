// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What the whole-process benchmarks share: a set of files copied fresh for each run, the tools'
// runs in alternation, and their rows of medians and ratios.

#include <QByteArray>
#include <QString>

#include <functional>
#include <string>
#include <vector>

namespace bench {

struct PictureSet {
  const char* name;
  std::vector<QByteArray> sources;  // file i is a copy of sources[i % size]
  int files;
  double target;  // at most this times the reference tool's time
  int rounds;
  const char* extension = "jpg";
  bool exiv2Writes = true;  // Exiv2 0.27 reads HEIF but does not write it
};

// Runs the command with its output thrown away; its exit status (127 when it cannot start).
int RunQuietly(const std::vector<std::string>& command);

double Median(std::vector<double> values);

// A fresh copy of the set in `folder`, on disk before the clock starts; false when it cannot be
// written (said on stderr).
bool FreshCopy(const PictureSet& set, const QString& folder);

// The commands of one run of tool `tool` over the fresh copy in `folder`; their times add up. No
// commands: the tool sits this set out.
using Commands = std::function<std::vector<std::vector<std::string>>(
    std::size_t tool, const std::string& folder, const std::vector<std::string>& files)>;

// `rounds` rounds that each run every tool once, in a rotating order, tool t on a fresh copy of
// sets[t] in a new folder under `root` (the system's temporary folder when empty). The seconds of
// each tool's runs; `failed` is set when a run exited with an error.
std::vector<std::vector<double>> Alternate(const std::vector<const PictureSet*>& sets, int rounds,
                                           const Commands& commands, bool& failed,
                                           const QString& root = {});

// The same with every one of `tools` tools on copies of one set.
std::vector<std::vector<double>> Alternate(const PictureSet& set, int rounds, std::size_t tools,
                                           const Commands& commands, bool& failed,
                                           const QString& root = {});

// The batch's and exiftool's runs over a folder: a shift of the dates by an hour and a new Make.
std::vector<std::string> BatchCommand(const std::string& folder);
std::vector<std::string> ExiftoolBatchCommand(const std::string& folder);

// "  NAME  1.234 s  0.12 x REFERENCE  (target <= 0.15 x: met)"; no target when `target` is 0.
void PrintRow(const char* name, double seconds, double reference, const char* referenceName,
              double target = 0);

// The 24 MP bench JPEG: the camera-like picture at quality 92 with a camera's dates and names.
QByteArray Jpeg24Mp();

}  // namespace bench
