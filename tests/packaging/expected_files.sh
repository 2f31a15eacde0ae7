# SPDX-License-Identifier: GPL-2.0-or-later
# Sourced by the packaging tests. Prints, sorted, the regular files that an installation under
# /usr holds, given the packaged programs and manual pages ("name name ...", "page.1 ...").
expected_files() {
  local programs=$1 man_pages=$2 program page size
  {
    for program in $programs; do
      echo "usr/bin/$program"
    done
    for page in $man_pages; do
      echo "usr/share/man/man${page##*.}/$page.gz"
      echo "usr/share/man/ja/man${page##*.}/$page.gz"
    done
    for size in 16 24 32 48 256; do
      echo "usr/share/icons/hicolor/${size}x${size}/apps/photo-properties.png"
    done
    echo usr/share/applications/photo-properties.desktop
    echo usr/share/metainfo/org.example.photo_properties.metainfo.xml
    echo usr/share/doc/photo-properties/copyright
    echo usr/share/doc/photo-properties/changelog.Debian.gz
    echo usr/share/lintian/overrides/photo-properties
  } | LC_ALL=C sort
}

# Fails unless the two sorted lists ($1 what was found, $2 what was expected) are the same.
same_files() {
  if [ "$1" != "$2" ]; then
    echo "the files differ from the expected ones (< found, > expected):"
    diff <(echo "$1") <(echo "$2")
    return 1
  fi
}
