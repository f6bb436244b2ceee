#!/usr/bin/env bash
# scripts/grant-capabilities works as root on the caller's build only: it
# refuses symbolic links and files of other users, and without --group gives
# the capable helper to the caller's own primary group, mode 0750.
#   grant_capabilities_test.sh SOURCE-DIR
set -euo pipefail
script="$1/scripts/grant-capabilities"
if [ "$(id -u)" -ne 0 ] || ! command -v setcap >/dev/null; then
  echo "skipped: needs root and setcap"
  exit 77
fi
caller=4243
other=4244
work="$(mktemp -d)"
trap 'rm -rf -- "$work"' EXIT
chmod 0755 "$work"
build="$work/build"
mkdir "$build"
chown "$caller:$caller" "$build"
helper="$build/tivesta-helper"
install -o "$caller" -g "$caller" -m 0755 /bin/true "$helper"
victim="$work/victim"
install -o "$other" -g "$other" -m 0644 /dev/null "$victim"

failures=0
grant() { SUDO_UID=$caller SUDO_GID=$caller "$script" "$@" >/dev/null 2>&1; }
expect() {  # expect WHAT EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1: expected '$2', got '$3'"
    failures=$((failures + 1))
  fi
}
state() { stat -c '%u:%g %a' "$1"; }

ln -s "$victim" "$build/link"
grant "$build/link" && expect "a link is refused" refused granted
grant "$build/link" --revoke && expect "a link is refused on revoke" refused revoked
expect "the link's target is untouched" "$other:$other 644" "$(state "$victim")"
expect "the link's target has no capability" "" "$(getcap "$victim")"

install -o "$other" -g "$other" -m 0755 /bin/true "$build/foreign"
grant "$build/foreign" && expect "another user's file is refused" refused granted
expect "another user's file is untouched" "$other:$other 755" "$(state "$build/foreign")"

grant "$build"
expect "granted to the caller's group" "0:$caller 750" "$(state "$helper")"
expect "the capabilities" "$helper cap_net_admin,cap_net_raw=ep" "$(getcap "$helper")"
grant "$build"  # again, on its own earlier grant
expect "granted again" "0:$caller 750" "$(state "$helper")"

grant "$build" --revoke
expect "revoked" "$caller:$caller 755" "$(state "$helper")"
expect "no capability after revoke" "" "$(getcap "$helper")"

chown "$other" "$build"
grant "$build" && expect "a folder of another user is refused" refused granted
expect "untouched in another's folder" "$caller:$caller 755" "$(state "$helper")"

[ "$failures" -eq 0 ] && echo "grant-capabilities: all cases pass"
exit "$failures"
