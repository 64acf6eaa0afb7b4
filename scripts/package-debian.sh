#!/usr/bin/env bash
# Builds the Debian package (debian/) from this source tree in a scratch copy, checks it with
# lintian, and prints the path of hanjadb_<version>_<arch>.deb.
#
#   scripts/package-debian.sh [OUT_DIR]    default OUT_DIR: build/debian
#
# Install it with `apt install ./hanjadb_<version>_amd64.deb`. The source tree stays as it is:
# dpkg-buildpackage runs in OUT_DIR/hanjadb-<version>, a copy of the files git knows (or of the
# whole tree outside build/ when there is no git).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$(realpath -m "${1:-$root/build/debian}")
[[ -n ${HANJADB_SKIP_DEPS:-} ]] || "$root/scripts/install-deps.sh"

version=$(sed -n 's/^project(HanjaDB VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
changelog_version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
if [[ $changelog_version != "$version" ]]; then
  echo "package-debian: debian/changelog is at $changelog_version, CMakeLists.txt at $version:" \
       "add a changelog entry (dch -v $version)" >&2
  exit 1
fi
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
deb=$out/hanjadb_${version}_${arch}.deb

src=$out/hanjadb-$version
rm -rf "$src" "$deb"
mkdir -p "$src"
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$root" && git ls-files -z --cached --others --exclude-standard |
     xargs -0 -I{} sh -c 'test -e "{}" && printf "%s\0" "{}"' |
     tar --null -T - -cf -) | tar -C "$src" -xf -
else
  tar -C "$root" --exclude=./build -cf - . | tar -C "$src" -xf -
fi

jobs=${HANJADB_PACKAGE_JOBS:-8}
(cd "$src" && DEB_BUILD_OPTIONS="parallel=$jobs ${DEB_BUILD_OPTIONS:-}" \
   dpkg-buildpackage -b -us -uc >"$out/build.log" 2>&1) || {
  tail -40 "$out/build.log" >&2
  echo "package-debian: dpkg-buildpackage failed; the whole log is $out/build.log" >&2
  exit 1
}
[[ -f $deb ]] || { echo "package-debian: no $deb" >&2; exit 1; }
rm -rf "$src"

# Errors fail the build; warnings are shown.
lintian --fail-on error --tag-display-limit 0 "$deb" >&2
echo "$deb"
