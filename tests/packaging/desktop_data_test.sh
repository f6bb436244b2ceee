#!/usr/bin/env bash
# The launcher, the metainfo and the manual page pass their validators, and
# every one of them names the version CMake has.
#   desktop_data_test.sh PACKAGING-BUILD-DIR APP-ID VERSION
set -uo pipefail
dir="$1"
id="$2"
version="$3"
for tool in desktop-file-validate appstreamcli man; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing (scripts/install-deps test)"; exit 77; }
done
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}
desktop="$dir/$id.desktop"
metainfo="$dir/$id.metainfo.xml"
out="$(desktop-file-validate "$desktop" 2>&1)" || fail "desktop-file-validate: $out"
grep -v ': hint: ' <<<"$out" | grep -q . && fail "desktop-file-validate: $out"
out="$(appstreamcli validate --no-net "$metainfo" 2>&1)" || fail "appstreamcli validate: $out"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo's release is not $version"
# groff's warnings (a bad macro, a line that does not fit) go to stderr.
out="$(MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 "$dir/tivesta.1" 2>&1 >/dev/null)"
[ -z "$out" ] || fail "man --warnings: $out"
grep -q "\"Tivesta $version\"" "$dir/tivesta.1" || fail "the manual page does not name $version"
zcat "$dir/changelog.gz" | head -n 1 | grep -q "^tivesta ($version)" ||
  fail "the package changelog's first entry is not $version"
exit "$failed"
