#!/usr/bin/env bash
# Installs the build tree into a fresh prefix and builds two consumers against it, one through
# find_package(HanjaDB), one through pkg-config; each looks words up with the installed default
# dictionary.
#   install_test.sh BUILD_DIR SOURCE_DIR C_COMPILER
set -euo pipefail
build=$1
source=$2
cc=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
dictionary=$prefix/share/hanjadb/main.dic
for f in "$prefix/include/hanjadb/hanjadb.h" "$prefix/bin/hanjadb" "$dictionary"; do
  [[ -f $f ]] || { echo "not installed: ${f#"$prefix"/}" >&2; exit 1; }
done

# The installed tool finds its libraries and the default dictionary on its own.
"$prefix/bin/hanjadb" lookup 한국 | grep -q 韓國

cmake -S "$source/tests/packaging/consumer" -B "$work/cmake-consumer" -G Ninja \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-consumer" >/dev/null
"$work/cmake-consumer/consumer" "$dictionary" "$work/user-cmake.dic"

flags=$(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags --libs hanjadb)
# shellcheck disable=SC2086
"$cc" -std=c11 -o "$work/pc-consumer" "$source/tests/packaging/consumer/main.c" $flags \
  -Wl,-rpath,"$prefix/lib"
"$work/pc-consumer" "$dictionary" "$work/user-pc.dic"
