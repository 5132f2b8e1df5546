#!/bin/sh
# Speed-up of a run of many cases on worker threads and over MPI processes.
#
# Simulates 500 species (2 continuous and 3 discrete characters) and 16
# random trees of those species, then runs the schedule "one data set,
# multiple trees" (16 cases) serially (no --threads: every case on the
# single stream), with 1, 2, 4 and 8 threads, and with 2 processes of 4
# threads each under mpirun when an MPI build is given.  The runs go round
# the configurations REPEATS times.  Prints, for every configuration, the
# median wall time of its runs, the speed-up against the serial run and
# against 1 thread, the largest peak memory of a single process, and the
# mean load average of the machine just before its runs; then checks that
# the report, the results file and the trace of every run with threads or
# processes are byte-identical to those of the run with 1 thread (exit
# status 1 when they are not; the serial run draws from another stream).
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

# The configurations, each "name|label|command words"; the runs go round
# them REPEATS times, so that a change in the machine's load meets every
# configuration alike.
configs="serial|serial (no --threads)|$build/ondrel"
for t in $threadlist; do
  label="$t thread"
  [ "$t" = 1 ] || label="${label}s"
  configs="$configs
t$t|$label|$build/ondrel --threads=$t"
done
if [ -n "$mpibuild" ]; then
  configs="$configs
mpi|$ranks processes x $perrank threads (MPI)|mpirun $mpiroot --bind-to none -np $ranks $mpibuild/ondrel --threads=$perrank"
fi
configs=$(printf '%s\n' "$configs" | sed '/^$/d')

i=0
while [ "$i" -lt "$repeats" ]; do
  printf '%s\n' "$configs" | while IFS='|' read -r name label command; do
    cut -d' ' -f1 /proc/loadavg >> "$name.load"
    # shellcheck disable=SC2086
    run "$name" $command
  done
  i=$((i + 1))
done

# median FILE: the median of the first column.
median() {
  sort -n "$1" | awk '{ v[NR] = $1 }
    END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "| run | wall s | speed-up over the serial run | over 1 thread | peak MiB | load before |"
echo "|---|---:|---:|---:|---:|---:|"
first=""
serialwall=""
onewall=""
names=""
printf '%s\n' "$configs" > configs
while IFS='|' read -r name label command; do
  wall=$(median "$name.times")
  if [ "$name" = serial ]; then
    serialwall=$wall
  else
    names="$names $name"
    if [ -z "$first" ]; then first=$name; onewall=$wall; fi
  fi
  peak=$(awk '$2 != "-" && $2 > p { p = $2 } END { print (p == "") ? "-" : sprintf("%.1f", p / 1024) }' "$name.times")
  load=$(awk '{ s += $1 } END { printf "%.1f", s / NR }' "$name.load")
  awk -v l="$label" -v w="$wall" -v b="$serialwall" -v o="$onewall" -v p="$peak" -v ld="$load" \
    'BEGIN { printf "| %s | %.2f | %.2f | %s | %s | %s |\n", l, w, b / w,
             (o == "") ? "-" : sprintf("%.2f", o / w), p, ld }'
done < configs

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
