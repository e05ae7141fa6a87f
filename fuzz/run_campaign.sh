#!/usr/bin/env bash
# A differential campaign of the zlib_verdicts check: JOBS loops of
# zlib_verdicts_campaign (each its own seed, each stopping after SECONDS),
# in the background, their counts in OUT; fuzz/campaign_counts.py sums them.
# Usage: fuzz/run_campaign.sh PROGRAM SECONDS JOBS OUT [FIRST_SEED] [EMULATOR...]
# PROGRAM is a build's zlib_verdicts_campaign (the native build's, the asan
# build's, or a Windows build's .exe with EMULATOR wine). Prints the pids.
set -euo pipefail
program=$1 seconds=$2 jobs=$3 out=$4 first=${5:-1}
shift $(( $# < 5 ? $# : 5 ))
mkdir -p "$out"
for ((i = 0; i < jobs; i++)); do
  seed=$((first + i))
  counts=$out/counts-$seed.tsv
  [ $# -gt 0 ] && counts="Z:$(realpath "$out" | tr / '\\')\\counts-$seed.tsv"
  # The loop stops itself; timeout only guards against a hang.
  nohup timeout $((seconds + 600)) "$@" "$program" --seed "$seed" --seconds "$seconds" \
    --counts "$counts" >"$out/log-$seed.txt" 2>&1 &
  echo $!
done
