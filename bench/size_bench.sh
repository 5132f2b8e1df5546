#!/bin/sh
# Time and memory of the converged fit as the tree grows.
#
# Simulates two binary characters (liability correlation 0.6) on pure-birth
# trees of height 1 with 1,000, 10,000 and 100,000 species (simulator seed
# 4242), and runs --converge on each, one process on one core, REPEATS
# times in turn.  Prints, for every size, the median wall and processor
# time, the peak memory (the largest of the runs), the sweeps of the fit
# and of its standard errors' information (the fit's last round and the
# chain at the estimate, which adds what that round lacks), the processor
# time per species (constant when the time is linear in the species), and
# the load average of the machine before the runs.
#
# Usage: bench/size_bench.sh [BUILD_DIR]
# Environment: SIZES (default "1000 10000 100000"), REPEATS (default 1).
# Times and memory come from /usr/bin/time (Debian package `time`).
set -eu

build=$(cd "${1:-build}" && pwd)
sizes=${SIZES:-1000 10000 100000}
repeats=${REPEATS:-1}

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"

model=$(sed -n 's/^model name[^:]*: *//p' /proc/cpuinfo | head -n 1)
echo "machine: $(nproc) cores, ${model:-unknown processor}"
echo "data: 2 binary characters, liability correlation 0.6, pure-birth tree of height 1"
echo "run: --converge (default tolerance), seed 12345; median of $repeats run(s)"
echo

for n in $sizes; do
  mkdir "n$n"
  (cd "n$n" && "$build/bench/ondrel_simulate" "$n" 0 2 4242 yule "1,0.6,1" >/dev/null)
done

i=0
while [ "$i" -lt "$repeats" ]; do
  for n in $sizes; do
    cut -d' ' -f1 /proc/loadavg >> "n$n.load"
    (cd "n$n" && /usr/bin/time -o tm -f '%e %U %S %M' "$build/ondrel" --yes --seed=12345 \
      --converge --no-progress --terminal=none --replace --outfile=out.txt \
      --results=res.json </dev/null >log 2>&1) ||
      { echo "the run of $n species failed:"; cat "n$n/log"; exit 1; }
    tail -n 1 "n$n/tm" >> "n$n.times"
  done
  i=$((i + 1))
done

# median: the median of the numbers on standard input, one a line.
median() {
  sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
echo "| species | wall s | CPU s | peak MiB | fit sweeps | errors' sweeps | CPU ms per species | load before |"
echo "|---:|---:|---:|---:|---:|---:|---:|---:|"
for n in $sizes; do
  wall=$(awk '{ print $1 }' "n$n.times" | median)
  cpu=$(awk '{ print $2 + $3 }' "n$n.times" | median)
  peak=$(awk '$4 > p { p = $4 } END { printf "%.1f", p / 1024 }' "n$n.times")
  load=$(awk '{ s += $1 } END { printf "%.1f", s / NR }' "n$n.load")
  # The fit's sweeps, and those its standard errors' information comes
  # from (the fit's last round and the chain at the estimate).
  set -- $(python3 -c 'import json, sys
p = json.load(open(sys.argv[1]))["cases"][0]["unconstrained"]
print(p.get("sweeps", 0), p.get("errors", {}).get("sweeps", 0))' "n$n/res.json")
  fit=$1
  err=$2
  awk -v n="$n" -v w="$wall" -v c="$cpu" -v p="$peak" -v f="$fit" -v e="$err" -v l="$load" \
    'BEGIN { printf "| %d | %.1f | %.1f | %s | %d | %d | %.2f | %s |\n", n, w, c, p, f, e,
             c * 1000 / n, l }'
done
