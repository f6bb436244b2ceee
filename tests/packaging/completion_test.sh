#!/usr/bin/env bash
# The bash completion the package installs: what it offers after each word.
#   completion_test.sh COMPLETION-FILE
set -uo pipefail
source "$1"
failed=0
# words typed (the last one is being completed) | the offers, sorted
while IFS='|' read -r typed expected; do
  read -r -a COMP_WORDS <<<"$typed"
  [[ "$typed" == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  _tivesta
  actual="$(printf '%s\n' "${COMPREPLY[@]}" | sort | xargs)"
  if [ "$actual" != "$expected" ]; then
    echo "FAIL: '$typed': offered '$actual', want '$expected'"
    failed=1
  fi
done <<CASES
tivesta |--help --version list open
tivesta l|list
tivesta list |--adapter --help --json --link-local --quiet --wait --watch
tivesta list --wat|--watch
tivesta list --json --w|--wait --watch
tivesta list --json --wai|--wait
tivesta list --wait |
tivesta list --adapter lo|lo
tivesta open |--help --link-local --no-browser --quiet --yes
tivesta open 10.0.0.5 --n|--no-browser
tivesta list --l|--link-local
tivesta open 10.0.0.5 --q|--quiet
CASES
exit "$failed"
