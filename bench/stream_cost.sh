#!/bin/sh
# Cost of a case on its own stream against the single stream.
#
# Simulates 500 species with 2 continuous and 3 discrete characters on a
# pure-birth tree (simulator seed 777, the correlations of the fits'
# benchmark set c), then runs the same analysis (1,000 burn-in sweeps, 2
# chains of 20,000 sweeps) without --threads, which draws from the single
# stream, and with --threads=1, which gives the case a stream of its own,
# in turn REPEATS times.  Prints the median wall and processor time of
# each and the median of the ratios pair by pair, then, under callgrind
# when valgrind is installed, the instructions each executes (a count that
# does not depend on the load of the machine).
#
# Usage: bench/stream_cost.sh [BUILD_DIR]
# Environment: REPEATS (default 3), STEPS (20000), CALLGRIND_STEPS (the
#   chains' length under callgrind, default STEPS; "0" skips it).
# Times come from /usr/bin/time (Debian package `time`).
set -eu

build=$(cd "${1:-build}" && pwd)
repeats=${REPEATS:-3}
steps=${STEPS:-20000}
cgsteps=${CALLGRIND_STEPS:-$steps}

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
"$build/bench/ondrel_simulate" 500 2 3 777 yule \
  "1,0.3,1,0.2,-0.1,1,0.1,0.4,0.5,1,-0.3,0.2,-0.2,0.3,1" >/dev/null

model=$(sed -n 's/^model name[^:]*: *//p' /proc/cpuinfo | head -n 1)
avx2=no
grep -qw avx2 /proc/cpuinfo && avx2=yes
echo "machine: ${model:-unknown processor}, AVX2: $avx2, load before: $(cut -d' ' -f1 /proc/loadavg)"
echo "case: 500 species, 2 continuous + 3 discrete characters; 1,000 burn-in sweeps, 2 chains of $steps sweeps"
echo

# run NAME STEPS [OPTION]: one run, its "wall user sys" appended to NAME.times.
run() {
  /usr/bin/time -o tm -f '%e %U %S' "$build/ondrel" --yes --seed=12345 --continuous \
    --chains=2 --steps="$2" --no-progress --terminal=none --replace \
    --outfile=out.txt --results=res.json ${3:+"$3"} </dev/null >log 2>&1 ||
    { echo "run $1 failed:"; cat log; exit 1; }
  tail -n 1 tm >> "$1.times"
}

i=0
while [ "$i" -lt "$repeats" ]; do
  run single "$steps"
  run own "$steps" --threads=1
  i=$((i + 1))
done

# median: the median of the numbers on standard input, one a line.
median() {
  sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
wall() { awk '{ print $1 }' "$1.times"; }
cpu() { awk '{ print $2 + $3 }' "$1.times"; }
ratio() {  # ratio FIELD: own / single, pair by pair
  paste "own.times" "single.times" | awk -v f="$1" '{
    if (f == "wall") print $1 / $4; else print ($2 + $3) / ($5 + $6) }' | median |
    awk '{ printf "%.3f", $1 }'
}

echo "| stream | wall s | CPU s |"
echo "|---|---:|---:|"
echo "| single stream (no --threads) | $(wall single | median) | $(cpu single | median) |"
echo "| own stream (--threads=1) | $(wall own | median) | $(cpu own | median) |"
echo "| ratio, median of $repeats pairs | $(ratio wall) | $(ratio cpu) |"

if [ "$cgsteps" != 0 ] && command -v valgrind >/dev/null 2>&1; then
  count() {  # count [OPTION]: instructions of one run under callgrind
    valgrind --tool=callgrind --callgrind-out-file=cg.out "$build/ondrel" --yes --seed=12345 \
      --continuous --chains=2 --steps="$cgsteps" --no-progress --terminal=none --replace \
      --outfile=out.txt --results=res.json ${1:+"$1"} </dev/null 2>cg.log >/dev/null
    sed -n 's/.*refs: *//p' cg.log | tr -d ','
  }
  a=$(count)
  b=$(count --threads=1)
  echo
  echo "instructions (callgrind, chains of $cgsteps sweeps): single stream $a, own stream $b, ratio $(echo "$b $a" | awk '{ printf "%.3f", $1 / $2 }')"
fi
