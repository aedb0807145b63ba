#!/usr/bin/env bash
# korvel-sim --tcp: listens on the loopback address with a free port when asked for port 0, prints
# the KORVEL_VIRTUAL_USB value that reaches it, and answers korvel-cli there; a malformed --tcp
# value is refused with the usage text.
#   korvel_sim_tcp.sh <korvel-sim> <korvel-cli>
set -euo pipefail
sim=$1 cli=$2
work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; cat "$work/sim.out" 2>/dev/null; exit 1; }

for bad in "" "x" "127.0.0.1:" "127.0.0.1:65536" "[::1:5" "host name:5"; do
  status=0
  "$sim" --tcp "$bad" >/dev/null 2>"$work/usage" || status=$?
  [ "$status" -eq 2 ] && grep -q '^usage: korvel-sim' "$work/usage" || fail "--tcp '$bad' gave status $status"
done

"$sim" --tcp 0 >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
  grep -q 'KORVEL_VIRTUAL_USB=' "$work/sim.out" && break
  kill -0 "$sim_pid" 2>/dev/null || fail "korvel-sim ended"
  sleep 0.1
done
address=$(sed -n 's/.*export KORVEL_VIRTUAL_USB=\(tcp:[^ ]*\).*/\1/p' "$work/sim.out")
[[ "$address" =~ ^tcp:127\.0\.0\.1:[1-9][0-9]*$ ]] || fail "korvel-sim printed '$address'"

KORVEL_VIRTUAL_USB=$address "$cli" --port 100 version >"$work/cli.out" 2>&1 || fail "korvel-cli: $(cat "$work/cli.out")"
grep -q '^reader version: 51582D56332E3130 ("QX-V3.10")$' "$work/cli.out" || fail "korvel-cli said: $(cat "$work/cli.out")"
echo "korvel-sim on $address answered korvel-cli"
