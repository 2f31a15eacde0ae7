#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The layers' rule, checked on the sources: arrows point down only, and only the window and the
# class-library layer include Qt Widgets. Each line printed is one include that breaks it.
# Usage: layering.sh SOURCE_ROOT QT_WIDGETS_INCLUDE_DIR
set -u
root=$1
widgets=$2
cd "$root/src" || exit 2

# What each layer's own files may include from the others, besides itself.
declare -A allowed=(
  [platform]=""
  [photo]="platform"
  [imaging]="photo platform"
  [batch]="imaging photo platform"
  [forms]="platform"
)
broken=0
for layer in "${!allowed[@]}"; do
  while IFS=: read -r file _ include; do
    target=${include#*\"}
    target=${target%%\"*}
    top=${target%%/*}
    [ "$top" = "$target" ] && top=""  # a name without a folder: the file's own folder
    if [ -n "$top" ] && [ "$top" != "$layer" ] && [[ " ${allowed[$layer]} " != *" $top "* ]]; then
      echo "$file includes $target: $layer may not use $top"
      broken=1
    fi
    if [ -z "$top" ] && [ ! -e "$(dirname "$file")/$target" ]; then
      echo "$file includes $target, which is not in its own folder"
      broken=1
    fi
  done < <(grep -rn --include='*.h' --include='*.cpp' -E '^#include "' "$layer")
done

# Inside the imaging layer: the facade (the files at its top) over its subsystems, which use one
# another only as listed, and all of them over the shared headers at the top of the folder.
imaging_base="status.h limits.h encoded.h jpeg_markers.h"
declare -A inner=(
  [files]=""
  [formats]="metadata"
  [metadata]=""
  [pixels]="formats metadata"
  [preview]=""
)
while IFS=: read -r file _ include; do
  target=${include#*\"imaging/}
  target=${target%%\"*}
  from=${file#imaging/}
  from=${from%%/*}
  to=${target%%/*}
  [ "$to" = "$target" ] && to=""
  if [ "$from" = "${file#imaging/}" ]; then
    # a file at the top: the facade may use everything; a shared header only the shared ones
    case " $imaging_base " in
      *" $from "*) [ -z "$to" ] && [[ " $imaging_base " == *" $target "* ]] && continue ;;
      *) continue ;;
    esac
  elif [ "$to" = "$from" ] || [[ " ${inner[$from]-} " == *" $to "* ]]; then
    continue
  elif [ -z "$to" ] && [[ " $imaging_base " == *" $target "* ]]; then
    continue
  fi
  echo "$file includes imaging/$target: imaging/$from may not use it"
  broken=1
done < <(grep -rn --include='*.h' --include='*.cpp' -E '^#include "imaging/' imaging)

# Qt Widgets: only the window (Unit1.*, main.cpp, which makes it) and the class-library layer.
while IFS=: read -r file _ include; do
  file=${file#./}
  header=${include#*<}
  header=${header%%>*}
  case "$file" in
    forms/* | Unit1.* | main.cpp) continue ;;
  esac
  if [ -e "$widgets/$header" ] || [[ "$header" == QtWidgets* ]]; then
    echo "$file includes <$header> from Qt Widgets"
    broken=1
  fi
done < <(grep -rn --include='*.h' --include='*.cpp' -E '^#include <Q' .)

[ "$broken" = 0 ] && echo "every include points down"
exit "$broken"
