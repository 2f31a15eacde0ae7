#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# A source file has one job, and one job fits in 450 lines: each line printed is a file under src/
# that has grown past them, with its count. When a file grows a second job, give it a second file.
# Only the program's sources are measured (C++, its form and its build files); tests are not.
# Usage: file_sizes.sh SOURCE_ROOT
set -u
limit=450
cd "$1/src" || exit 2

# Files allowed to be longer, each with the reason.
exceptions=(
  Unit1.cpp  # the main window, kept as the one unit of its form (Unit1.ui)
)

over=0
while IFS= read -r -d '' file; do
  file=${file#./}
  lines=$(wc -l <"$file")
  [ "$lines" -le "$limit" ] && continue
  [[ " ${exceptions[*]} " == *" $file "* ]] && continue
  echo "src/$file has $lines lines, more than $limit"
  over=1
done < <(find . -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' -o -name '*.ui' \
  -o -name 'CMakeLists.txt' -o -name '*.cmake' \) -print0 | sort -z)

[ "$over" = 0 ] && echo "every source file under src/ but the exceptions has at most $limit lines"
exit "$over"
