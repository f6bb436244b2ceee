#!/usr/bin/env bash
# tivesta's command line: each case's exit code and a word of its output.
# The window system is forced to X11 with no display, so a case that tried to
# open a window would fail instead of printing; no arguments at all is that
# case, which must end with one line and status 1, never an abort.
#   command_line_test.sh PROGRAM VERSION
set -uo pipefail
program="$1"
version="$2"
failed=0
# arguments | exit code | text expected on stdout or stderr
while IFS='|' read -r args code expected; do
  read -r -a argv <<<"$args"
  out="$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$program" "${argv[@]}" 2>&1)"
  status=$?
  if [ "$status" != "$code" ] || [[ "$out" != *"$expected"* ]]; then
    echo "FAIL: tivesta $args: exit $status (want $code), output: $out"
    failed=1
  fi
done <<CASES
--version|0|tivesta $version
-v|0|tivesta $version
--help|0|--version
-h|0|Usage: tivesta [-h | --help]
--bogus|2|tivesta: unknown option '--bogus'
some-file|2|unexpected argument 'some-file'
--version --bogus|2|unknown option '--bogus'
--help|0|tivesta list [-q] [--json] [--wait SECONDS] [--adapter NAME] [--link-local]
--help|0|tivesta open MAC|IP [-q] [-y | --yes] [--no-browser] [--link-local]
list --help|0|Usage: tivesta list
list --help|0|-q, --quiet
list --help|0|--link-local
list --help|0|--watch
--help|0|[--watch]
open --help|0|Usage: tivesta open MAC|IP
open --help|0|-y, --yes
open --help|0|--link-local
list --bogus|2|tivesta list: unknown option '--bogus'
list --bogus|2|Try 'tivesta list --help'.
--bogus|2|Try 'tivesta --help'.
list --wait soon|2|--wait takes seconds
list --watch --wait 3|2|--watch lists until interrupted
open|2|the device to open is missing
open office --yes|2|neither a MAC nor an IPv4 address
|1|'tivesta list' and 'tivesta open' work without one.
CASES

# The help names the program as people type it, never by the path it was
# started with, and speaks of nothing it does not do.
for args in "--help" "list --help" "open --help"; do
  read -r -a argv <<<"$args"
  out="$("$program" "${argv[@]}" 2>&1)"
  if [[ "$out" == *"$program"* ]] || [[ "$out" == *neighbour* ]]; then
    echo "FAIL: tivesta $args names its path or a neighbour entry: $out"
    failed=1
  fi
done

# No display at all, and a display that is named but not there: one line each.
for display in "" ":4242"; do
  out="$(env -u WAYLAND_DISPLAY DISPLAY="$display" QT_QPA_PLATFORM=xcb "$program" 2>&1)"
  status=$?
  lines="$(grep -c 'cannot show the window' <<<"$out")"
  if [ "$status" != 1 ] || [ "$lines" != 1 ]; then
    echo "FAIL: tivesta with DISPLAY='$display': exit $status (want 1), output: $out"
    failed=1
  fi
done
exit "$failed"
