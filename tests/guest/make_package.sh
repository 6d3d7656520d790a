#!/bin/sh
# Builds the Debian package of a finished build into OUT_DIR, for the guest
# test to install: as .ci/package-test builds it, from the build's own
# CPack configuration, with cpack's work kept under OUT_DIR.
# Usage: make_package.sh CPACK BUILD_DIR OUT_DIR
set -eu
cpack=$1
build=$2
out=$3
rm -rf "$out"
mkdir -p "$out"
if ! command -v dpkg-shlibdeps >/dev/null; then
  # The guest test then says what is missing (and fails where required).
  echo "make_package: dpkg-shlibdeps not found (Debian package dpkg-dev): no package built"
  exit 0
fi
"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log"; exit 1; }
ls "$out"/brantel_*.deb
