#!/bin/sh
# Runs a Windows program under Wine for the cross build's tests:  wine_run.sh PREFIX PROGRAM ARGS...
# PREFIX is the Wine prefix to use unless WINEPREFIX is set. Nothing here is interactive: Wine's
# diagnostics are off and no Mono or Gecko installer is offered.
#
# Under one lock, so that programs started together agree: the first run makes the prefix (about
# 10 s); then a Wine server is kept up until 60 s after its last program, so that each program
# starts in a fraction of a second, and Wine's background services are started with it. The lock
# is not passed on to them (flock -o), or it would be held for as long as they live.
#
# The program's standard output and error go to files that are copied out once it has ended: a
# server or service that Wine starts on the program's behalf inherits its handles and outlives it,
# and a caller reading a pipe (CTest) would wait for them to end too.
set -e
prefix=$1
shift
: "${WINEPREFIX:=$prefix}"
: "${WINEDEBUG:=-all}"
: "${WINEDLLOVERRIDES:=mscoree,mshtml=}"
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
mkdir -p "$WINEPREFIX"
ensure_server() {
  flock -o "$WINEPREFIX/.lock-wine_run" sh -c '
    [ -f "$WINEPREFIX/.update-timestamp" ] || wineboot --init
    if wineserver -p60; then wine cmd /c exit; fi' </dev/null >/dev/null 2>&1 || true
}

out=$(mktemp) && err=$(mktemp) || exit 125
trap 'rm -f "$out" "$err"' EXIT
# Two failures are Wine's, not the program's, and the program is started once more:
# - one that starts just as an idle server ends fails at once, silently (neither this program nor
#   a test program ever fails without a word);
# - a process whose link to the server breaks fails with "wine client error:" on its standard
#   error, even after the program itself has finished well (seen once in a few thousand runs with
#   the whole suite running at once). Every test here starts from a scratch folder of its own, so
#   running it again is safe.
for attempt in 1 2; do
  ensure_server
  status=0
  wine "$@" >"$out" 2>"$err" || status=$?
  [ "$status" = 0 ] && break
  if [ -s "$out" ] || [ -s "$err" ]; then
    grep -q '^wine client error:' "$err" || break
  fi
done
cat "$out"
cat "$err" >&2
exit "$status"
