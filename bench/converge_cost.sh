#!/bin/sh
# Cost of the converged fit against a run of the specified passes.
#
# Simulates 2 continuous and 3 discrete characters on pure-birth trees of
# 100, 500 and 2,000 species (simulator seed 777, the correlations of the
# fits' benchmark set c), then runs, in turn REPEATS times, --converge
# (default tolerance) and the specified passes with 1,000 burn-in sweeps
# and 2 chains of 20,000 sweeps (41,000 sweeps in all), both on the single
# stream, seed 12345, one process on one core.  Prints per size the median
# wall and processor time of each, the median of the processor-time ratios
# pair by pair, the fit's sweeps and its standard errors' sweeps, and the
# load average before the runs.
#
# Usage: bench/converge_cost.sh [BUILD_DIR]
# Environment: SIZES (default "100 500 2000"), REPEATS (default 3).
# Times come from /usr/bin/time (Debian package `time`).
set -eu

build=$(cd "${1:-build}" && pwd)
sizes=${SIZES:-100 500 2000}
repeats=${REPEATS:-3}

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"

model=$(sed -n 's/^model name[^:]*: *//p' /proc/cpuinfo | head -n 1)
echo "machine: $(nproc) cores, ${model:-unknown processor}, load before: $(cut -d' ' -f1 /proc/loadavg)"
echo "data: 2 continuous + 3 binary characters (set c), pure-birth trees of height 1"
echo "runs: --converge against --chains=2 --steps=20000 (1,000 burn-in sweeps), seed 12345; median of $repeats"
echo

for n in $sizes; do
  mkdir "n$n"
  (cd "n$n" && "$build/bench/ondrel_simulate" "$n" 2 3 777 yule \
    "1,0.3,1,0.2,-0.1,1,0.1,0.4,0.5,1,-0.3,0.2,-0.2,0.3,1" >/dev/null)
done

# run SIZE NAME OPTION...: one run in nSIZE, its "wall user sys" appended
# to nSIZE/NAME.times.
run() {
  n=$1
  name=$2
  shift 2
  (cd "n$n" && /usr/bin/time -o tm -f '%e %U %S' "$build/ondrel" --yes --seed=12345 \
    --continuous --no-progress --terminal=none --replace --outfile="$name.txt" \
    --results="$name.json" "$@" </dev/null >log 2>&1) ||
    { echo "the run $name of $n species failed:"; cat "n$n/log"; exit 1; }
  tail -n 1 "n$n/tm" >> "n$n/$name.times"
}

i=0
while [ "$i" -lt "$repeats" ]; do
  for n in $sizes; do
    cut -d' ' -f1 /proc/loadavg >> "n$n/load"
    run "$n" fit --converge
    run "$n" fixed --chains=2 --steps=20000
  done
  i=$((i + 1))
done

# median: the median of the numbers on standard input, one a line.
median() {
  sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
echo "| species | --converge wall s | CPU s | 41,000 sweeps wall s | CPU s | CPU ratio (median of pairs) | fit sweeps | errors' sweeps | load before |"
echo "|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
for n in $sizes; do
  fw=$(awk '{ print $1 }' "n$n/fit.times" | median)
  fc=$(awk '{ print $2 + $3 }' "n$n/fit.times" | median)
  xw=$(awk '{ print $1 }' "n$n/fixed.times" | median)
  xc=$(awk '{ print $2 + $3 }' "n$n/fixed.times" | median)
  ratio=$(paste "n$n/fit.times" "n$n/fixed.times" | awk '{ print ($2 + $3) / ($5 + $6) }' | median)
  load=$(awk '{ s += $1 } END { printf "%.1f", s / NR }' "n$n/load")
  set -- $(python3 -c 'import json, sys
p = json.load(open(sys.argv[1]))["cases"][0]["unconstrained"]
print(p.get("sweeps", 0), p.get("errors", {}).get("sweeps", 0))' "n$n/fit.json")
  awk -v n="$n" -v fw="$fw" -v fc="$fc" -v xw="$xw" -v xc="$xc" -v r="$ratio" -v f="$1" \
    -v e="$2" -v l="$load" \
    'BEGIN { printf "| %d | %.2f | %.2f | %.2f | %.2f | %.2f | %d | %d | %s |\n", n, fw, fc, xw, xc,
             r, f, e, l }'
done
