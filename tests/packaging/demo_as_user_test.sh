#!/usr/bin/env bash
# The demo as an ordinary user meets it: a user with sudo rights and an X
# display runs scripts/demo from the source tree on a build of their own;
# the window runs as that user, Enter answers the start-up question, Alt+O
# opens the first device, Enter answers the notice, and the desktop's own
# browser (chromium, through xdg-open) shows the device's page. The page's
# ExitTivesta link ends the window, and the demo leaves no namespace, no
# capability and no scratch folder behind.
#   demo_as_user_test.sh SOURCE-DIR BUILD-DIR
set -euo pipefail
source_dir="$(realpath "$1")"
build_dir="$(realpath "$2")"
for tool in sudo xdotool xwininfo Xvfb chromium xdg-open setpriv useradd getcap; do
  command -v "$tool" >/dev/null || { echo "skipped: needs $tool"; exit 77; }
done
[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root (it makes a user and namespaces)"; exit 77; }

user="tvdemo$$"
work="$(mktemp -d /tmp/tivesta-demo-test.XXXXXX)"
chmod 0755 "$work"
sudoers="/etc/sudoers.d/tivesta-demo-test-$$"
xpid=""
demo_pid=""
cleanup() {
  # The window first, the way a user closes it, so the demo's own clean-up
  # runs; whatever is left after that is killed.
  pkill -TERM -u "$user" -x tivesta 2>/dev/null || true
  if [ -n "$demo_pid" ]; then
    for _ in $(seq 50); do kill -0 "$demo_pid" 2>/dev/null || break; sleep 0.2; done
    kill -TERM "$demo_pid" 2>/dev/null || true
    wait "$demo_pid" 2>/dev/null || true
  fi
  if [ -n "$xpid" ]; then
    kill "$xpid" 2>/dev/null || true
    wait "$xpid" 2>/dev/null || true
  fi
  pkill -KILL -u "$user" 2>/dev/null || true
  rm -f -- "$sudoers"
  userdel "$user" 2>/dev/null || true
  rm -rf -- "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

useradd --no-create-home --home-dir "$work/home" --shell /bin/bash --user-group "$user"
install -d -o "$user" -g "$user" -m 0700 "$work/home" "$work/home/tmp"
# Sanitized builds keep Qt's caches at exit: leaks are the unit tests' job.
printf '%s ALL=(ALL) NOPASSWD: ALL\nDefaults:%s env_keep += "ASAN_OPTIONS"\n' "$user" "$user" >"$sudoers"
chmod 0440 "$sudoers"

# The user's own build: the three programs where a build folder has them.
build="$work/home/build"
install -d -o "$user" -g "$user" "$build" "$build/tools" "$build/tools/devicesim"
install -o "$user" -g "$user" -m 0755 "$build_dir/tivesta" "$build_dir/tivesta-helper" "$build/"
install -o "$user" -g "$user" -m 0755 "$build_dir/tools/devicesim/tivesta-devicesim" \
  "$build/tools/devicesim/"

# The user's display, on a number no one else has.
source "$source_dir/tests/support/own_display.sh"
if ! start_own_display "$work" setpriv --reuid="$user" --regid="$user" --init-groups --; then
  echo "FAIL: no X server came up for $user"
  exit 1
fi
xpid="$XVFB_PID"
display="$DISPLAY_NUMBER"

log="$work/demo.log"
setpriv --reuid="$user" --regid="$user" --init-groups -- \
  env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$work/home" USER="$user" LOGNAME="$user" \
  TMPDIR="$work/home/tmp" DISPLAY="$display" ASAN_OPTIONS=detect_leaks=0 \
  "$source_dir/scripts/demo" "$build" >"$log" 2>&1 &
demo_pid=$!

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
x() { DISPLAY="$display" xdotool "$@"; }
# The visible window whose title matches, once it is there.
window() {
  for _ in $(seq "${2:-150}"); do
    local id
    id="$(x search --onlyvisible --name "$1" 2>/dev/null | tail -1)" || true
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.2
  done
  return 1
}
# Keys to a window: there is no window manager to give it the focus. A key
# that comes before the window takes it is lost, so every press below is
# repeated until what it should do has happened.
keys() {
  local id="$1"
  shift
  x windowfocus --sync "$id" 2>/dev/null && x key "$@"
}
# Whether window ID is on the screen with a title matching TITLE. Asked of
# that one window: a search over all of them fails now and then while the
# browser makes and drops windows of its own, and a failed search would read
# as "gone".
shown() {
  local title="$1" id="$2"
  DISPLAY="$display" xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' &&
    x getwindowname "$id" 2>/dev/null | grep -q -- "$title"
}
# Presses `keys` on window ID (titled TITLE) until it is gone; false if it stays.
press_until_gone() {
  local id="$1" title="$2"
  shift 2
  for _ in $(seq 30); do
    shown "$title" "$id" || return 0
    keys "$id" "$@" || true
    for _ in $(seq 10); do shown "$title" "$id" || return 0; sleep 0.1; done
  done
  ! shown "$title" "$id"
}
# A point in the lower half of window ID, below the device page's few
# lines: blank_x, blank_y.
blank_of() {
  local geometry width height
  geometry="$(x getwindowgeometry "$1" 2>/dev/null | sed -n 's/.*Geometry: \([0-9]*\)x\([0-9]*\).*/\1 \2/p')"
  read -r width height <<<"$geometry" || return 1
  [ -n "$height" ] || return 1
  blank_x=$((width / 2))
  blank_y=$((height * 3 / 4))
}
# The window's program has ended (within 20 s); false if it still runs.
window_ended() {
  for _ in $(seq 100); do pgrep -u "$user" -x tivesta >/dev/null || return 0; sleep 0.2; done
  return 1
}

if question="$(window '^Tivesta$')"; then
  press_until_gone "$question" '^Tivesta$' Return || fail "the start-up question stayed"
  main="$(window '^Tivesta$')"
  # Open Web does something once a device has answered: until the notice
  # shows, press it again.
  notice=""
  for _ in $(seq 15); do
    keys "$main" alt+o || true
    notice="$(window '^Warning$' 10)" && break
  done
  if [ -n "$notice" ]; then
    press_until_gone "$notice" '^Warning$' Return || fail "the notice stayed"
  else
    fail "Open Web showed no notice"
  fi
  if page="$(window 'KX-100 - ' 300)"; then
    # The page's only link: ExitTivesta. A click on the page's blank lower
    # part gives the page (not the browser's bar) the keyboard; Tab then
    # reaches the link. Once followed, the page's title says so.
    # Once seen, it stays seen: the page's title may change again as the
    # window ends, before its process is gone.
    was_followed=0
    followed() {
      [ "$was_followed" = 1 ] && return 0
      if shown 'KX-100 - ExitTivesta' "$page" || ! pgrep -u "$user" -x tivesta >/dev/null; then
        was_followed=1
      fi
      [ "$was_followed" = 1 ]
    }
    for _ in $(seq 10); do
      followed && break
      blank_of "$page" && x mousemove --window "$page" "$blank_x" "$blank_y" click 1 2>/dev/null || true
      keys "$page" Tab Return || true
      for _ in $(seq 50); do followed && break; sleep 0.1; done
    done
    followed || fail "the page's ExitTivesta link was not followed"
  else
    fail "the browser did not show the device's page"
  fi
  window_ended || fail "ExitTivesta did not end the window"
else
  fail "the start-up question never showed"
fi

# The demo's clean-up: the window ended it.
for _ in $(seq 100); do kill -0 "$demo_pid" 2>/dev/null || break; sleep 0.2; done
if kill -0 "$demo_pid" 2>/dev/null; then
  fail "the demo did not end with its window"
else
  wait "$demo_pid" && status=0 || status=$?
  demo_pid=""
  [ "$status" -eq 0 ] || fail "the demo ended with status $status"
fi
name="$(sed -n 's/^netns-link: tivesta-\(demo-[0-9]*\)-pc .*/\1/p' "$log" | head -1)"
[ -n "$name" ] || fail "the demo made no namespaces of its own"
if [ -n "$name" ] && ip netns list | grep -q -- "$name"; then fail "namespaces left: $name"; fi
[ -z "$(getcap "$build/tivesta-helper")" ] || fail "the helper kept its capabilities"
scratch="$(sed -n 's|.* control \(/[^ ]*/tivesta-demo\.[^/]*\)/.*|\1|p' "$log" | head -1)"
[ -n "$scratch" ] || fail "the demo named no scratch folder"
if [ -n "$scratch" ] && [ -e "$scratch" ]; then fail "the demo left $scratch"; fi
# The browser ran as the user, with the user's home for its profile (and
# the user's TMPDIR for its sockets: a root-owned one stops it at once).
[ -d "$work/home/.config/chromium" ] || fail "the browser kept no profile in the user's home"

if [ "$failures" -ne 0 ]; then
  echo "--- demo output"
  grep -v 'ERROR:dbus\|object_proxy' "$log" | tail -30
  exit 1
fi
echo "the demo as $user: question, device page in chromium, ExitTivesta, clean end"
