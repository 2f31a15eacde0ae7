#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Makes the Debian package from this build into a scratch folder, as `make deb` does from its own
# build, and checks it: exactly the expected files with Debian's owners and modes, manual pages
# and changelog compressed as Debian wants, dependencies from dpkg-shlibdeps plus the run-time
# ones, and no lintian error.
# Usage: package_test.sh CPACK BUILD-DIR "PROGRAMS" "MAN-PAGES"
set -euo pipefail
cpack=$1 build=$2 programs=$3 man_pages=$4
source "$(dirname "$0")/expected_files.sh"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 || {
  cat "$out/cpack.log"
  exit 1
}
debs=("$out"/photo-properties_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || {
  echo "expected one package in $out: ${debs[*]}"
  exit 1
}
deb=${debs[0]}
echo "package: $(basename "$deb")"

status=0
listing=$(dpkg-deb -c "$deb")
found=$(awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' <<<"$listing" | LC_ALL=C sort)
same_files "$found" "$(expected_files "$programs" "$man_pages")" || status=1
while read -r mode owner _ _ _ path _; do
  case $mode:$path in
    d*) want=drwxr-xr-x ;;
    *:./usr/bin/*) want=-rwxr-xr-x ;;
    *) want=-rw-r--r-- ;;
  esac
  if [ "$mode" != "$want" ] || [ "$owner" != root/root ]; then
    echo "$path: $mode $owner, expected $want root/root"
    status=1
  fi
done <<<"$listing"

# gzip -9n: best compression (XFL 2), no stored name (FLG bit 3), no time stamp.
dpkg-deb -x "$deb" "$out/root"
for file in "$out"/root/usr/share/man/*/*.gz "$out"/root/usr/share/man/*/*/*.gz \
            "$out"/root/usr/share/doc/photo-properties/changelog.Debian.gz; do
  read -r -a header < <(od -An -tu1 -N10 "$file")
  if (( header[8] != 2 || (header[3] & 8) != 0 || header[4] + header[5] + header[6] + header[7] != 0 )); then
    echo "${file#"$out/root"} is not compressed as gzip -9n does: header ${header[*]}"
    status=1
  fi
done

depends=$(dpkg-deb -f "$deb" Depends)
recommends=$(dpkg-deb -f "$deb" Recommends)
echo "Depends: $depends"
echo "Recommends: $recommends"
# libqt6widgets6 and libexiv2-27 are found only by dpkg-shlibdeps.
for package in qt6-qpa-plugins libqt6widgets6 libexiv2-27; do
  grep -qE "(^|, )$package( |,|$)" <<<"$depends" || { echo "Depends lacks $package"; status=1; }
done
for package in fonts-noto-cjk qt6-translations-l10n; do
  grep -qE "(^|, )$package( |,|$)" <<<"$recommends" || { echo "Recommends lacks $package"; status=1; }
done

# Every tag is shown, down to the pedantic ones; only errors fail.
lintian_status=0
report=$(lintian --display-info --pedantic --fail-on error "$deb" 2>&1) || lintian_status=$?
echo "lintian (exit $lintian_status):"
grep -v '^running with root privileges' <<<"$report" || true
[ "$lintian_status" -eq 0 ] || status=1
exit "$status"
