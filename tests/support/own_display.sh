# Sourced by the tests that need an X server: start_own_display starts Xvfb
# on a display number that the X server itself finds free (-displayfd), so
# no other test, and no one else's server on this machine, can be on it.
# A number chosen in advance (from the process id, say) can already be taken;
# Xvfb then fails to start and the test talks to another server.
#   start_own_display WORK-DIR [COMMAND-PREFIX...]
# sets DISPLAY_NUMBER (":N") and XVFB_PID; the prefix runs Xvfb as another
# user (setpriv ...). Returns non-zero when no server came up in 20 s.
start_own_display() {
  local work="$1"
  shift
  local numberFile="$work/xvfb-display"
  : >"$numberFile"
  "$@" Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$numberFile" >/dev/null 2>&1 &
  XVFB_PID=$!
  local number=""
  for _ in $(seq 200); do
    number="$(head -n1 "$numberFile" 2>/dev/null | tr -dc 0-9)"
    [ -n "$number" ] && [ -S "/tmp/.X11-unix/X$number" ] && break
    kill -0 "$XVFB_PID" 2>/dev/null || return 1
    sleep 0.1
  done
  [ -n "$number" ] || return 1
  DISPLAY_NUMBER=":$number"
}
