#!/usr/bin/env bash
# The Windows build: tgu-cli.exe, tgu-sim.exe, tgu-loader.exe (the Win32 window) and their tests,
# cross built with MinGW-w64 and run under Wine, the window's on a display of Xvfb's. Installs what
# is missing, builds GoogleTest for MinGW once, and leaves everything in build-windows/
# (TGU_WINDOWS_BUILD_DIR to change it).
#   scripts/windows.sh [--package] [CTEST ARGS...]
# --package also makes the release zip (build-windows/tgu-tools-windows-x64.zip) once the tests
# pass. Other arguments go to ctest, for example: scripts/windows.sh -R Ini
source "$(dirname "$0")/common.sh"

package=""
if [ "${1:-}" = "--package" ]; then
  package=yes
  shift
fi

TGU_WINDOWS_BUILD_DIR="${TGU_WINDOWS_BUILD_DIR:-$TGU_ROOT/build-windows}"
TGU_TOOLCHAIN="$TGU_ROOT/cmake/mingw-w64-x86_64.cmake"
TGU_WINE_DIR=/usr/lib/wine

tgu_install_missing "${TGU_WINDOWS_PACKAGES[@]}"

# SQLite for the history. Debian builds none for MinGW, but ships its source: the source package
# is fetched through an apt configuration of this build's own (a sources.list with deb-src lines
# for the suites the machine's apt already uses, its own lists and cache), so the machine's apt
# sources stay as they are. The package, unpacked with Debian's patches, and the amalgamation made
# from it stay in the build folder: a rebuild downloads nothing and makes sqlite3.c only once.
sqlite_dir="$TGU_WINDOWS_BUILD_DIR/sqlite"
if [ ! -f "$sqlite_dir/amalgamation/sqlite3.c" ]; then
  if ! compgen -G "$sqlite_dir/download/sqlite3_*.dsc" >/dev/null; then
    echo "Fetching SQLite's source package"
    apt_dir="$sqlite_dir/apt"
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d" \
      "$apt_dir/preferences.d" "$sqlite_dir/download"
    keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    [ -f "$keyring" ] && signed="[signed-by=$keyring] " || signed=""
    # The mirrors the machine's own apt configuration names for bookworm and its security updates.
    apt-get --print-uris update 2>/dev/null |
      sed -n "s|^'\(.*\)/dists/\(bookworm\(-security\)\{0,1\}\)/InRelease'.*|deb-src $signed\1 \2 main|p" |
      sort -u >"$apt_dir/sources.list"
    if [ ! -s "$apt_dir/sources.list" ]; then
      echo "The machine's apt configuration names no mirror for bookworm: no SQLite source" >&2
      exit 1
    fi
    apt_private=(-o Dir::Etc::SourceList="$apt_dir/sources.list"
      -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
      -o Dir::Etc::Preferences="$apt_dir/preferences" -o Dir::Etc::PreferencesParts="$apt_dir/preferences.d"
      -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
      -o APT::Get::List-Cleanup=false)
    apt-get -qq "${apt_private[@]}" update
    (cd "$sqlite_dir/download" && apt-get -qq "${apt_private[@]}" source --download-only sqlite3)
  fi
  echo "Making SQLite's amalgamation from Debian's source package"
  rm -rf "$sqlite_dir/source" "$sqlite_dir/make" "$sqlite_dir/amalgamation"
  mkdir -p "$sqlite_dir/make" "$sqlite_dir/amalgamation.new"
  dpkg-source -x "$(compgen -G "$sqlite_dir/download/sqlite3_*.dsc" | sort -V | tail -1)" \
    "$sqlite_dir/source" >"$sqlite_dir/make/unpack.log" 2>&1 ||
    { cat "$sqlite_dir/make/unpack.log" >&2; exit 1; }
  (cd "$sqlite_dir/make" && ../source/configure --disable-tcl >configure.log 2>&1 &&
    make sqlite3.c >make.log 2>&1) ||
    { echo "SQLite's amalgamation could not be made: see $sqlite_dir/make/*.log" >&2; exit 1; }
  cp "$sqlite_dir/make/sqlite3.c" "$sqlite_dir/make/sqlite3.h" "$sqlite_dir/amalgamation.new/"
  dpkg-parsechangelog -l "$sqlite_dir/source/debian/changelog" -S Version \
    >"$sqlite_dir/amalgamation.new/debian-version"
  mv "$sqlite_dir/amalgamation.new" "$sqlite_dir/amalgamation"
  rm -rf "$sqlite_dir/make" "$sqlite_dir/source"
fi

# GoogleTest from the sources Debian ships, built for the target once per build folder.
gtest_prefix="$TGU_WINDOWS_BUILD_DIR/googletest"
if [ ! -f "$gtest_prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
  echo "Building GoogleTest for MinGW"
  cmake -S /usr/src/googletest -B "$TGU_WINDOWS_BUILD_DIR/googletest-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$TGU_TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$gtest_prefix" >/dev/null
  cmake --build "$TGU_WINDOWS_BUILD_DIR/googletest-build"
  cmake --install "$TGU_WINDOWS_BUILD_DIR/googletest-build" >/dev/null
fi

# Wine in a prefix of its own, quiet, and with one server kept running for the whole run so that
# each test does not pay its start-up; the server ends with the script, also on failure.
export WINEPREFIX="$TGU_WINDOWS_BUILD_DIR/wine"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no prompts for Wine's .NET and browser add-ons
export PATH="$TGU_WINE_DIR:$PATH"
# The window's tests draw on an X server of their own, started before Wine so that Wine's desktop
# finds it; it ends with the script, as the Wine server does.
xvfb_pid=""
stop_wine() {
  wineserver -k 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
}
stop_wine  # a server left running by an interrupted run
trap stop_wine EXIT
display_file="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
if [ -s "$display_file" ]; then
  export DISPLAY=":$(tr -d '\n' <"$display_file")"
else
  echo "Xvfb did not start: the window's tests are skipped" >&2
  unset DISPLAY
fi
rm -f "$display_file"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Preparing the Wine prefix"
  wine64 wineboot --init >/dev/null 2>&1 || true
  wineserver -w
fi
wineserver -p
# Wine starts its services with the first program; done here, before the tests' time limits run.
wine64 wineboot >/dev/null 2>&1 || true

# The Linux tgu-cli and tgu-sim, for the tests that pair each Windows program with the other's
# Linux build.
export TGU_NATIVE_BUILD_DIR="${TGU_NATIVE_BUILD_DIR:-$TGU_BUILD_DIR}"
TGU_BUILD_DIR="$TGU_NATIVE_BUILD_DIR" tgu_build --target tgu-cli tgu-sim

if [ ! -f "$TGU_WINDOWS_BUILD_DIR/build.ninja" ]; then
  cmake --preset windows -B "$TGU_WINDOWS_BUILD_DIR" \
    -DGTest_DIR="$gtest_prefix/lib/cmake/GTest" ${TGU_CMAKE_ARGS:-}
fi
cmake --build "$TGU_WINDOWS_BUILD_DIR"
cd "$TGU_WINDOWS_BUILD_DIR"
status=0
ctest --output-on-failure -j "$(nproc)" --timeout 300 "$@" || status=$?
# ctest lists a skipped test without its reason; the test printed it, and here it is.
# A skip inside a traced scope has the trace between its reason and its name; a script's test says
# "skipped: REASON".
awk '/ Testing: / { current = $NF }
     /^skipped: / { print "  " current ": " substr($0, 10); found = 1 }
     /: Skipped$/ { getline reason
       while ((getline name) > 0 && name !~ /^\[  SKIPPED \] /) {}
       sub(/^\[  SKIPPED \] /, "", name);
       sub(/ \(.*$/, "", name); print "  " name ": " reason; found = 1 }
     END { if (!found) print "  none" }' Testing/Temporary/LastTest.log |
  { echo "Skipped on Windows, and why:"; cat; }
# Under load Wine now and then fails to start a test program at all: the test then fails at once
# with no output, not even GoogleTest's first line. Only such tests are run once more; a test that
# ran and failed fails the stage.
if [ "$status" -ne 0 ]; then
  unstarted=$(awk '
    / Testing: / { name = $NF; ran = 0 }
    /^Running main\(\)/ { ran = 1 }
    /^Test Failed\./ { if (!ran) printf "%s%s", (n++ ? "|" : ""), name }
  ' Testing/Temporary/LastTest.log)
  failed=$(grep -c . Testing/Temporary/LastTestsFailed.log 2>/dev/null || echo 0)
  count=$(awk -F'|' '{ print NF }' <<<"$unstarted")
  if [ -n "$unstarted" ] && [ "$count" -eq "$failed" ]; then
    echo "Wine did not start these tests; running them once more: ${unstarted//|/ }"
    status=0
    ctest --output-on-failure --timeout 300 -R "^($unstarted)\$" || status=$?
  fi
fi
[ "$status" -eq 0 ] || exit "$status"
if [ -n "$package" ]; then
  cpack -G ZIP >/dev/null
  echo "Release: $TGU_WINDOWS_BUILD_DIR/tgu-tools-windows-x64.zip"
  cmake -E tar tf tgu-tools-windows-x64.zip
fi
