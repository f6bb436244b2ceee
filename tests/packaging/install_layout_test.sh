#!/usr/bin/env bash
# `cmake --install` puts every file where a Debian system looks for it, and
# nothing else.
#   install_layout_test.sh BUILD-DIR APP-ID
set -euo pipefail
build="$1"
id="$2"
prefix="$(mktemp -d)"
trap 'rm -rf -- "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
actual="$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)"
expected="$(sort <<FILES
bin/tivesta
libexec/tivesta/tivesta-helper
share/applications/$id.desktop
share/metainfo/$id.metainfo.xml
share/icons/hicolor/scalable/apps/$id.svg
share/icons/hicolor/16x16/apps/$id.png
share/icons/hicolor/22x22/apps/$id.png
share/icons/hicolor/24x24/apps/$id.png
share/icons/hicolor/32x32/apps/$id.png
share/icons/hicolor/48x48/apps/$id.png
share/icons/hicolor/64x64/apps/$id.png
share/icons/hicolor/128x128/apps/$id.png
share/icons/hicolor/256x256/apps/$id.png
share/man/man1/tivesta.1.gz
share/bash-completion/completions/tivesta
share/doc/tivesta/README.md
share/doc/tivesta/changelog.gz
share/doc/tivesta/copyright
FILES
)"
if [ "$actual" != "$expected" ]; then
  echo "FAIL: installed files differ from the expected layout:"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
# Each PNG is as large as its folder says (width and height from its header).
for size in 16 22 24 32 48 64 128 256; do
  png="$prefix/share/icons/hicolor/${size}x$size/apps/$id.png"
  read -r w0 w1 w2 w3 h0 h1 h2 h3 < <(od -An -tu1 -j16 -N8 "$png")
  width=$(((w0 << 24) | (w1 << 16) | (w2 << 8) | w3))
  height=$(((h0 << 24) | (h1 << 16) | (h2 << 8) | h3))
  [ "$width" = "$size" ] && [ "$height" = "$size" ] ||
    { echo "FAIL: the ${size}x$size icon is ${width}x$height"; exit 1; }
done
