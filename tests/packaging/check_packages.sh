#!/usr/bin/env bash
# The Debian packages of a build: made by packaging/build-debs, their relations and contents,
# unpacked into a scratch root (dpkg -x) where a C host program is built against the installed
# headers and pkg-config files and run against the packaged virtual reader; then lintian, which
# must report no error.
# Usage: check_packages.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

"$source/packaging/build-debs" "$build" "$work/deb" >/dev/null
version=$(dpkg-parsechangelog -l "$source/packaging/debian/changelog" -S Version)
deb() { echo "$work/deb/$1_${version}_$(dpkg --print-architecture).deb"; }
for package in libkorvel1 libkorvel-dev korvel-tools korvel-updater korvel-pcsc; do
  [ -f "$(deb $package)" ] || fail "no package $package"
done

# Relations: the development files and the tools go with the library of the same version; a
# program linked against the library asks for at least this version.
[[ "$(dpkg-deb -f "$(deb libkorvel-dev)" Depends)" == *"libkorvel1 (= $version)"* ]] ||
  fail "libkorvel-dev does not depend on libkorvel1 (= $version)"
[[ "$(dpkg-deb -f "$(deb korvel-tools)" Depends)" == *"libkorvel1 (= $version)"* ]] ||
  fail "korvel-tools does not depend on libkorvel1 (= $version)"
grep -qx "libkorvel 1 libkorvel1 (>= $version)" <(dpkg-deb -I "$(deb libkorvel1)" shlibs) ||
  fail "libkorvel1's shlibs file does not name libkorvel 1"
dpkg-deb -f "$(deb korvel-updater)" Depends | grep -q libsodium || fail "korvel-updater does not depend on libsodium"
[[ "$(dpkg-deb -f "$(deb korvel-pcsc)" Depends)" == *"libkorvel1 (= $version), pcscd"* ]] ||
  fail "korvel-pcsc does not depend on libkorvel1 (= $version) and pcscd"

# Contents: each file in the package that ships it.
contents() { dpkg-deb -c "$(deb "$1")" | awk '{print $6}'; }
expect_file() {
  contents "$1" | grep -qx "./$2" || fail "$1 does not hold /$2"
}
expect_file libkorvel1 usr/lib/libkorvel.so.1
expect_file libkorvel1 usr/lib/liborvane.so.1
expect_file libkorvel1 lib/udev/rules.d/60-korvel-reader.rules
expect_file libkorvel-dev usr/include/korvel.h
expect_file libkorvel-dev usr/lib/pkgconfig/korvel.pc
expect_file libkorvel-dev usr/lib/cmake/Korvel/KorvelConfig.cmake
expect_file korvel-tools usr/bin/korvel-cli
expect_file korvel-tools usr/bin/korvel-sim
expect_file korvel-tools usr/share/korvel/chs16.fon
expect_file korvel-updater usr/bin/updater
expect_file korvel-pcsc usr/lib/pcsc/drivers/korvel-pcsc.bundle/Contents/Info.plist
expect_file korvel-pcsc usr/lib/pcsc/drivers/korvel-pcsc.bundle/Contents/Linux/libkorvel_pcsc.so
expect_file korvel-pcsc usr/share/doc/korvel-pcsc/examples/reader.conf
expect_file korvel-pcsc lib/udev/rules.d/61-korvel-pcsc.rules

root=$work/root
for package in libkorvel1 libkorvel-dev korvel-tools korvel-updater korvel-pcsc; do
  dpkg -x "$(deb $package)" "$root"
done
libdir=$root/usr/lib
cmp -s "$source/packaging/udev/60-korvel-reader.rules" "$root/lib/udev/rules.d/60-korvel-reader.rules" ||
  fail "the packaged udev rule differs from packaging/udev/60-korvel-reader.rules"
cmp -s "$source/packaging/udev/61-korvel-pcsc.rules" "$root/lib/udev/rules.d/61-korvel-pcsc.rules" ||
  fail "the packaged udev rule differs from packaging/udev/61-korvel-pcsc.rules"

# A host program against the installed headers and pkg-config files, run against korvel-sim.
PKG_CONFIG_PATH=$libdir/pkgconfig cc -Wall -Werror -o "$work/host" "$source/tests/packaging/host.c" \
  $(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs korvel orvane)
LD_LIBRARY_PATH=$libdir "$root/usr/bin/korvel-sim" --cards "$source/sim/cards/social_security_card.ini" \
  --socket "$work/reader.sock" >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
  grep -q KORVEL_VIRTUAL_USB "$work/sim.out" && break
  sleep 0.1
done
grep -q KORVEL_VIRTUAL_USB "$work/sim.out" || fail "the packaged korvel-sim did not start: $(cat "$work/sim.out")"
output=$(KORVEL_VIRTUAL_USB=$work/reader.sock LD_LIBRARY_PATH=$libdir "$work/host")
expected=$'51582D56332E3130\n440306199207081547 CDF5B7BC'
[ "$output" = "$expected" ] || fail "the host program printed '$output', expected '$expected'"
kill "$sim_pid"
wait "$sim_pid" || true
sim_pid=

# The packaged korvel-cli finds the packaged glyph file (its own virtual reader, no port named).
cli_output=$(cd "$work" && LD_LIBRARY_PATH=$libdir "$root/usr/bin/korvel-cli" lcd text 1 1 hello)
[[ "$cli_output" == *"glyph file: $root/usr/share/korvel/chs16.fon"*"show 5 characters: ok"* ]] ||
  fail "korvel-cli did not draw with the packaged chs16.fon: $cli_output"

# lintian: no error; its warnings are listed.
lintian --fail-on error "$work"/deb/*.deb >"$work/lintian.txt" 2>&1 ||
  { cat "$work/lintian.txt"; fail "lintian reports errors"; }
cat "$work/lintian.txt"
echo "five packages of version $version: relations, contents, an installed host program and lintian hold"
