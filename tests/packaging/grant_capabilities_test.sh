#!/usr/bin/env bash
# shellcheck disable=SC2317 # the cleanup and the cases' setups are called by name
# scripts/grant-capabilities gives the helper its capabilities only where no
# other user can swap it: a regular file with one name, of the caller's, in a
# folder of the caller's that only root and the caller can change, up to /
# (a sticky folder of root's above it passes). A name swapped after the open
# does not redirect it. Without --group it refuses a primary group that
# another user shares. Each case runs as the throwaway caller through SUDO_UID
# and SUDO_GID on a fresh tree; the accounts are made here and removed.
#   grant_capabilities_test.sh SOURCE-DIR
set -euo pipefail
script="$(realpath "$1")/scripts/grant-capabilities"
skip() {
  echo "skipped: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root (it makes users and gives capabilities)"
for tool in setcap getcap useradd userdel groupadd groupdel timeout; do
  command -v "$tool" >/dev/null || skip "needs $tool"
done
realChown="$(command -v chown)"

tag="tvg$$"
work="$(mktemp -d /tmp/tivesta-grant-test.XXXXXX)"
chmod 0755 "$work"
madeUsers=()
madeGroups=()
cleanup() {
  local name
  for name in "${madeUsers[@]}"; do userdel "$name" 2>/dev/null || true; done
  for name in "${madeGroups[@]}"; do groupdel "$name" 2>/dev/null || true; done
  rm -rf -- "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

install -m 0755 /bin/true "$work/probe"
setcap cap_net_raw=ep "$work/probe" 2>/dev/null || skip "$work cannot hold file capabilities"
rm -f -- "$work/probe"

# The caller, alone in a group of its own (and listed in it: that is no other
# member); another user, whose primary group is one group and who is listed in
# a second.
account() {  # account USER PRIMARY-GROUP [SUPPLEMENTARY]
  useradd --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin -N \
    -g "$2" ${3:+-G "$3"} "$1"
  madeUsers+=("$1")
}
for g in own primary member; do
  groupadd "$tag$g"
  madeGroups+=("$tag$g")
done
account "${tag}c" "${tag}own" "${tag}own"
account "${tag}x" "${tag}primary" "${tag}member"
cuid="$(id -u "${tag}c")"
cgid="$(getent group "${tag}own" | cut -d: -f3)"
xuid="$(id -u "${tag}x")"
xgid="$(getent group "${tag}primary" | cut -d: -f3)"
mgid="$(getent group "${tag}member" | cut -d: -f3)"
wanted="cap_net_admin,cap_net_raw=ep"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
state() { stat -c '%u:%g %a %F' -- "$1" 2>/dev/null || echo gone; }
capsOf() {
  local out
  out="$(getcap "$1" 2>/dev/null)" || true
  out="${out#"$1"}"
  out="${out# = }"
  echo "${out# }"
}

# Each case's tree: $top (root 0755) / build (the caller's, 0755) / the helper
# and a window that holds a capability, and a file of the other user's.
fixture() {
  top="$work/$1"
  build="$top/build"
  helper="$build/tivesta-helper"
  window="$build/tivesta"
  victim="$top/victim"
  install -d -m 0755 "$top"
  install -d -o "$cuid" -g "$cgid" -m 0755 "$build"
  install -o "$cuid" -g "$cgid" -m 0755 /bin/true "$helper"
  install -o "$cuid" -g "$cgid" -m 0755 /bin/true "$window"
  setcap cap_net_raw=ep "$window"
  install -o "$xuid" -g "$xgid" -m 0644 /dev/null "$victim"
}
grant() {  # grant [ARGS...], as the caller with the case's primary group
  SUDO_UID="$cuid" SUDO_GID="$gid" timeout 60 "$script" "$@"
}

# Changes a case makes to its fixture; they set target, gid and args.
setup_sound() { :; }
setup_regranted() { grant "$build" >/dev/null; }
setup_revoked() { grant "$build" >/dev/null; args=(--revoke); }
setup_link() { ln -s "$victim" "$build/link"; target="$build/link"; }
setup_link_revoke() { setup_link; args=(--revoke); }
setup_other_users_file() { chown "$xuid:$xgid" "$helper"; }
setup_two_names() { ln "$helper" "$build/second-name"; }
setup_fifo() { rm -f -- "$helper"; mkfifo -m 0644 "$helper"; chown "$cuid:$cgid" "$helper"; }
setup_other_users_folder() { chown "$xuid" "$build"; }
setup_folder_group_writable() { chmod 0775 "$build"; }
setup_folder_others_writable() { chmod 0757 "$build"; }
setup_folder_link() { ln -s build "$top/linked"; target="$top/linked/tivesta-helper"; }
setup_above_group_writable() { chmod 0775 "$top"; }
setup_above_others_writable() { chmod 0757 "$top"; }
setup_above_other_users() { chown "$xuid" "$top"; }
setup_above_sticky_of_root() { chmod 1777 "$top"; }
setup_above_sticky_of_other() { chown "$xuid" "$top"; chmod 1777 "$top"; }
setup_shared_primary() { gid="$xgid"; }
setup_shared_member() { gid="$mgid"; }
setup_shared_given() { gid="$mgid"; args=(--group "${tag}member"); }
# Between the open and the first change, the helper's name comes to lead to
# the other user's file (as if the folder had been raced).
setup_swapped() {
  mkdir "$top/bin"
  cat >"$top/bin/chown" <<EOF
#!/bin/sh
if [ ! -e "$top/swapped" ]; then
  : >"$top/swapped"
  mv "$helper" "$helper.moved"
  ln -s "$victim" "$helper"
fi
exec "$realChown" "\$@"
EOF
  chmod 0755 "$top/bin/chown"
  PATH="$top/bin:$PATH"
}

# name                     outcome   what the refusal names
cases=(
  "sound                   granted   -"
  "regranted               granted   -"
  "revoked                 revoked   -"
  "link                    refused   link"
  "link_revoke             refused   link"
  "other_users_file        refused   another"
  "two_names               refused   names"
  "fifo                    refused   regular"
  "other_users_folder      refused   folder"
  "folder_group_writable   refused   written"
  "folder_others_writable  refused   written"
  "folder_link             refused   link"
  "above_group_writable    refused   written"
  "above_others_writable   refused   written"
  "above_other_users       refused   another"
  "above_sticky_of_root    granted   -"
  "above_sticky_of_other   refused   another"
  "shared_primary          refused   --group"
  "shared_member           refused   --group"
  "shared_given            granted   -"
  "swapped                 undone    meanwhile"
)
for row in "${cases[@]}"; do
  read -r name outcome says <<<"$row"
  fixture "$name"
  target="$build"
  gid="$cgid"
  args=()
  savedPath="$PATH"
  "setup_$name"
  before="$(state "$helper") $(state "$victim") $(capsOf "$window")"
  status=0
  grant "$target" "${args[@]}" >"$top/out" 2>"$top/err" || status=$?
  PATH="$savedPath"
  said="$(cat "$top/err")"
  if [ "$says" != - ] && [[ "$said" != *"$says"* ]]; then
    fail "$name: the refusal does not say '$says': $said"
  fi
  leftovers="$(find "$top" -name '.grant-capabilities.*')"
  [ -z "$leftovers" ] || fail "$name: left behind: $leftovers"
  case "$outcome" in
    granted)
      [ "$status" = 0 ] || fail "$name: refused: $said"
      [ "$(state "$helper")" = "0:$gid 750 regular file" ] ||
        fail "$name: the helper is $(state "$helper"), not root:$gid 0750"
      [ "$(capsOf "$helper")" = "$wanted" ] ||
        fail "$name: the helper holds '$(capsOf "$helper")', not $wanted"
      [ "$(stat -c %h "$helper")" = 1 ] || fail "$name: the helper has another name"
      [ -z "$(capsOf "$window")" ] || fail "$name: the window kept $(capsOf "$window")"
      ;;
    revoked)
      [ "$status" = 0 ] || fail "$name: refused: $said"
      [ "$(state "$helper")" = "$cuid:$cgid 755 regular file" ] ||
        fail "$name: the helper is $(state "$helper") after --revoke"
      [ -z "$(capsOf "$helper")" ] || fail "$name: the helper kept $(capsOf "$helper")"
      ;;
    refused)
      [ "$status" != 0 ] || fail "$name: granted"
      after="$(state "$helper") $(state "$victim") $(capsOf "$window")"
      [ "$after" = "$before" ] || fail "$name: changed from '$before' to '$after'"
      for f in "$helper" "$victim"; do
        [ -z "$(capsOf "$f")" ] || fail "$name: $f holds $(capsOf "$f")"
      done
      ;;
    undone)
      # The opened file was changed, not what its name came to lead to; it
      # holds nothing once the swap is seen.
      [ "$status" != 0 ] || fail "$name: granted"
      [ "$(state "$victim")" = "$xuid:$xgid 644 regular empty file" ] ||
        fail "$name: the other user's file became $(state "$victim")"
      [ -z "$(capsOf "$victim")" ] || fail "$name: the other user's file holds $(capsOf "$victim")"
      [ "$(state "$helper.moved")" = "0:$gid 750 regular file" ] ||
        fail "$name: the opened file is $(state "$helper.moved")"
      [ -z "$(capsOf "$helper.moved")" ] || fail "$name: the opened file kept $(capsOf "$helper.moved")"
      ;;
  esac
done

[ "$failures" -eq 0 ] && echo "grant-capabilities: all ${#cases[@]} cases pass"
exit "$failures"
