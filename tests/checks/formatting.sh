#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The tree is formatted as .clang-format says: every C and C++ source that git tracks.
# Usage: formatting.sh SOURCE_ROOT
set -u
cd "$1" || exit 2
mapfile -t sources < <(git ls-files '*.c' '*.cpp' '*.h')
if [ "${#sources[@]}" -eq 0 ]; then
  echo "no sources found: is this a git checkout?"
  exit 2
fi
if ! clang-format --dry-run --Werror "${sources[@]}"; then
  echo "run: git ls-files '*.c' '*.cpp' '*.h' | xargs clang-format -i"
  exit 1
fi
echo "${#sources[@]} files formatted as .clang-format says"
