#!/usr/bin/env bash
# Runs the NUnit suite as its users run it, nunit-console under mono, in the
# current folder (its result file lands there; no shadow copies elsewhere).
# The exit status is nunit-console's, the failure count; the last line says
# "N passed, N failed" for whoever reads only that.
# Usage: run_nunit.sh NUNIT_CONSOLE TESTS.dll
set -u
console=$1 assembly=$2
rm -f TestResult.xml
"$console" -nologo -noshadow -labels -xml=TestResult.xml "$assembly"
status=$?
if [ ! -f TestResult.xml ]; then
  echo "no TestResult.xml: nunit-console did not run the suite"
  exit $((status ? status : 1))
fi
count() { sed -n "s/.*<test-results [^>]* $1=\"\([0-9]*\)\".*/\1/p" TestResult.xml; }
total=$(count total) errors=$(count errors) failures=$(count failures)
inconclusive=$(count inconclusive)
failed=$((errors + failures))
echo "$((total - failed - inconclusive)) passed, $failed failed"
if [ "$total" -eq 0 ]; then
  echo "no test ran"
  exit $((status ? status : 1))
fi
exit "$status"
