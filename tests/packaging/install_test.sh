#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs this build under a scratch root as /usr and checks what was installed: exactly the
# expected files, a desktop entry and AppStream metainfo that their validators accept, and manual
# pages that man renders without a warning.
# Usage: install_test.sh CMAKE BUILD-DIR "PROGRAMS" "MAN-PAGES"
set -euo pipefail
cmake=$1 build=$2 programs=$3 man_pages=$4
source "$(dirname "$0")/expected_files.sh"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

DESTDIR=$root "$cmake" --install "$build" --prefix /usr >/dev/null
found=$(cd "$root" && find . -type f -printf '%P\n' | LC_ALL=C sort)
same_files "$found" "$(expected_files "$programs" "$man_pages")"

status=0
desktop=$root/usr/share/applications/photo-properties.desktop
report=$(desktop-file-validate "$desktop" 2>&1) || status=1
if [ -n "$report" ]; then
  echo "desktop-file-validate: $report"
  status=1
fi
appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml || status=1
# The tree check also sees that the metainfo's launchable names an installed desktop entry.
appstreamcli validate-tree --no-net "$root" || status=1

for page in $man_pages; do
  for file in "$root/usr/share/man/man${page##*.}/$page.gz" \
              "$root/usr/share/man/ja/man${page##*.}/$page.gz"; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$file" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then
      echo "man ${file#"$root"}: $warnings"
      status=1
    fi
  done
done
exit "$status"
