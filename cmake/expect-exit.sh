#!/usr/bin/env bash
# Runs a command that must fail in one known way: exit with the given code and print a line that matches
# the given pattern (extended regular expression, on standard output or error). Any other end fails: a
# crash, a sanitizer report, a different refusal, or a misspelt fixture that fails for another reason.
# usage: expect-exit.sh CODE PATTERN COMMAND [ARG...]
set -u
want=$1
pattern=$2
shift 2
out=$("$@" 2>&1)
rc=$?
printf '%s\n' "$out"
if [ "$rc" != "$want" ]; then
  echo "expect-exit: exit code $rc, wanted $want" >&2
  exit 1
fi
if printf '%s\n' "$out" | grep -q -E 'Sanitizer|runtime error:'; then
  echo "expect-exit: a sanitizer reported an error" >&2
  exit 1
fi
if ! printf '%s\n' "$out" | grep -q -E -- "$pattern"; then
  echo "expect-exit: no line matches: $pattern" >&2
  exit 1
fi
exit 0
