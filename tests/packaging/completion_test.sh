#!/usr/bin/env bash
# tgu-cli's bash completion: what it offers for each typed line.
#   completion_test.sh PATH/TO/tgu-cli.bash-completion
set -u
source "$1"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
touch firmware.dvf fixed.dvf notes.txt

failures=0
# check LINE EXPECTED: completing the last word of LINE (a trailing blank starts a new word) offers
# exactly EXPECTED, sorted and blank-separated.
check() {
  local line=$1 expected=$2
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  _tgu_cli
  local got
  got="$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' ')"
  if [[ $got != "$expected" ]]; then
    echo "FAIL: \"$line\" offers \"$got\", expected \"$expected\""
    failures=$((failures + 1))
  fi
}

check "tgu-cli " "capture doctor history locate program reset set-ip"
check "tgu-cli d" "doctor"
check "tgu-cli --interface 198.18.0.1 doctor --w" "--wait"
check "tgu-cli pro" "program"
check "tgu-cli --json --host 127.0.0.2 s" "set-ip"
check "tgu-cli --port 16388 --tries 3 re" "reset"
check "tgu-cli --progress " "auto bar none plain"
check "tgu-cli --progress p" "plain"
check "tgu-cli --ver" "--verbose --version"
check "tgu-cli --json locate --w" "--wait"
check "tgu-cli capture 00A1 --t" "--timeout --tries"
check "tgu-cli program 00A1 --cap" "--capture --capture-timeout"
check "tgu-cli locate --wait " ""
check "tgu-cli program 00A1 f" "firmware.dvf fixed.dvf"
check "tgu-cli --host 127.0.0.2 program --capture 00A1 fi" "firmware.dvf fixed.dvf"
check "tgu-cli program " ""
check "tgu-cli program 00A1 firmware.dvf " ""
check "tgu-cli reset 00A1 " ""
check "tgu-cli program --all f" "firmware.dvf fixed.dvf"
check "tgu-cli program --ids 00A1,00B2 --parallel 4 f" "firmware.dvf fixed.dvf"
check "tgu-cli program --failed-from n" "notes.txt"
check "tgu-cli program --all firmware.dvf --report n" "notes.txt"
check "tgu-cli history --operation s" "set-ip"
check "tgu-cli --history off program --all --sk" "--skip-current"
check "tgu-cli history --l" "--latest --limit"
check "tgu-cli history --summary --by " "batch day file hour interface station"
check "tgu-cli history --s" "--sha256 --since --station --summary"
check "tgu-cli program --all --batch WO-7 --image-sha256 ab --log-dir logs f" "firmware.dvf fixed.dvf"
check "tgu-cli reset 00A1 --b" "--batch"
check "tgu-cli program --all firmware.dvf " ""
check "tgu-cli program --all --u" "--unicast"
check "tgu-cli program --all --report r.csv --ov" "--overwrite"
check "tgu-cli program --ids " ""
check "tgu-cli program --all --w" "--wait --watch"
check "tgu-cli program --all --watch --interval 0.5 --count 30 f" "firmware.dvf fixed.dvf"
check "tgu-cli program --all --canary 2 --max-failures 3 --deadline 60 --report n" "notes.txt"
check "tgu-cli program --all --deadline " ""
check "tgu-cli program --all --watch --b" "--batch --bell"
check "tgu-cli program 00A1 --st" "--strict"
check "tgu-cli set-ip --pl" "--plan"
check "tgu-cli set-ip --plan n" "notes.txt"
check "tgu-cli set-ip --plan notes.txt --d" "--dry-run"
check "tgu-cli set-ip --all --range 10.0.0.21-10.0.0.40 --al" "--all --allow-other-subnet"
check "tgu-cli set-ip --range " ""
check "tgu-cli set-ip 00A1 10.0.0.50 --d" "--dry-run"

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "all cases passed"
