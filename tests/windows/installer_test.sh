#!/usr/bin/env bash
# The kit's installer under wine64, in a Wine prefix of its own made for this run:
#   1. a silent install into a folder with a space in its name puts every file of the SDK
#      where it belongs, byte for byte, a datainit.inf template without secrets, the
#      publisher's key, the uninstaller and its Add/Remove Programs entry (publisher, icon and
#      the kit's size among its values), and nothing else;
#   2. the product's own files and a changed settings file (spelt Datainit.inf, as the product
#      may) survive a silent upgrade without /D, which finds the folder by itself;
#   3. the silent uninstall, started as Add/Remove Programs would, removes exactly the kit's
#      files and its entry, and keeps the settings and the product's files;
#   4. a reinstall keeps the changed settings.
# Judged by the files and the registry, never by an exit code alone. The 32-bit installer is
# built too; it runs only where the 32-bit Wine does (see the NOT RUN line).
# usage: tests/windows/installer_test.sh SDK_FOLDER WORK_FOLDER
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
sdk=$(cd "${1:?SDK folder}" && pwd)
work=${2:?work folder}
wine64=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

fail() { printf 'installer test: %s\n' "$*" >&2; exit 1; }

mkdir -p "$work"
work=$(cd "$work" && pwd)
scratch=$(mktemp -d "$work/run.XXXXXX")
export WINEPREFIX=$scratch/prefix WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
cleanup() {
  "$wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT

od -An -tx1 -N32 /dev/urandom | tr -d ' \n' >"$scratch/publisher.pub"
publisher_key=$(cat "$scratch/publisher.pub")
"$root/packaging/windows/make-installer" --publisher-key "$scratch/publisher.pub" --sdk "$sdk" \
  --out "$scratch" x86_64 i686 >/dev/null
setup=$(echo "$scratch"/korvel-kit-*-x86_64-setup.exe)
[ -f "$setup" ] && [ -f "$(echo "$scratch"/korvel-kit-*-i686-setup.exe)" ] || fail "the installers were not made"

# One server for the whole run: Wine's services start once, not for every program.
mkdir -p "$WINEPREFIX"
"$wineserver" -p
"$wine64" wineboot --init >/dev/null 2>&1
[ -d "$WINEPREFIX/drive_c/Program Files" ] || fail "the Wine prefix was not made"

folder='C:\Program Files\Lumora Pharmacy'
program=$WINEPREFIX/drive_c/Program\ Files/Lumora\ Pharmacy
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Korvel'

# Runs a command line as a roll-out's batch file does (/D last and unquoted, spaces and all;
# cmd waits for each program of a batch file).
run_batch() { # <command line>
  printf '%s\r\n' "$1" >"$scratch/step.bat"
  "$wine64" cmd.exe /c "Z:${scratch//\//\\}\\step.bat" >/dev/null 2>&1
}
install() { # [/D=FOLDER]
  run_batch "\"Z:${setup//\//\\}\" /S $*" || fail "the installer ended with $?"
}
registry_value() { # <name>: the value of the kit's uninstall entry, empty when there is none
  "$wine64" reg query "$uninstall_key" /v "$1" 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}
listing() { (cd "$program" && find . -type f | sed 's|^\./||' | LC_ALL=C sort); }

# Where each installed file comes from in the SDK: the product's DLLs and the glyph file at the
# top, the updater too (from its architecture's folder or from tools/), the tools below.
declare -A expected=([Korvel.dll]=x86_64/Korvel.dll [Orvane.dll]=x86_64/Orvane.dll
  [chs16.fon]=tools/chs16.fon)
for file in "$sdk"/tools/*; do
  [ "$(basename "$file")" = updater.exe ] || expected[tools/$(basename "$file")]=tools/$(basename "$file")
done
updater=$(cd "$sdk" && { ls x86_64/updater.exe tools/updater.exe 2>/dev/null || true; } | head -n 1)
if [ -n "$updater" ]; then
  expected[updater.exe]=$updater
  for tool in updater-settings.exe update-publisher.exe; do
    expected[tools/$tool]=$(dirname "$updater")/$tool
  done
fi
if [ -z "$updater" ] && [ -n "$(find "$sdk" -iname updater.exe)" ]; then
  fail "the SDK holds $(cd "$sdk" && find . -iname updater.exe), where the installer does not look"
fi

check_kit_files() {
  local file
  for file in "${!expected[@]}"; do
    cmp -s "$sdk/${expected[$file]}" "$program/$file" ||
      fail "$file is not the SDK's ${expected[$file]} ($(ls -l "$program/$file" 2>&1))"
  done
  [ "$(cat "$program/publisher.key")" = "$publisher_key"$'\r' ] || fail "publisher.key does not hold the key"
  [ -f "$program/korvel-uninstall.exe" ] || fail "no uninstaller"
}

echo "-- silent install into $folder"
install "/D=$folder"
check_kit_files
want=$( (printf '%s\n' "${!expected[@]}" datainit.inf korvel-uninstall.exe publisher.key) | LC_ALL=C sort)
[ "$(listing)" = "$want" ] || fail "the installed files differ from the kit's: $(diff <(echo "$want") <(listing) || true)"
settings=$program/datainit.inf
grep -q $'^publisherkey='"$publisher_key"$'\r$' "$settings" || fail "datainit.inf has no publisherkey line"
grep -q $'^datapw=1\r$' "$settings" || fail "datainit.inf is not in scrambled mode"
grep -v $'\r$' "$settings" && fail "datainit.inf has lines without CRLF"
grep -i -E '^(pw|ftppw|user|ftpuser|database|server|update)=' "$settings" &&
  fail "the datainit.inf template holds a connection value"
[ "$(registry_value InstallLocation)" = "$folder" ] || fail "InstallLocation: $(registry_value InstallLocation)"
[ "$(registry_value QuietUninstallString)" = "\"$folder\\korvel-uninstall.exe\" /S" ] ||
  fail "QuietUninstallString: $(registry_value QuietUninstallString)"
[ "$(registry_value Publisher)" = "Korvel kit team" ] || fail "Publisher: $(registry_value Publisher)"
[ "$(registry_value DisplayIcon)" = "$folder\korvel-uninstall.exe,0" ] ||
  fail "DisplayIcon: $(registry_value DisplayIcon)"
# The kit's files in KB: at least their size on this side, rounded up per file by makensis.
kit_kb=$(( ($(cat "$sdk/x86_64/Korvel.dll" "$sdk/x86_64/Orvane.dll" | wc -c) + 1023) / 1024 ))
estimated_kb=$(($(registry_value EstimatedSize)))
[ "$estimated_kb" -ge "$kit_kb" ] || fail "EstimatedSize: $estimated_kb KB, the product's DLLs alone are $kit_kb KB"

echo "-- the product's files and changed settings through an upgrade without /D"
mv "$settings" "$program/Datainit.inf"
settings=$program/Datainit.inf
printf '[System_usestring]\r\nSys_name=Lumora.exe\r\n' >>"$settings"
cp "$settings" "$scratch/settings.changed"
mkdir -p "$program/Update/nowlog"
echo product >"$program/Lumora.exe"
echo list >"$program/Update/nowlog/2.ini"
echo note >"$program/tools/notes.txt"
printf '0123456789abcdef\n' >"$program/settings.key"
for file in "$program/Korvel.dll" "$program/tools/korvel-cli.exe"; do echo old >"$file"; done
install
check_kit_files
cmp -s "$settings" "$scratch/settings.changed" || fail "the upgrade changed Datainit.inf"
[ ! -e "$program/datainit.inf" ] || fail "the upgrade wrote a second datainit.inf beside Datainit.inf"

echo "-- silent uninstall"
uninstaller=$(registry_value QuietUninstallString)
run_batch "$uninstaller" || fail "the uninstaller ended with $?"
# The uninstaller hands over to a copy of itself and returns: its entry goes last.
for _ in $(seq 60); do
  [ -z "$(registry_value DisplayName)" ] && break
  sleep 0.5
done
[ -z "$(registry_value DisplayName)" ] || fail "the uninstaller left its Add/Remove Programs entry"
kept=$(printf '%s\n' Datainit.inf Lumora.exe Update/nowlog/2.ini settings.key tools/notes.txt | LC_ALL=C sort)
[ "$(listing)" = "$kept" ] || fail "after the uninstall: $(diff <(echo "$kept") <(listing) || true)"
cmp -s "$settings" "$scratch/settings.changed" || fail "the uninstaller changed Datainit.inf"

echo "-- reinstall"
install "/D=$folder"
check_kit_files
cmp -s "$settings" "$scratch/settings.changed" || fail "the reinstall changed Datainit.inf"
[ ! -e "$program/datainit.inf" ] || fail "the reinstall wrote a second datainit.inf"

echo "installer test: passed (x86_64 installer under wine64)"
reason="this test runs the 64-bit one"
/usr/lib/wine/wine --version >/dev/null 2>&1 || reason="this machine cannot start the 32-bit Wine"
echo "NOT RUN: the i686 installer (built, an x86 program): $reason."
