#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build and test HanjaDB (native, sanitizers, 32-bit
# Windows under Wine) and prepares the Wine prefix. Safe to run again: does nothing when all is
# already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build git python3 zip unzip pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev libutfcpp-dev libhangul-data libhangul-dev libsqlite3-dev sqlite3
  unicode-data  # Unihan and UnicodeData.txt: the Han character tables made at build time
  strace  # bench/run.sh: system calls per look-up
  valgrind  # bench/run.sh: instructions per look-up (callgrind; its header for the probes)
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix mingw-w64-tools binutils-mingw-w64-i686
  wine wine32:i386
  clang-14 lld-14 llvm-14 libfuzzer-14-dev libclang-rt-14-dev
  patchelf dbus ibus ibus-hangul python3-gi gir1.2-ibus-1.0 python3-dbus
  fcitx5 fcitx5-modules fcitx5-hangul
  debhelper lintian  # scripts/package-debian.sh: the Debian package, checked
)

is_installed() {
  local status
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null) || return 1
  [[ $status == ii* ]]
}

missing=()
for pkg in "${packages[@]}"; do
  is_installed "$pkg" || missing+=("$pkg")
done

if ((${#missing[@]})); then
  need_i386=0
  if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    need_i386=1
  fi
  install_cmd="DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${missing[*]}"

  if ((EUID != 0)); then
    echo "install-deps: missing packages: ${missing[*]}" >&2
    prefix=""
    ((need_i386)) && prefix="dpkg --add-architecture i386 && "
    echo "sudo sh -c '${prefix}apt-get update && ${install_cmd}'"
    exit 1
  fi

  echo "install-deps: installing ${missing[*]}"
  if ((need_i386)); then
    dpkg --add-architecture i386
  fi
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"

  still_missing=()
  for pkg in "${missing[@]}"; do
    is_installed "$pkg" || still_missing+=("$pkg")
  done
  if ((${#still_missing[@]})); then
    echo "install-deps: still not installed: ${still_missing[*]}" >&2
    exit 1
  fi
fi

# Wine must start, and with its 32-bit loader (the Windows build is i686).
if ! wine_version=$(WINEDEBUG=-all wine --version 2>/dev/null); then
  echo "install-deps: 'wine --version' fails" >&2
  exit 1
fi
if [[ ! -x /usr/lib/wine/wine ]]; then
  echo "install-deps: the 32-bit Wine loader /usr/lib/wine/wine is missing (package wine32:i386)" >&2
  exit 1
fi

# Create the Wine prefix once, so that parallel tests do not race to create it on first start.
# No Mono / Gecko installers (they would ask to download).
wineprefix=${WINEPREFIX:-$HOME/.wine}
if [[ ! -f $wineprefix/system.reg ]]; then
  echo "install-deps: creating the Wine prefix $wineprefix ($wine_version)"
  WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1 || true
  WINEDEBUG=-all wineserver -w || true
  if [[ ! -f $wineprefix/system.reg ]]; then
    echo "install-deps: could not create the Wine prefix $wineprefix" >&2
    exit 1
  fi
fi
