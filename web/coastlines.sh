#!/usr/bin/env bash
# The world's coastlines for the page's map, from Debian's gnuplot-doc (its world map example,
# longitude and latitude pairs, one outline after another): coastlines.sh OUT_DIR leaves
# OUT_DIR/world.dat, or nothing when the package cannot be had; the map then shows only its
# lines of latitude and longitude. The package is unpacked there, never installed.
set -uo pipefail
out=$(realpath -m "$1")
[ -s "$out/world.dat" ] && exit 0
for installed in /usr/share/doc/gnuplot/examples/world.dat /usr/share/doc/gnuplot-doc/examples/world.dat; do
  if [ -s "$installed" ]; then
    cp "$installed" "$out/world.dat"
    exit 0
  fi
done
mkdir -p "$out/coastlines"
cd "$out/coastlines" || exit 0
if apt-get -qq download gnuplot-doc >/dev/null 2>&1 && dpkg-deb -x gnuplot-doc_*.deb tree; then
  found=$(find tree -name world.dat -print -quit)
  [ -n "$found" ] && cp "$found" "$out/world.dat"
fi
rm -rf "$out/coastlines"
[ -s "$out/world.dat" ] || echo "coastlines.sh: gnuplot-doc not found; the map shows no coastlines" >&2
exit 0
