#!/bin/bash
# Calibration of the test of independence: rejection rates at the 5% point
# under the null hypothesis (the two sets independent) and power, on data
# simulated under the threshold model.
#
#   bench/calibrate.sh BUILD [NULL_SETS] [POWER_SETS] [SIZES] [JOBS]
#
# BUILD is the build folder (with ondrel and bench/ondrel_calibrate_sim),
# NULL_SETS the data sets per design and size under the null (200),
# POWER_SETS those per design with between-set correlation 0.3 and 0.6
# (50, at the first size), SIZES the species counts ("50 200"), JOBS the
# runs at once (8).  Each run is one case with the default test settings
# and short estimation passes (they only start the fits).  Prints a
# Markdown table: rate (of the p-value the program gives: the calibrated one
# with discrete characters), its binomial standard error, mean statistic,
# mean Monte Carlo error, and the share of runs with a warning.  The study
# of the calibration on pure-birth trees is bench/size_study.py.
set -u
build=$(cd "$1" && pwd)
nnull=${2:-200}
npower=${3:-50}
sizes=${4:-"50 200"}
jobs=${5:-8}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# design: name continuous discrete sets df
designs=("2 continuous vs 2 continuous|4|0|0011|4"
         "1 continuous + 1 binary vs 1 binary|1|2|001|2"
         "1 binary vs 1 binary|0|2|01|1")

one() {  # species continuous discrete sets seed rho -> "statistic mcerror p warned"
  local d
  d=$(mktemp -d -p "$work")
  cd "$d" || return
  "$build/bench/ondrel_calibrate_sim" "$1" "$2" "$3" "$4" "$5" "$6" >/dev/null
  local kinds=""
  [ "$2" -gt 0 ] && kinds="--continuous"
  [ "$3" -eq 0 ] && kinds="$kinds --no-discrete"
  "$build/ondrel" --yes --seed=$((2 * $5 + 1)) --test --no-progress $kinds \
    --chains=2 --steps=2000 --final-steps=2000 --results=r.json \
    >/dev/null 2>/dev/null
  python3 - <<'PY'
import json
t = json.load(open("r.json"))["cases"][0]["test"]
s = t["statistic"]; e = t["mc_standard_error"]
p = t["calibrated_p_value"] if t["p_value_used"] == "calibrated" else t["p_value"]
print(s if s is not None else "nan", e if e is not None else "nan",
      p if p is not None else "nan", 1 if t["warnings"] else 0)
PY
  cd "$work" && rm -rf "$d"
}
export -f one
export build work

run() {  # label species continuous discrete sets rho count base
  local out="$work/$RANDOM$RANDOM"
  # Every run writes its own line to a file of its own, so that lines of
  # runs at the same time cannot mix.
  seq 1 "$7" | xargs -P "$jobs" -I{} bash -c \
    "one $2 $3 $4 $5 \$((2 * ($8 + 1000 * $2 + {}) + 1)) $6 > $out.{}"
  cat "$out".* > "$out"
  python3 - "$1" "$2" "$6" "$out" <<'PY'
import sys, math
label, n, rho, path = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
rows = [l.split() for l in open(path) if l.strip()]
vals = [(float(s), float(e), float(p), int(w)) for s, e, p, w in rows]
ok = [v for v in vals if not math.isnan(v[2])]
k = len(ok)
r = sum(1 for v in ok if v[2] < 0.05) / k if k else float("nan")
se = math.sqrt(r * (1 - r) / k) if k else float("nan")
ms = sum(v[0] for v in ok) / k if k else float("nan")
me = sum(v[1] for v in ok) / k if k else float("nan")
warn = sum(v[3] for v in vals) / len(vals) if vals else float("nan")
print("| %s | %s | %s | %d | %.1f%% ± %.1f%% | %.2f | %.3f | %.0f%% |"
      % (label, n, rho, k, 100 * r, 100 * se, ms, me, 100 * warn))
PY
}

echo "| design (sets) | species | between-set correlation | data sets | rejected at 5% (± binomial SE) | mean statistic | mean MC error | with a warning |"
echo "|---|---|---|---|---|---|---|---|"
for d in "${designs[@]}"; do
  IFS='|' read -r label nc nd sets df <<< "$d"
  # The simulator's seeds are odd (an even seed gives the data set of the
  # odd one above it), and every study of a design has seeds of its own.
  for n in $sizes; do run "$label" "$n" "$nc" "$nd" "$sets" 0 "$nnull" 0; done
  first=${sizes%% *}
  run "$label" "$first" "$nc" "$nd" "$sets" 0.3 "$npower" 1000000
  run "$label" "$first" "$nc" "$nd" "$sets" 0.6 "$npower" 2000000
done
