#!/usr/bin/env bash
# The package's postinst gives the helper its capabilities under its own stat
# override or an administrator's that keeps it to root and one group, and
# refuses them (saying why, taking any earlier ones away) where the override
# lets every user run the helper or a user other than root change it. It runs
# as dpkg runs it, under /bin/sh, with the commands it calls faked on PATH:
# nothing on this machine is changed.
#   postinst_test.sh POSTINST
set -euo pipefail
postinst="$(realpath "$1")"
helper=/usr/libexec/tivesta/tivesta-helper
work="$(mktemp -d)"
trap 'rm -rf -- "$work"' EXIT

# Each fake writes its command line to the log; dpkg-statoverride --list
# answers with $OVERRIDE, or as dpkg does when there is none.
mkdir "$work/bin"
# shellcheck disable=SC2016 # the fakes expand their own arguments
for tool in getent addgroup setcap; do
  printf '#!/bin/sh\necho "%s $*" >>"$LOG"\n' "$tool" >"$work/bin/$tool"
done
cat >"$work/bin/dpkg-statoverride" <<'EOF'
#!/bin/sh
echo "dpkg-statoverride $*" >>"$LOG"
if [ "$1" = --list ]; then
  [ -n "$OVERRIDE" ] || exit 1
  echo "$OVERRIDE $2"
fi
EOF
chmod 0755 "$work/bin/"*

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
given="setcap cap_net_admin,cap_net_raw=ep $helper"
# override (empty: none yet)       outcome   why
cases=(
  "|                               given     -"
  "root tivesta 0750|              given     -"
  "root root 0700|                 given     -"
  "root tivesta 0754|              given     -"
  "#0 tivesta 0750|                given     -"
  "root tivesta 0755|              refused   every user may run it"
  "root tivesta 0751|              refused   every user may run it"
  "root tivesta 0770|              refused   users other than root may change it"
  "root tivesta 0752|              refused   users other than root may change it"
  "alice tivesta 0750|             refused   it belongs to alice"
  "root tivesta u=rwx|             refused   not an octal number"
)
for row in "${cases[@]}"; do
  override="${row%%|*}"
  read -r outcome why <<<"${row#*|}"
  : >"$work/log"
  status=0
  LOG="$work/log" OVERRIDE="$override" PATH="$work/bin:$PATH" \
    sh "$postinst" configure 2>"$work/err" || status=$?
  log="$(cat "$work/log")"
  said="$(cat "$work/err")"
  what="override '${override:-none}'"
  [ "$status" = 0 ] || fail "$what: postinst failed ($status): $said"
  if [ -z "$override" ] && [[ "$log" != *"--update --add root tivesta 0750 $helper"* ]]; then
    fail "$what: no override of its own was added: $log"
  fi
  case "$outcome" in
    given)
      [[ "$log" == *"$given"* ]] || fail "$what: no capabilities given: $log"
      [ -z "$said" ] || fail "$what: said: $said"
      ;;
    refused)
      [[ "$log" != *"$given"* ]] || fail "$what: capabilities given"
      [[ "$log" == *"setcap -r $helper"* ]] || fail "$what: earlier capabilities not taken away: $log"
      [[ "$said" == *"gets no capabilities"*"$why"* ]] || fail "$what: does not say '$why': $said"
      ;;
  esac
done

[ "$failures" -eq 0 ] && echo "postinst: all ${#cases[@]} cases pass"
exit "$failures"
