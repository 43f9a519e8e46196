#!/usr/bin/env bash
# The manual pages as the package makes them (help2man on the built programs with the .h2m
# beside them, the window's page as written), read with man -l: each lists every command of
# tgu-cli --help, tgu-cli's also every INI key and the exit codes.
#   man_pages_test.sh TGU_CLI TGU_SIM PACKAGING_DIR MAN_DIR
set -euo pipefail
cli="$1" sim="$2" packaging="$3" made="$4"
command -v help2man >/dev/null && command -v man >/dev/null || { echo "help2man or man missing: skipped"; exit 77; }
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
help2man --no-info --no-discard-stderr --include="$packaging/tgu-cli.h2m" --output="$stage/tgu-cli.1" "$cli"
help2man --no-info --no-discard-stderr --include="$packaging/tgu-sim.h2m" --output="$stage/tgu-sim.1" "$sim"
# The window's page is made only where the window is built.
pages="tgu-cli tgu-sim"
if [ -f "$made/tgu-loader.1" ]; then
  cp "$made/tgu-loader.1" "$stage/"
  pages="$pages tgu-loader"
fi
commands=$("$cli" --help | sed -n '/^Subcommands:/,/^$/p' | awk 'NR > 1 && NF { print $1 }')
[ -n "$commands" ] || { echo "no commands in tgu-cli --help"; exit 1; }
status=0
for page in $pages; do
  text=$(MANWIDTH=100 man -l "$stage/$page.1" 2>/dev/null | col -b)
  for command in $commands; do
    # The other pages name it in running text, which may wrap anywhere.
    if [ "$page" = tgu-cli ]; then
      grep -qE -- "^ *$command( |$)" <<<"$text"
    else
      tr -s '[:space:]' ' ' <<<"$text" | grep -qE -- "tgu-cli $command\b"
    fi ||
      { echo "$page.1 does not name the command $command"; status=1; }
  done
done
cli_text=$(MANWIDTH=100 man -l "$stage/tgu-cli.1" 2>/dev/null | col -b)
for key in "\[Net\] Address" "\[Net\] Interface" "\[History\] Database" "\[Station\] ImageSha256" "\[Station\] Batch" "Exit codes"; do
  grep -q -- "$key" <<<"$cli_text" || { echo "tgu-cli.1 does not name $key"; status=1; }
done
exit "$status"
