#!/usr/bin/env bash
# The Debian packages of a build: made by packaging/build-debs, their relations and contents,
# unpacked into a scratch root (dpkg -x) where a C host program is built against the installed
# headers and pkg-config files and run against the packaged virtual reader, as is the Python
# binding; every program's --help, --version and manual page, the hardening of every ELF file;
# then lintian --pedantic, which must report nothing that is not overridden with a reason.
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
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
packages=(libkorvel1 libkorvel-dev korvel-tools korvel-updater korvel-pcsc python3-korvel)
deb() {
  local arch
  arch=$(dpkg --print-architecture)
  [ "$1" != python3-korvel ] || arch=all
  echo "$work/deb/$1_${version}_$arch.deb"
}
for package in "${packages[@]}"; do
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
[[ "$(dpkg-deb -f "$(deb python3-korvel)" Depends)" == *"libkorvel1 (>= $version)"*python3* ]] ||
  fail "python3-korvel does not depend on libkorvel1 (>= $version) and python3"
for package in libkorvel1 libkorvel-dev; do
  [ "$(dpkg-deb -f "$(deb $package)" Multi-Arch)" = same ] || fail "$package is not Multi-Arch: same"
done

# The symbols file names every function the two libraries export, at the version that brought it.
dpkg-deb -I "$(deb libkorvel1)" symbols >"$work/symbols"
for library in korvel orvane; do
  grep -qx "lib$library.so.1 libkorvel1 #MINVER#" "$work/symbols" || fail "the symbols file has no lib$library.so.1"
done
grep -qx " qx_init@Base $version" "$work/symbols" || fail "the symbols file does not name qx_init"
grep -qx " icc_reader_open@Base $version" "$work/symbols" || fail "the symbols file does not name icc_reader_open"

# Contents: each file in the package that ships it.
contents() { dpkg-deb -c "$(deb "$1")" | awk '{print $6}'; }
expect_file() {
  contents "$1" | grep -qx "./$2" || fail "$1 does not hold /$2"
}
expect_file libkorvel1 usr/lib/$multiarch/libkorvel.so.1
expect_file libkorvel1 usr/lib/$multiarch/liborvane.so.1
expect_file libkorvel1 lib/udev/rules.d/60-korvel-reader.rules
expect_file libkorvel-dev usr/include/korvel.h
expect_file libkorvel-dev usr/lib/$multiarch/pkgconfig/korvel.pc
expect_file libkorvel-dev usr/lib/$multiarch/cmake/Korvel/KorvelConfig.cmake
! contents libkorvel-dev | grep -q noconfig || fail "libkorvel-dev holds a CMake package without a build type"
expect_file korvel-tools usr/bin/korvel-cli
expect_file korvel-tools usr/bin/korvel-sim
expect_file korvel-tools usr/share/korvel/chs16.fon
expect_file korvel-updater usr/bin/korvel-updater
! contents korvel-updater | grep -qx ./usr/bin/updater || fail "korvel-updater still installs /usr/bin/updater"
expect_file python3-korvel usr/lib/python3/dist-packages/korvel/__init__.py
expect_file korvel-pcsc usr/lib/pcsc/drivers/korvel-pcsc.bundle/Contents/Info.plist
expect_file korvel-pcsc usr/lib/pcsc/drivers/korvel-pcsc.bundle/Contents/Linux/libkorvel_pcsc.so
expect_file korvel-pcsc usr/share/doc/korvel-pcsc/examples/reader.conf
expect_file korvel-pcsc lib/udev/rules.d/61-korvel-pcsc.rules
programs=(korvel-tools:korvel-cli korvel-tools:korvel-sim korvel-tools:korvel-glyph-builder
          korvel-updater:korvel-updater korvel-updater:updater-settings korvel-updater:update-publisher)
for entry in "${programs[@]}"; do
  expect_file "${entry%%:*}" "usr/share/man/man1/${entry#*:}.1.gz"
done

root=$work/root
for package in "${packages[@]}"; do
  dpkg -x "$(deb $package)" "$root"
done
libdir=$root/usr/lib/$multiarch

# Every program answers --help and --version on standard output with status 0, without a reader,
# a server or a display (the updater's window is never made).
for entry in "${programs[@]}"; do
  program=${entry#*:}
  help=$(env -u DISPLAY -u WAYLAND_DISPLAY LD_LIBRARY_PATH=$libdir "$root/usr/bin/$program" --help </dev/null) ||
    fail "$program --help failed"
  [[ "$help" == usage:* ]] || fail "$program --help printed no usage: $help"
  program_version=$(env -u DISPLAY -u WAYLAND_DISPLAY LD_LIBRARY_PATH=$libdir "$root/usr/bin/$program" --version </dev/null) ||
    fail "$program --version failed"
  [ "$program_version" = "$program $version" ] || fail "$program --version printed '$program_version'"
done

# Every ELF file is hardened as dpkg-buildflags asks: read-only relocations, bound at start.
elf_files=0
while IFS= read -r -d '' file; do
  [ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ] || continue
  elf_files=$((elf_files + 1))
  readelf -lW "$file" | grep -q GNU_RELRO || fail "${file#"$root"} has no read-only relocations"
  readelf -dW "$file" | grep -Eq 'BIND_NOW|FLAGS.*\bNOW\b' || fail "${file#"$root"} is not bound at start"
done < <(find "$root/usr" -type f -print0)
[ "$elf_files" -eq 9 ] || fail "found $elf_files ELF files in the packages, expected 9 (6 programs, 2 libraries, the PC/SC driver)"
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

# The packaged Python binding, on the packaged library, against the same virtual reader.
python_output=$(KORVEL_VIRTUAL_USB=$work/reader.sock LD_LIBRARY_PATH=$libdir \
  PYTHONPATH=$root/usr/lib/python3/dist-packages /usr/bin/python3 -c \
  'import korvel; r = korvel.Reader(korvel.USB); print(r.version()); r.close()')
[ "$python_output" = 51582D56332E3130 ] || fail "the packaged Python binding printed '$python_output'"
kill "$sim_pid"
wait "$sim_pid" || true
sim_pid=

# The packaged korvel-cli finds the packaged glyph file (its own virtual reader, no port named).
cli_output=$(cd "$work" && LD_LIBRARY_PATH=$libdir "$root/usr/bin/korvel-cli" lcd text 1 1 hello)
[[ "$cli_output" == *"glyph file: $root/usr/share/korvel/chs16.fon"*"show 5 characters: ok"* ]] ||
  fail "korvel-cli did not draw with the packaged chs16.fon: $cli_output"

# lintian at its most demanding: any tag it shows (overridden ones are not shown) fails. Its
# standard error only says that it runs as root (as CI does).
lintian --pedantic --info --fail-on error,warning,info,pedantic "$work"/deb/*.deb >"$work/lintian.txt" 2>"$work/lintian.err" ||
  { cat "$work/lintian.txt" "$work/lintian.err"; fail "lintian failed"; }
[ ! -s "$work/lintian.txt" ] || { cat "$work/lintian.txt"; fail "lintian reports tags"; }
echo "six packages of version $version: relations, symbols, contents, programs, hardening, an installed host program, the Python binding and lintian hold"
