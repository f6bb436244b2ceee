#!/usr/bin/env bash
# The list colours on a real desktop theme: the window tests run again on an
# X server of their own (Xvfb) under Qt's gtk3 platform theme with GTK's dark
# Adwaita, where the palette comes from GTK and not from a test. GTK keeps
# its own allocations at exit: leaks are the offscreen run's to find.
#   desktop_theme_test.sh UI-DESKTOP-USE-TEST
set -euo pipefail
test_binary="$1"
plugin="$(find /usr/lib -path '*qt6/plugins/platformthemes/libqgtk3.so' -print -quit 2>/dev/null)"
[ -n "$plugin" ] || { echo "skipped: Qt's gtk3 platform theme is not installed"; exit 77; }
command -v Xvfb >/dev/null || { echo "skipped: needs Xvfb"; exit 77; }

work="$(mktemp -d /tmp/tivesta-theme-test.XXXXXX)"
xpid=""
trap '[ -z "$xpid" ] || { kill "$xpid" 2>/dev/null; wait "$xpid" 2>/dev/null; }; rm -rf -- "$work"' EXIT
# A display of its own, on a number no one else has.
source "$(dirname "$0")/../support/own_display.sh"
start_own_display "$work" || { echo "FAIL: no X server came up"; exit 1; }
xpid="$XVFB_PID"
display="$DISPLAY_NUMBER"

env -u WAYLAND_DISPLAY DISPLAY="$display" QT_QPA_PLATFORM=xcb QT_QPA_PLATFORMTHEME=gtk3 \
  GTK_THEME=Adwaita:dark TIVESTA_EXPECT_DARK_THEME=1 ASAN_OPTIONS=detect_leaks=0 \
  "$test_binary" --gtest_filter='DesktopUseTest.ListTextReadsOnTheDesktopsOwnTheme'
