# Shared by ./run, ./test and .ci/run: installs what is missing and builds.
set -euo pipefail

TGU_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TGU_BUILD_DIR="${TGU_BUILD_DIR:-$TGU_ROOT/build}"
TGU_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev libgtest-dev libgmock-dev
  libboost1.81-dev libcli11-dev nlohmann-json3-dev libssl-dev iproute2
  libsqlite3-dev libpq-dev postgresql tmux prometheus
  # the pages in a real headless browser
  chromium chromium-driver python3-selenium)
# Only for scripts/windows.sh: the MinGW-w64 cross compiler, Wine and a display for the window's
# tests; and what makes SQLite's amalgamation from Debian's source package (dpkg-source unpacks
# it, tclsh and make build sqlite3.c).
TGU_WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix wine64 googletest xvfb xauth dpkg-dev tcl make)
# Only for scripts/fuzz.sh: clang and its runtime with libFuzzer and FuzzedDataProvider; clang 19,
# since clang 14 cannot build the loop's coroutines with the sanitizers.
TGU_FUZZ_PACKAGES=(clang-19 libclang-rt-19-dev)

tgu_install_missing() {
  local missing=() package
  for package in "${TGU_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

tgu_build() {
  # Configure once; later runs only build what changed.
  if [ ! -f "$TGU_BUILD_DIR/build.ninja" ]; then
    cmake -S "$TGU_ROOT" -B "$TGU_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${TGU_BUILD_TYPE:-RelWithDebInfo}" \
      ${TGU_CMAKE_ARGS:-}
  fi
  cmake --build "$TGU_BUILD_DIR" "$@"
}
