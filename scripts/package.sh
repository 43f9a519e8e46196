#!/usr/bin/env bash
# Makes the Debian package of the three programs, their manual pages, the window's desktop entry
# and icon, and tgu-cli's bash completion:
#   scripts/package.sh        ->  build-package/tgu-loader_<version>_<architecture>.deb
# A Release build with Debian's hardening flags in a build folder of its own (TGU_PACKAGE_BUILD_DIR
# to choose another); its dependencies are found by dpkg-shlibdeps. Install it with
# "sudo apt install ./build-package/tgu-loader_*.deb" or "sudo dpkg -i ...".
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
TGU_BUILD_DIR="${TGU_PACKAGE_BUILD_DIR:-$root/build-package}"
source "$root/scripts/common.sh"
tgu_install_missing help2man dpkg-dev file

cd "$TGU_ROOT"
# The manual pages' and the changelog's dates come from the last commit, so the same commit makes
# the same package.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && git rev-parse --git-dir >/dev/null 2>&1; then
  SOURCE_DATE_EPOCH="$(git log -1 --format=%ct)"
  export SOURCE_DATE_EPOCH
fi
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
cmake -S "$TGU_ROOT" -B "$TGU_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTGU_BUILD_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" >/dev/null
cmake --build "$TGU_BUILD_DIR"

cd "$TGU_BUILD_DIR"
rm -f ./*.deb
cpack -G DEB >/dev/null
deb="$(ls "$TGU_BUILD_DIR"/*.deb)"
echo "Package: $deb"
