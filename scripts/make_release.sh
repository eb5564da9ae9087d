#!/usr/bin/env bash
# Packs a build's installed files into the portable release archive and signs it.
#   scripts/make_release.sh BUILD_DIR OUT_DIR SECRET_KEY_FILE
# Writes OUT_DIR/TOVA-<version>-linux-x86_64.tar.gz (the program "tova" at its
# top, with the ".tova-portable" marker) and its ".sig", and prints the size
# and SHA-256 to publish beside it. The version is the build's PROJECT_VERSION.
# TOVA_RELEASE_SIGN names the signing tool (default BUILD_DIR/bin/tova_release_sign);
# make a key once with: tova_release_sign keygen SECRET_KEY_FILE
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 BUILD_DIR OUT_DIR SECRET_KEY_FILE" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
key=$3
sign_tool=${TOVA_RELEASE_SIGN:-$build/bin/tova_release_sign}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
if [ -z "$version" ]; then
  echo "make_release: no project version in $build/CMakeCache.txt" >&2
  exit 1
fi
[ -x "$sign_tool" ] || { echo "make_release: no signing tool at $sign_tool" >&2; exit 1; }

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/prefix" >/dev/null
# The program and what it loads live in bin/ of the install; they form the
# portable folder.
top="$stage/prefix/bin"
[ -d "$top" ] || top="$stage/prefix"
if [ ! -f "$top/tova" ]; then
  echo "make_release: the install holds no tova program" >&2
  exit 1
fi
: > "$top/.tova-portable"

name="TOVA-$version-linux-x86_64.tar.gz"
# Regular files and folders only, owned by nobody in particular.
tar --create --gzip --file "$out/$name" --directory "$top" --owner=0 --group=0 --numeric-owner \
  --sort=name --hard-dereference --dereference .
"$sign_tool" sign "$key" "$out/$name"
echo "make_release: $out/$name and $name.sig" >&2
