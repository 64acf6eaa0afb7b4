#!/usr/bin/env bash
# The Debian package as a user gets it: built by scripts/package-debian.sh (which fails on any
# lintian error), its control fields, installed with dpkg into a scratch root, the tool, the
# input-method switch (ibus-hangul end to end) and the hanja backend's conformance run from the
# installed paths, and a purge that leaves nothing behind.
#   debian_test.sh SOURCE_DIR CONFORMANCE_TEST
set -euo pipefail
source=$1
conformance=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "debian: $*" >&2; exit 1; }

deb=$(HANJADB_SKIP_DEPS=1 HANJADB_PACKAGE_JOBS=4 "$source/scripts/package-debian.sh" "$work/pkg" | tail -1)
[[ -f $deb ]] || fail "no package"
version=$(sed -n 's/^project(HanjaDB VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
[[ $(basename "$deb") == "hanjadb_${version}_$(dpkg --print-architecture).deb" ]] \
  || fail "package named $(basename "$deb")"
depends=$(dpkg-deb -f "$deb" Depends)
for want in libhangul1 libc6 libstdc++6; do
  [[ ", $depends," == *", $want "* || ", $depends," == *", $want,"* ]] \
    || fail "Depends lacks $want: $depends"
done

# ---- Installed into a scratch root: a dpkg database of its own, nothing else ----
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
# The scratch database has none of the dependencies, which the host has.
dpkg --root="$root" --force-depends --force-script-chrootless -i "$deb" >"$work/dpkg.log" 2>&1 \
  || { cat "$work/dpkg.log" >&2; fail "dpkg -i into the scratch root"; }
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib=$root/usr/lib/$multiarch
for f in usr/bin/hanjadb usr/include/hanjadb/hanjadb.h "usr/lib/$multiarch/libKvoMavid.so" \
         "usr/lib/$multiarch/libKvoBL70.so" "usr/lib/$multiarch/pkgconfig/hanjadb.pc" \
         "usr/lib/$multiarch/cmake/HanjaDB/HanjaDBConfig.cmake" usr/share/hanjadb/main.dic \
         "usr/lib/$multiarch/libhanjadb-hangul.so" \
         "usr/lib/$multiarch/hanjadb/libhangul/libhangul.so.1" \
         "usr/lib/$multiarch/hanjadb/libhangul/libhangul-real.so.1" \
         usr/libexec/hanjadb/ibus-engine-hangul-hanjadb usr/libexec/hanjadb/fcitx5-hanjadb \
         usr/share/hanjadb/ibus/component/hangul.xml usr/share/doc/hanjadb/copyright \
         usr/share/doc/hanjadb/linux-input-methods.md.gz; do
  [[ -e $root/$f ]] || fail "not installed: $f"
done
# In the system's library folder the binaries need no search path of their own.
for f in "$root/usr/bin/hanjadb" "$lib/libKvoMavid.so" "$lib/libKvoBL70.so"; do
  if readelf -d "$f" | grep -qE 'RUNPATH|RPATH'; then fail "$f carries a search path"; fi
done

# The tool, from the scratch root (its libraries are where the system's would be): the installed
# default dictionary, a user word in both directions.
export LD_LIBRARY_PATH=$lib
home=$work/home
mkdir -p "$home"
tool=(env HOME="$home" XDG_DATA_HOME= XDG_CONFIG_HOME= HANJADB_MAIN= HANJADB_USER= "$root/usr/bin/hanjadb")
"${tool[@]}" lookup 한국 | grep -q '^한국: .*韓國' || fail "hanjadb lookup 한국"
"${tool[@]}" add 가가 家家 >/dev/null || fail "hanjadb add"
"${tool[@]}" lookup 家家 | grep -q '^家家: 가가$' || fail "the user word in reverse"

# The wrappers name the installed library; hanjadb ime finds the wrappers beside the tool.
for w in ibus-engine-hangul-hanjadb fcitx5-hanjadb; do
  rel=$(sed -n 's|^LD_PRELOAD="\$here/\(.*\)/libhanjadb-hangul.so.*|\1|p' "$root/usr/libexec/hanjadb/$w")
  [[ -f $root/usr/libexec/hanjadb/$rel/libhanjadb-hangul.so ]] || fail "$w names no library"
done
if [[ -f /usr/share/ibus/component/hangul.xml ]]; then
  "${tool[@]}" ime enable ibus >/dev/null || fail "hanjadb ime enable ibus"
  grep -qF "<exec>$root/usr/libexec/hanjadb/ibus-engine-hangul-hanjadb --ibus</exec>" \
    "$home/.local/share/hanjadb/ibus-component/hangul.xml" || fail "the component names no wrapper"
  "${tool[@]}" ime disable ibus >/dev/null || fail "hanjadb ime disable ibus"
fi

# The backend's conformance run against the installed library and its default dictionary.
HANJADB_CONFORMANCE_BACKEND=$lib/libhanjadb-hangul.so "$conformance" --gtest_brief=1 \
  || fail "conformance of the installed backend"
unset LD_LIBRARY_PATH

# The user's way, from the package: `hanjadb ime enable ibus --restart` switches a running
# ibus-hangul, which then shows the words added with `hanjadb add` (tests/linux_ime).
if [[ -x /usr/libexec/ibus-engine-hangul ]] && command -v dbus-run-session >/dev/null; then
  dbus-run-session -- /usr/bin/python3 "$source/tests/linux_ime/ibus_client.py" --root "$root" \
    --mode preload 2> >(grep -v 'dbus-daemon\|Not connected to the ibus bus' >&2) \
    || fail "ibus-hangul switched with the package's hanjadb ime"
fi

# ---- Purge: nothing of the package stays ----
dpkg --root="$root" --force-script-chrootless --purge hanjadb >/dev/null || fail "dpkg --purge"
left=$(cd "$root" && find . -mindepth 1 ! -path './var' ! -path './var/lib' ! -path './var/lib/dpkg' \
  ! -path './var/lib/dpkg/*')
[[ -z $left ]] || fail "left after purge: $left"
if ls "$root/var/lib/dpkg/info" | grep -q '^hanjadb\.'; then fail "dpkg still lists its files"; fi
echo "debian: ok"
