#!/usr/bin/env bash
# scripts/netns-link and scripts/netns-demo-device: namespaces come and go,
# also when the command run between them fails, and the demo device starts
# in its namespace and is stopped by `down`.
#   netns_scripts_test.sh REPO-ROOT SIMULATOR
set -euo pipefail
root="$1"
simulator="$2"
[ "$(id -u)" -eq 0 ] || { echo "skipped: named network namespaces need root"; exit 77; }
link="$root/scripts/netns-link"
name="ct$$"
work="$(mktemp -d)"
trap '"$link" down "$name" >/dev/null 2>&1 || true; rm -rf -- "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
namespaces() {
  ip netns list | awk '{print $1}' | grep -c -- "^tivesta-$name-" || true
}

# run: the command's own status comes back and nothing is left behind.
out="$("$link" run "$name" -- ip -br addr show dev tv-pc)"
[[ "$out" == *"192.168.1.20/24"* ]] || fail "the PC side has no address: $out"
[ "$(namespaces)" = 0 ] || fail "run left namespaces behind"
status=0
"$link" run "$name" 10.1.2.3/16 -- false >/dev/null || status=$?
[ "$status" = 1 ] || fail "run returned $status for a failing command"
[ "$(namespaces)" = 0 ] || fail "a failing command left namespaces behind"

# up, demo device, down.
"$link" up "$name" >/dev/null
[ "$(namespaces)" = 2 ] || fail "up made $(namespaces) namespaces"
if "$link" up "$name" 2>/dev/null; then fail "a second up succeeded"; fi
[ "$(namespaces)" = 2 ] || fail "a refused up removed the namespaces"
started="$(TMPDIR="$work" DEVICESIM="$simulator" "$root/scripts/netns-demo-device" "$name" -b)"
pid="$(sed -n 's/^netns-demo-device: pid \([0-9]*\),.*/\1/p' <<<"$started")"
[ -n "$pid" ] || fail "the demo device did not start: $started"
addresses="$(ip -n "tivesta-$name-dev" -br addr show dev tvd0)"
[[ "$addresses" == *"10.0.0.5/32"* ]] || fail "device 0 has no address: $addresses"
"$link" down "$name"
[ "$(namespaces)" = 0 ] || fail "down left namespaces behind"
# Running, as opposed to gone or a zombie waiting for whoever adopted it.
running() {
  [ -r "/proc/$pid/stat" ] && [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" != Z ]
}
for _ in $(seq 50); do running || break; sleep 0.1; done
if running; then fail "the simulator still runs after down"; fi
echo "netns scripts: ok"
