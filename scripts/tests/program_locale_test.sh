#!/usr/bin/env bash
# scripts/run's choice of locale: each case starts from an environment of
# locale variables alone and reads, with the C library's own `locale`, what a
# program started after the choice gets for its messages, numbers and dates.
set -uo pipefail
script="$(dirname "$0")/../program-locale.sh"

# The environment after the choice, as `locale` resolves it: "MESSAGES NUMERIC TIME".
# (The shell warns about the locales this machine lacks: not our output.)
resolved() {
  local out
  out=$(env -i PATH="$PATH" bash -c 'source "$1"; shift; [ $# -eq 0 ] || export "$@"; qjv_choose_locale; locale' \
    _ "$script" "$@" 2>/dev/null)
  local category
  for category in MESSAGES NUMERIC TIME; do
    sed -n "s/^LC_$category=\"\\?\\([^\"]*\\)\"\\?\$/\\1/p" <<<"$out"
  done | paste -sd' '
}

pt=pt_BR.UTF-8
passed=0 failed=0
# case | variables (none: an empty environment) | messages numbers dates
while IFS='|' read -r name vars expected; do
  [ -n "$name" ] || continue
  # shellcheck disable=SC2086  # the variables are words on purpose
  got=$(resolved $vars)
  if [ "$got" = "$expected" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $name: [$vars] gave \"$got\", expected \"$expected\""
  fi
done <<CASES
nothing set||$pt $pt $pt
C|LANG=C|$pt $pt $pt
C.UTF-8|LANG=C.UTF-8|$pt $pt $pt
C.utf8|LANG=C.utf8|$pt $pt $pt
POSIX|LANG=POSIX|$pt $pt $pt
empty LC_ALL|LC_ALL= LANG=C.UTF-8|$pt $pt $pt
LC_ALL=C over a LANG|LC_ALL=C.UTF-8 LANG=en_US.UTF-8|$pt $pt $pt
C messages and numbers over a LANG|LC_MESSAGES=C LC_NUMERIC=POSIX LANG=en_US.UTF-8|$pt $pt $pt
LANGUAGE alone names no locale|LANGUAGE=de LANG=C.UTF-8|$pt $pt $pt
dates of their own kept|LANG=C.UTF-8 LC_TIME=en_GB.UTF-8|$pt $pt en_GB.UTF-8
a LANG|LANG=en_US.UTF-8|en_US.UTF-8 en_US.UTF-8 en_US.UTF-8
an LC_ALL|LC_ALL=de_DE.UTF-8 LANG=C|de_DE.UTF-8 de_DE.UTF-8 de_DE.UTF-8
messages of their own|LANG=C.UTF-8 LC_MESSAGES=de_DE.UTF-8|de_DE.UTF-8 C.UTF-8 C.UTF-8
numbers of their own|LC_NUMERIC=de_DE.UTF-8|POSIX de_DE.UTF-8 POSIX
LC_ALL=C over messages of their own|LC_ALL=C LC_MESSAGES=de_DE.UTF-8|de_DE.UTF-8 $pt $pt
LC_ALL=C over numbers of their own|LC_ALL=C.UTF-8 LC_NUMERIC=de_DE.UTF-8|$pt de_DE.UTF-8 $pt
C messages over a language|LANG=de_DE.UTF-8 LC_MESSAGES=C|C de_DE.UTF-8 de_DE.UTF-8
CASES

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
