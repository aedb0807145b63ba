#!/usr/bin/env bash
# The sample card files (sim/cards/*.ini), as a host developer tries them: each loads into
# korvel-cli's built-in virtual reader and its card answers as the file sets it up. A sample
# without a line here fails, so that none ships untried.
# Usage: sample_cards.sh KORVEL_CLI CARDS_DIR
set -euo pipefail
cli=$1
cards=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
checked=()

expect() { # <card file> <text the output holds> <command...>
  local file=$1 text=$2 output
  shift 2
  output=$(cd "$work" && "$cli" --cards "$cards/$file" "$@" 2>&1) ||
    { echo "FAILED: korvel-cli --cards $file $*: $output" >&2; exit 1; }
  [[ "$output" == *"$text"* ]] || { echo "FAILED: korvel-cli --cards $file $* did not print '$text': $output" >&2; exit 1; }
  checked+=("$file")
}

expect m1_card.ini "card serial number: 12345678" m1 uid
expect m1_card.ini "block  4: 00112233445566778899AABBCCDDEEFF" m1 read 4 A0A1A2A3A4A5 a
expect sle4442.ini "0000: A2 13 10 91 FF FF 31 32" mem read 0 8 --card sle4442
expect sle4428.ini "0000: 00 11 22 33 44" mem read 0 5 --card sle4428
expect at24.ini "0000: 00 11 22 33" mem read 0 4 --card at24c02
expect contactless_cpu_card.ini "response data: 6F0A840E315041592E5359532E4444463031" pro apdu 00A404000E315041592E5359532E4444463031
expect contact_cpu_card.ini "status word: 6102" cpu apdu 00A40000023F00
expect magnetic_stripe.ini 'track 2: 26 bytes ";6222020200112233=2812101?"' swipe 1
expect magnetic_stripe.ini 'PIN entered: 6 bytes "123456"' pin 1 --show
expect identity_card.ini "440306199207081547" id read
expect social_security_card.ini "440306199207081547" ssc read

for file in "$cards"/*.ini; do
  [[ " ${checked[*]} " == *" $(basename "$file") "* ]] || { echo "FAILED: no check of $(basename "$file")" >&2; exit 1; }
done
echo "${#checked[@]} checks of the sample card files hold"
