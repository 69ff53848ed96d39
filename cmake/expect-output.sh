#!/usr/bin/env bash
# Runs a command that must succeed with a known output: exit 0, no sanitizer report, and its whole
# output (standard output and error together, trailing newlines kept) matching the pattern, an extended
# regular expression in which ^ and $ stand for the start and the end of the whole output and . also
# matches a newline. A test property that only matches the output would let any exit code pass: a leak
# report at exit, or a failure after the expected lines.
# usage: expect-output.sh PATTERN COMMAND [ARG...]
set -u
pattern=$1
shift
# The exit code is written after the output, so that the output's own trailing newlines stay.
out=$("$@" 2>&1; printf '#%d' "$?")
rc=${out##*#}
out=${out%#*}
printf '%s' "$out"
if [ "$rc" != 0 ]; then
  echo "expect-output: exit code $rc, wanted 0" >&2
  exit 1
fi
if printf '%s' "$out" | grep -q -E 'Sanitizer|runtime error:'; then
  echo "expect-output: a sanitizer reported an error" >&2
  exit 1
fi
if ! [[ $out =~ $pattern ]]; then
  echo "expect-output: the output does not match: $pattern" >&2
  exit 1
fi
exit 0
