#!/bin/sh
# Wall time and peak memory of a default analysis (1,000 burn-in sweeps and
# 20 chains of 100,000 sweeps) of simulated data: 500 species, 2 continuous
# and 3 discrete characters.  Usage: bench/endtoend.sh [BUILD_DIR]
set -eu
build=$(cd "${1:-build}" && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
"$build/bench/ondrel_simulate" 500 2 3 4321
printf 'C\n2\nY\n12345\n' > answers
/usr/bin/time -f 'wall %e s, peak memory %M KiB' "$build/ondrel" < answers > /dev/null
