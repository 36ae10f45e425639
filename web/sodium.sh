#!/usr/bin/env bash
# libsodium for WebAssembly, from Debian's own source package: sodium.sh OUT_DIR.
# Leaves OUT_DIR/lib/libsodium.a and OUT_DIR/include; a finished build is kept and reused.
set -euo pipefail
out=$(realpath -m "$1")
here=$(cd "$(dirname "$0")" && pwd)
# Compiled for size and for the link's optimiser across it and the library: the page stays under
# its size, at some 10 % of verifying's speed. A build made with other flags is made again.
cflags="-Oz -flto"
[ -f "$out/lib/libsodium.a" ] && [ "$(cat "$out/cflags" 2>/dev/null)" = "$cflags" ] && exit 0
rm -rf "$out/lib" "$out/include"

apt_dir=$out/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$out/src"
# Only the project's source list: nothing of the machine's sources is read or changed.
apt_opts=(-o "Dir::Etc::SourceList=$here/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
  -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache=" -o "APT::Sandbox::User=root")
apt-get "${apt_opts[@]}" -qq update
(cd "$out/src" && apt-get "${apt_opts[@]}" -qq source --download-only libsodium23 >/dev/null)
rm -rf "$out/src/tree"
dpkg-source --no-check -x "$(ls "$out"/src/libsodium_*.dsc | head -1)" "$out/src/tree" >/dev/null

cd "$out/src/tree"
# The upstream tarball Debian packs carries no configure script: it is made here.
[ -x configure ] || autoreconf -fi >"$out/autoreconf.log" 2>&1 || { tail -20 "$out/autoreconf.log"; exit 1; }
# The test programs configure runs go to Node.js, which cannot load emcc's default output.
CFLAGS=$cflags LDFLAGS=-sWASM_ASYNC_COMPILATION=0 emconfigure ./configure --prefix="$out" --disable-shared --without-pthreads --disable-ssp \
  --disable-asm --disable-pie >"$out/configure.log" 2>&1 ||
  { tail -20 "$out/configure.log"; exit 1; }
emmake make -j "${JOBS:-8}" install >"$out/make.log" 2>&1 || { tail -20 "$out/make.log"; exit 1; }
echo "$cflags" >"$out/cflags"
