#!/bin/bash
# Recovery of the thresholds and correlations of a character of three
# ordered states by the maximum-likelihood fit (--converge), on data
# simulated under the threshold model.
#
#   bench/multistate_recovery.sh BUILD [SETS] [SPECIES] [JOBS] [FIRST_SEED]
#
# Each set (SETS, default 10, of SPECIES species, default 300, on a
# pure-birth tree of height 1) has one continuous character of variance 2,
# one character of three states with thresholds 0 and 0.8, and one binary
# character; the correlations of the pairs (1,2), (1,3) and (2,3) are 0.5,
# 0.2 and 0.4.  JOBS runs at once (default 4), seeds from FIRST_SEED
# (default 1).  Prints a Markdown table: for the second threshold and each
# correlation, the truth, the mean estimate and its standard error over the
# sets, the mean standard error the fit gave, and how many 95% intervals
# hold the truth; then how many sets gave every threshold a finite
# standard error, and the mean time of a fit.
set -u
build=$(cd "$1" && pwd)
sets=${2:-10}
species=${3:-300}
jobs=${4:-4}
first=${5:-1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

one() {  # seed
  local d="$work/set$1"
  mkdir -p "$d" && cd "$d" || return
  "$build/bench/ondrel_simulate" "$species" 1 2 "$1" yule \
    2,0.70710678,1,0.28284271,0.4,1 "0,0.8;" >/dev/null
  local start=$(date +%s.%N)
  nice -n 10 "$build/ondrel" --yes --seed=$((2 * $1 + 1)) --continuous --no-progress \
    --converge --results=r.json >/dev/null 2>&1
  echo "$(date +%s.%N) - $start" | bc > seconds
}
export -f one
export build species work

seq "$first" $((first + sets - 1)) | xargs -P "$jobs" -I{} bash -c 'one {}'

python3 - "$work" <<'EOF'
import glob, json, math, sys
work = sys.argv[1]
truth = {"t2": 0.8, (2, 1): 0.5, (3, 1): 0.2, (3, 2): 0.4}
rows = {k: [] for k in truth}
finite, times = 0, []
for f in sorted(glob.glob(work + "/set*/r.json")):
    u = json.load(open(f))["cases"][0]["unconstrained"]
    t, se = u["thresholds"][0], u["thresholds_se"][0]
    ok = all(s is not None and math.isfinite(s) for s in se[1:])
    finite += ok
    z = 1.959963984540054
    rows["t2"].append((t[1], se[1], t[1] - z * se[1], t[1] + z * se[1]))
    for e in u["errors"]["entries"]:
        k = (e["i"], e["j"])
        if k in truth:
            rows[k].append((e["correlation"], e["correlation_se"],
                            e["correlation_lower95"], e["correlation_upper95"]))
    times.append(float(open(f.replace("r.json", "seconds")).read()))
n = len(times)
print("| quantity | truth | mean estimate | its s.e. | mean fit s.e. | intervals holding the truth |")
print("|---|---|---|---|---|---|")
for k, want in truth.items():
    v = rows[k]
    est = [x[0] for x in v]
    mean = sum(est) / len(est)
    sd = math.sqrt(sum((x - mean) ** 2 for x in est) / max(len(est) - 1, 1))
    held = sum(1 for x in v if x[2] <= want <= x[3])
    name = "second threshold" if k == "t2" else "correlation %d-%d" % (k[1], k[0])
    print("| %s | %.2f | %.4f | %.4f | %.4f | %d of %d |" % (
        name, want, mean, sd / math.sqrt(len(est)), sum(x[1] for x in v) / len(v), held, len(v)))
print()
print("%d of %d sets: every threshold with a finite standard error; mean time of a fit %.1f s"
      % (finite, n, sum(times) / n))
EOF
