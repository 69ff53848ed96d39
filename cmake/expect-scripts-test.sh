#!/usr/bin/env bash
# The two test runners (expect-exit.sh, expect-output.sh) on small commands whose verdict is known:
# each case gives the runner's arguments and whether it must pass.
set -u
here=$(cd "$(dirname "$0")" && pwd)
failures=0
check() {  # WANT (pass|fail) RUNNER ARG...
  local want=$1 runner=$2
  shift 2
  if bash "$here/$runner" "$@" >/dev/null 2>&1; then got=pass; else got=fail; fi
  if [ "$got" != "$want" ]; then
    echo "FAILED: $runner $* gave $got, wanted $want"
    failures=$((failures + 1))
  fi
}
nl=$'\n'
leak='==1==ERROR: LeakSanitizer: detected memory leaks'
# expect-output.sh: the whole output, the exit code, sanitizer reports.
check pass expect-output.sh "^a${nl}b${nl}\$" printf 'a\nb\n'
check fail expect-output.sh "^a${nl}b${nl}\$" printf 'a\nb'            # the last newline is part of the output
check fail expect-output.sh "^a${nl}\$" printf 'a\nb\n'                 # $ is the end of the whole output
check fail expect-output.sh "^b" printf 'a\nb\n'                        # ^ is its start, not a line's
check pass expect-output.sh "^a.b${nl}\$" printf 'a\nb\n'               # . matches a newline
check fail expect-output.sh "^ok${nl}" sh -c 'echo ok; exit 23'         # the output matches, the exit does not
check fail expect-output.sh "^ok${nl}" sh -c "echo ok; echo '$leak' >&2"
check fail expect-output.sh "^ok${nl}" sh -c 'echo ok; kill -SEGV $$'
check pass expect-output.sh "^#	x [(]1[;] 2[)]${nl}\$" printf '#\tx (1; 2)\n'  # '#' in the output, [;] in a pattern
check pass expect-output.sh "^Ветров${nl}\$" printf 'Ветров\n'
# expect-exit.sh: the code, a line of the message, sanitizer reports.
check pass expect-exit.sh 2 '^usage: x$' sh -c 'echo "usage: x" >&2; exit 2'
check fail expect-exit.sh 2 '^usage: x$' sh -c 'echo "usage: x" >&2; exit 1'
check fail expect-exit.sh 2 '^usage: x$' sh -c 'echo "other" >&2; exit 2'
check fail expect-exit.sh 1 '^no file' sh -c "echo 'no file'; echo '$leak' >&2; exit 1"
[ "$failures" -eq 0 ] && echo "all cases as expected"
exit $((failures != 0))
