#!/bin/sh
# Speed-up of a run of many cases on worker threads and over MPI processes.
#
# Simulates 500 species (2 continuous and 3 discrete characters) and 16
# random trees of those species, then runs the schedule "one data set,
# multiple trees" (16 cases) with 1, 2, 4 and 8 threads, and with 2
# processes of 4 threads each under mpirun when an MPI build is given.
# Prints, for every run, the median wall time of REPEATS runs, the speed-up
# against 1 thread, the largest peak memory of a single process, and the
# load average of the machine just before the runs; then checks that the
# report, the results file and the trace of every run are byte-identical
# to those of the run with 1 thread (exit status 1 when they are not).
#
# Usage: bench/threads_bench.sh [BUILD_DIR [MPI_BUILD_DIR]]
#   BUILD_DIR      default build
#   MPI_BUILD_DIR  default build-mpi when it holds the program; "none" skips
#                  the MPI run
# Environment: REPEATS (default 3), BURNIN (1000), CHAINS (4), STEPS (12000),
#   THREADS (the thread counts, default "1 2 4 8"), MPI_LAYOUT (processes x
#   threads, default "2x4").
# Peak memory comes from /usr/bin/time (Debian package `time`); without it
# only wall times are shown.  The machine should be quiet: the load average
# printed with each row tells how many cores other work was using.
set -eu

build=$(cd "${1:-build}" && pwd)
mpibuild=${2:-}
if [ -z "$mpibuild" ] && [ -x build-mpi/ondrel ]; then mpibuild=build-mpi; fi
if [ "$mpibuild" = none ]; then mpibuild=""; fi
if [ -n "$mpibuild" ]; then mpibuild=$(cd "$mpibuild" && pwd); fi
repeats=${REPEATS:-3}
burnin=${BURNIN:-1000}
chains=${CHAINS:-4}
steps=${STEPS:-12000}
threadlist=${THREADS:-1 2 4 8}
layout=${MPI_LAYOUT:-2x4}
ranks=${layout%x*}
perrank=${layout#*x}

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"

# The data, and 16 trees of the same species (the simulator names species
# S1, S2, ... whatever its seed).
"$build/bench/ondrel_simulate" 500 2 3 4321 >/dev/null
: > intree16
for s in $(seq 1 16); do
  mkdir "t$s"
  (cd "t$s" && "$build/bench/ondrel_simulate" 500 2 3 $((1000 + s)) >/dev/null)
  cat "t$s/intree" >> intree16
done

model=$(sed -n 's/^model name[^:]*: *//p' /proc/cpuinfo | head -n 1)
echo "machine: $(nproc) cores available, ${model:-unknown processor}"
echo "cases: 16 (500 species, 2 continuous + 3 discrete characters, 16 trees)"
echo "chains: $burnin burn-in sweeps, $chains chains of $steps sweeps; median of $repeats runs"
echo

timer=""
[ -x /usr/bin/time ] && timer=/usr/bin/time
mpiroot=""
[ "$(id -u)" = 0 ] && mpiroot=--allow-run-as-root

# run NAME COMMAND...: one run, its wall time and peak memory appended to
# NAME.times ("seconds kibibytes"), its outputs kept as NAME.out, .json, .tsv.
run() {
  name=$1
  shift
  rm -f out.txt res.json trace.tsv
  if [ -n "$timer" ]; then
    "$timer" -o tm -f '%e %M' "$@" --yes --seed=12345 --continuous \
      --schedule=trees --trees=16 --intree=intree16 --burnin="$burnin" \
      --chains="$chains" --steps="$steps" --no-progress --terminal=none \
      --outfile=out.txt --results=res.json --trace=trace.tsv \
      </dev/null >log 2>&1
  else
    start=$(date +%s.%N)
    "$@" --yes --seed=12345 --continuous \
      --schedule=trees --trees=16 --intree=intree16 --burnin="$burnin" \
      --chains="$chains" --steps="$steps" --no-progress --terminal=none \
      --outfile=out.txt --results=res.json --trace=trace.tsv \
      </dev/null >log 2>&1
    end=$(date +%s.%N)
    echo "$start $end" | awk '{ printf "%.2f -\n", $2 - $1 }' > tm
  fi || { echo "run $name failed:"; cat log; exit 1; }
  tail -n 1 tm >> "$name.times"
  mv out.txt "$name.out"
  mv res.json "$name.json"
  mv trace.tsv "$name.tsv"
}

# measure NAME LABEL COMMAND...: REPEATS runs, then the row of the table.
measure() {
  name=$1
  label=$2
  shift 2
  load=$(cut -d' ' -f1 /proc/loadavg)
  i=0
  while [ "$i" -lt "$repeats" ]; do
    run "$name" "$@"
    i=$((i + 1))
  done
  sort -n "$name.times" | awk -v label="$label" -v load="$load" \
    -v base="${basewall:-}" '
    { wall[NR] = $1; if ($2 != "-" && $2 > peak) peak = $2 }
    END {
      m = (NR % 2) ? wall[(NR + 1) / 2] : (wall[NR / 2] + wall[NR / 2 + 1]) / 2
      if (base == "") base = m
      mem = (peak == "") ? "-" : sprintf("%.1f", peak / 1024)
      printf "| %s | %.2f | %.2f | %s | %s |\n", label, m, base / m, mem, load
    }'
}

echo "| run | wall s | speed-up | peak MiB | load before |"
echo "|---|---:|---:|---:|---:|"
basewall=""
for t in $threadlist; do
  row=$(measure "t$t" "$t thread$( [ "$t" = 1 ] || echo s)" "$build/ondrel" --threads="$t")
  echo "$row"
  if [ -z "$basewall" ]; then
    basewall=$(sort -n "t$t.times" | awk '{ w[NR] = $1 }
      END { print (NR % 2) ? w[(NR + 1) / 2] : (w[NR / 2] + w[NR / 2 + 1]) / 2 }')
    first=t$t
  fi
done
names=""
for t in $threadlist; do names="$names t$t"; done
if [ -n "$mpibuild" ]; then
  measure mpi "$ranks processes x $perrank threads (MPI)" \
    mpirun $mpiroot --bind-to none -np "$ranks" "$mpibuild/ondrel" \
    --threads="$perrank"
  names="$names mpi"
fi

status=0
for n in $names; do
  for ext in out json tsv; do
    if ! cmp -s "$first.$ext" "$n.$ext"; then
      echo "DIFFERENT: the .$ext of $n is not that of $first"
      status=1
    fi
  done
done
[ "$status" = 0 ] && echo && echo "outputs: report, results and trace byte-identical in every run"
exit "$status"
