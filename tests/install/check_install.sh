#!/usr/bin/env bash
# Installs the build into a private prefix, then builds a host program against it twice: with
# pkg-config and with find_package(Korvel). Both must run and print the converted text.
set -euo pipefail
build_dir=$1
source_dir=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
libdir=$(find "$work/prefix" -name 'libkorvel.so' -printf '%h\n' | head -n 1)
test -f "$work/prefix/include/korvel.h"

PKG_CONFIG_PATH="$libdir/pkgconfig" cc -o "$work/host_pc" "$source_dir/host.c" \
  $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs korvel)
test "$(LD_LIBRARY_PATH="$libdir" "$work/host_pc")" = "0FA0"

cmake -S "$source_dir/cmake_host" -B "$work/cmake_host" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake_host" >/dev/null
test "$("$work/cmake_host/host")" = "0FA0"
echo "installed kit builds with pkg-config and find_package"
